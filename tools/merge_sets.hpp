// Brackets, focus stacks and sweeps with their truth, made from one photo: what the merge tests
// and the merge benchmark run on, since no real sets come with the project. Every image here is
// linear RGB in [0, 1] (float); files are 16-bit sRGB-encoded TIFFs, so the raster decode
// gives the linear values back, with the exposure, focal length, make and model in their tags,
// or raw DNGs through mosaic() and the decoding tests' DNG writer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace hvfixture {

struct Image {
    std::uint32_t width = 0, height = 0;
    std::vector<float> rgb;  // width x height x 3, rows top to bottom
    float at(std::uint32_t x, std::uint32_t y, int c) const { return rgb[(std::size_t(y) * width + x) * 3 + c]; }
};

// The photo decoded to linear RGB and reduced by block means until its long side is at most
// `max_side`, or enlarged to it when the photo is smaller. Returns an empty string or the reason it failed.
std::string load_scene(const std::filesystem::path& photo, std::uint32_t max_side, Image& out);

struct Tags {
    std::string make = "Testmaker";
    std::string model = "Fixture One";
    double shutter = 0;   // seconds; 0 leaves the exposure tags out
    double aperture = 0;  // f-number
    double iso = 0;
    double focal = 0;     // mm; 0 leaves it out
};

// Writes the image as a 16-bit RGB TIFF (sRGB-encoded, clipped to [0, 1]) with the tags.
std::string write_tiff16(const std::filesystem::path& path, const Image& img, const Tags& tags);

// The image as the raw samples of an RGGB sensor: black + value x (white - black), clipped.
std::vector<std::uint16_t> mosaic(const Image& img, std::uint16_t black, std::uint16_t white);

// Bilinear sample of channel c at (x, y), edges clamped.
float sample(const Image& img, double x, double y, int c);

// --- brackets -----------------------------------------------------------------------------
// The scene times 2^ev, with Gaussian noise of `noise` (full scale 1) from a fixed seed, clipped
// to [0, 1]. The truth of a bracket is the scene itself at 0 EV.
Image exposed(const Image& scene, double ev, double noise, std::uint32_t seed);

// --- focus stacks -------------------------------------------------------------------------
// A depth map in [0, 1] for the scene: a slanted plane from left (0) to right (1) with a raised
// disc near the centre, so every frame is sharp somewhere and blurred elsewhere.
std::vector<float> depth_map(std::uint32_t width, std::uint32_t height);
// The scene focused at `focus`: blurred by `max_radius` x |depth - focus| pixels, then enlarged
// by `scale` about the centre (focus breathing): frame(c + scale (p - c)) = blurred(p).
Image focused(const Image& scene, const std::vector<float>& depth, double focus, double max_radius, double scale);
// The sharp scene in the geometry of a frame enlarged by `scale`: the stack's truth.
Image scaled(const Image& scene, double scale);

// --- sweeps -------------------------------------------------------------------------------
// One view of a wide scene that is wrapped around a vertical cylinder (one scene pixel per
// radian times `focal_px`, scene centre at yaw 0), seen by a rectilinear camera of `width` x
// `height` pixels and `focal_px` focal length turned by `yaw` radians; darkened toward the
// corners by `vignette` (0.2: the corners get 80 %) and scaled by 2^ev.
Image view(const Image& scene, double focal_px, std::uint32_t width, std::uint32_t height, double yaw,
           double vignette, double ev);
// The 35 mm focal length of a camera of `focal_px` on a width x height sensor.
double focal35(double focal_px, std::uint32_t width, std::uint32_t height);

// --- comparisons --------------------------------------------------------------------------
// Root-mean-square difference over the pixels whose box [x0, x1) x [y0, y1) both images hold.
double rms(const Image& a, const Image& b, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1);

}  // namespace hvfixture
