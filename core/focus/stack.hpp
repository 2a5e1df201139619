// Focus stacking as the router calls it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.hpp"

namespace hvcore::focus {

struct Stacked {
    std::string path;
    std::uint64_t frames = 0;
    std::vector<std::array<double, 3>> align;  // scale, horizontal shift, vertical shift
};
Result<Stacked> stack(const std::vector<std::string>& paths, const std::optional<std::string>& out);

}  // namespace hvcore::focus
