// Small DNG files with a known Bayer scene, written with libtiff for the decoding tests.
// The scene has four flat quadrants (top-left, top-right, bottom-left, bottom-right), each
// with its own R, G, B level above black, on an RGGB mosaic.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct tiff;

namespace hvfixture {

struct DngOptions {
    std::uint32_t width = 96;
    std::uint32_t height = 64;
    std::uint16_t black = 0;
    std::uint16_t white = 16383;
    int orientation = 1;        // EXIF orientation 1..8
    bool preview = false;       // a JPEG preview in IFD 0, the raw image in a sub-IFD
    // The preview's pixels (preview_width x preview_height x 3); empty: kPreviewWidth x
    // kPreviewHeight of kPreviewColour.
    std::uint32_t preview_width = 0;
    std::uint32_t preview_height = 0;
    std::vector<std::uint8_t> preview_rgb;
    bool deflate = false;       // deflate-compressed raw data
    std::string make = "Testmaker";
    std::string model = "Fixture One";
    std::vector<std::uint8_t> private_data;  // an opaque maker block (DNGPrivateData)
    // Raw values to force at given sample positions (x, y, value), after the scene.
    std::vector<std::array<std::uint32_t, 3>> pokes;
    // The CFA samples themselves (width x height, row by row); empty: the quadrant scene.
    std::vector<std::uint16_t> raw;
    // Exposure data and focal length in an EXIF directory; 0 leaves a value out, all 0 (or a
    // preview) no EXIF directory.
    double shutter = 0;   // seconds
    double aperture = 0;  // f-number
    double iso = 0;
    double focal = 0;     // mm
};

// Levels above black of quadrant q (0 TL, 1 TR, 2 BL, 3 BR): R, G, B.
std::array<std::uint16_t, 3> quadrant_levels(int q);

// The raw CFA value at (x, y) before pokes: the given samples, else the quadrant scene.
std::uint16_t raw_value(const DngOptions& s, std::uint32_t x, std::uint32_t y);

// The preview's size and its flat colour (RGB8).
inline constexpr std::uint32_t kPreviewWidth = 48;
inline constexpr std::uint32_t kPreviewHeight = 32;
inline constexpr std::array<std::uint8_t, 3> kPreviewColour{200, 100, 50};

// After the first image directory has been written (with a placeholder EXIF pointer): writes an
// EXIF directory with the values above 0 and points directory 0 at it. Returns an empty string
// or the reason it failed.
std::string append_exif(tiff* t, double shutter, double aperture, double iso, double focal);

// Writes the file; returns an empty string or the reason it failed.
std::string write_dng(const std::filesystem::path& path, const DngOptions& options);

}  // namespace hvfixture
