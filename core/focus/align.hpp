// Registration of the frames of a focus stack: one scale about the image centre and one
// translation per frame (focus breathing and a slightly moved camera), found on small luminance
// images by a coarse-to-fine correlation search and refined by a fit over local tile matches.
// Every reduction takes the first best candidate in a fixed order, so the result is the same
// however the shared pool splits the work.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace hvcore::focus {

// Maps a point p of the reference to c + s (p - c) + (tx, ty) of the moving image, c being the
// centre (w / 2, h / 2) of the level it is used on.
struct Sim {
    double s = 1, tx = 0, ty = 0;
};

// Clipped-window mean of radius r, rows then columns, in place; nothing when w, h or r is 0.
void box_blur(std::vector<float>& img, std::uint32_t w, std::uint32_t h, std::uint32_t r);

// Means of 2 x 2 blocks, ⌊w/2⌋ x ⌊h/2⌋; an odd last row or column is dropped.
std::vector<float> half(const std::vector<float>& img, std::uint32_t w, std::uint32_t h);

// Correlation of the reference with the moving image resampled through `sim`, over every
// `step`-th row and column inside a 5 % margin; -1 when it cannot be measured.
double ncc(const std::vector<float>& ref, const std::vector<float>& mov, std::uint32_t w, std::uint32_t h, Sim sim,
           std::uint32_t step);

struct TileMatch {
    double x = 0, y = 0;  // the matched point in the moving image
    double score = 0;
};
// Where the tile of half-size T about (x, y) of the reference lies in the moving image, searched
// about its place under `sim`; nothing for a flat tile or a poor or distant match.
std::optional<TileMatch> tile_shift(const std::vector<float>& ref, const std::vector<float>& mov, std::uint32_t w,
                                    std::uint32_t h, Sim sim, std::uint32_t x, std::uint32_t y, std::uint32_t T);

// The moving image against the reference. Never fails: an image without structure gives
// whatever the search found best, the identity at worst.
Sim align(const std::vector<float>& ref, const std::vector<float>& mov, std::uint32_t w, std::uint32_t h);

}  // namespace hvcore::focus
