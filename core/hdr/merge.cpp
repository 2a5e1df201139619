#include "core/hdr/merge.hpp"

#include "core/base/unavailable.hpp"

namespace hvcore::hdr {

Result<Merged> merge(const std::vector<std::string>&, const std::optional<std::string>&) {
    return unavailable("HDR merging");
}

}  // namespace hvcore::hdr
