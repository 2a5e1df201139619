// Panorama stitching as the router calls it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.hpp"

namespace hvcore::pano {

struct Stitched {
    std::string path;
    std::uint64_t frames = 0, width = 0, height = 0;
};
Result<Stitched> stitch(const std::vector<std::string>& paths, std::optional<double> focal35);

}  // namespace hvcore::pano
