// Focus stacking: frames focused at different distances registered to the middle one, judged by
// a local sharpness measure on small luminance images, and blended at full resolution with
// weights that follow the sharpest frame; written as a merged-image container.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/decode/raster.hpp"

namespace hvcore::focus {

struct Stacked {
    std::string path;
    std::uint64_t frames = 0;
    std::vector<std::array<double, 3>> align;  // scale, horizontal shift, vertical shift (full size)
};
Result<Stacked> stack(const std::vector<std::string>& paths, const std::optional<std::string>& out);

// The small luminance image of a frame (block means of b x b pixels, gamma 1/2.2) and b.
struct Small {
    std::vector<float> img;
    std::uint32_t w = 0, h = 0, b = 1;
};
Small lum_small(const decode::Decoded& frame);

// Blurred squared Laplacian: large where the image is sharp.
std::vector<float> focus_map(const std::vector<float>& lum, std::uint32_t w, std::uint32_t h, std::uint32_t r);

// Per-pixel weights of the frames from their sharpness (sixth power of the share of the sharpest),
// smoothed and summing to 1; a pixel no frame covers goes to the middle frame.
std::vector<std::vector<float>> weights(const std::vector<std::vector<float>>& sharpness,
                                        const std::vector<std::vector<std::uint8_t>>& valid, std::uint32_t w,
                                        std::uint32_t h, std::uint32_t r);

namespace testing {
// stack() as if `available` bytes of memory were free: frames that need more than half of it
// are not held side by side but decoded again, one at a time, for the blend.
Result<Stacked> stack_within(const std::vector<std::string>& paths, const std::optional<std::string>& out,
                             std::uint64_t available);
}  // namespace testing

}  // namespace hvcore::focus
