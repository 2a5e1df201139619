// The first half of a panorama: the cylinder the frames are projected on, one small preview per
// frame on it, and the registration of every neighbouring pair by correlating structure maps,
// an exhaustive search on the coarsest level refined level by level.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/decode/raster.hpp"

namespace hvcore::pano {

// The 35 mm crop factor of a camera by its make and model.
double crop_factor(const std::string& make, const std::string& model);

// The cylinder shared by the frames, in pixels of the half-size frames: W, H of the first
// frame, focal length f, the arc C a frame spans, and the preview scale s (previews are 1000
// pixels on their longer side).
struct Geometry {
    double W = 0, H = 0, f = 0, C = 0, s = 0;
    std::uint32_t pw = 0, ph = 0;  // preview size
};
Geometry geometry(std::uint32_t W, std::uint32_t H, double focal35);

// A frame on the cylinder at preview scale: luminance (-1 outside the frame) and RGB.
struct Preview {
    std::vector<float> lum;
    std::vector<std::uint8_t> rgb;
};

// The display rendering of a frame (white balance, its matrix, a fixed brightening, sRGB).
struct Developed {
    std::uint32_t w = 0, h = 0;
    std::vector<float> lum;
    std::vector<std::uint8_t> rgb;
};
Developed develop(const decode::Decoded& frame);
Preview cyl_preview(const Developed& d, const Geometry& g);

std::vector<float> structure(const std::vector<float>& lum, std::uint32_t w, std::uint32_t h);
// 2 x 2 means; a block with an undefined (negative) value is undefined.
std::vector<float> downsample(const std::vector<float>& m, std::uint32_t w, std::uint32_t h, std::uint32_t& ow,
                              std::uint32_t& oh);
// (correlation, overlap fraction) of A and B with B's origin at (dx, dy) in A.
std::pair<double, double> ncc(const std::vector<float>& A, const std::vector<float>& B, std::uint32_t w,
                              std::uint32_t h, int dx, int dy, int step);

// The offset of frame t's preview origin in frame t - 1's preview (t counted from 1 for the
// pair of photos t and t + 1 in the messages).
Result<std::pair<int, int>> align(const Preview& prev, const Preview& cur, const Geometry& g, std::size_t t);

// A private work folder for the previews: "halvane-pano-{pid}-XXXXXX" in the temporary folder,
// made by mkdtemp, so it is this call's alone and only its owner can enter it.
Result<std::filesystem::path> work_folder();

}  // namespace hvcore::pano
