// HDR merge, focus stacking and panorama stitching as the router calls them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace hvcore {

namespace hdr {
struct Merged {
    std::string path;
    std::uint64_t frames = 0;
    std::optional<double> ev_span;
};
Result<Merged> merge(const std::vector<std::string>& paths, const std::optional<std::string>& out);
}  // namespace hdr

namespace focus {
struct Stacked {
    std::string path;
    std::uint64_t frames = 0;
    std::vector<std::array<double, 3>> align;  // scale, horizontal shift, vertical shift
};
Result<Stacked> stack(const std::vector<std::string>& paths, const std::optional<std::string>& out);
}  // namespace focus

namespace pano {
struct Stitched {
    std::string path;
    std::uint64_t frames = 0, width = 0, height = 0;
};
Result<Stitched> stitch(const std::vector<std::string>& paths, std::optional<double> focal35);
}  // namespace pano

}  // namespace hvcore
