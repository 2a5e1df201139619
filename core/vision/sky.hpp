// The sky mask, computed here from the pixels alone: smooth pixels that are bright and grey or
// bluish, kept where they connect to the top edge, rounded by a blur and a threshold and
// softened by a second, smaller blur.
#pragma once

#include <cstdint>
#include <vector>

namespace hvcore::vision {

// `rgb`: w x h x 3 bytes, rows top first. Answers w x h bytes, 255 = sky, 0 = not sky, values
// between on the soft edge; nothing for an empty picture.
std::vector<std::uint8_t> sky_mask(const std::uint8_t* rgb, std::uint32_t w, std::uint32_t h);

// The mean over the (2r + 1)² window clipped to the picture, each pass rounding down (the
// vertical pass averages the rounded row means). r >= 1.
std::vector<std::uint8_t> box_blur(const std::vector<std::uint8_t>& px, std::uint32_t w, std::uint32_t h,
                                   std::uint32_t r);

}  // namespace hvcore::vision
