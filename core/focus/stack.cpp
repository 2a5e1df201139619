#include "core/focus/stack.hpp"

#include "core/base/unavailable.hpp"

namespace hvcore::focus {

Result<Stacked> stack(const std::vector<std::string>&, const std::optional<std::string>&) {
    return unavailable("focus stacking");
}

}  // namespace hvcore::focus
