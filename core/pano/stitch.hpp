// Panorama stitching: frames in shooting order projected on a vertical cylinder, registered
// pair by pair, evened out in exposure, blended with feathered weights at half size, cropped to
// the rows most columns reach, and written as a merged-image container.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/error.hpp"

namespace hvcore::pano {

struct Stitched {
    std::string path;
    std::uint64_t frames = 0, width = 0, height = 0;
};
Result<Stitched> stitch(const std::vector<std::string>& paths, std::optional<double> focal35);

// Exposure gains from the previews' luminance (pw x ph, -1 outside) and the frame positions,
// normalised so that their geometric mean is 1.
std::vector<float> gains(const std::vector<std::vector<float>>& lum, std::uint32_t pw, std::uint32_t ph,
                         const std::vector<std::pair<double, double>>& pos);

// The crop of a canvas of Wc x Hc weight sums: rows reached by 97 % of the covered columns,
// and the first and last column that reaches both.
struct Crop {
    std::uint32_t top = 0, bottom = 0, left = 0, right = 0;  // inclusive
};
Result<Crop> crop(const std::vector<float>& wsum, std::uint32_t Wc, std::uint32_t Hc);

}  // namespace hvcore::pano
