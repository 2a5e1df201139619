// Raster decoding: JPEG, PNG, TIFF, HEIC/HEIF and AVIF files into the same form as raw files,
// 16-bit linear RGB with an Info record of kind "rgb". The image I/O layer of the shim comes
// first; for JPEG, PNG and TIFF the plain codec decode is the fallback.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/error.hpp"
#include "core/decode/info.hpp"

namespace hvcore::decode {

// An Info with its image's interleaved 16-bit RGB samples, width x height x 3, rows top to
// bottom: what raw and raster decoding both deliver.
struct Decoded {
    Info info;
    std::vector<std::uint16_t> px;
};

// Interleaved 16-bit RGB, rows top to bottom.
struct RgbImage16 {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint16_t> samples;
};

// The path names a raster format (by extension, case-insensitive).
bool is_raster(const std::filesystem::path& path);
// The path names a format only the image I/O layer reads (HEIC, HEIF, HIF, AVIF).
bool is_imageio(const std::filesystem::path& path);

// (width, height) with the EXIF orientation applied; for JPEG/PNG/TIFF files the layer cannot
// size, the stored size by the codec library.
Result<std::pair<std::uint32_t, std::uint32_t>> raster_dimensions(const std::filesystem::path& path);

// Upright sRGB pixels with the long side at most max (0 = no limit). When the layer fails on a
// JPEG/PNG/TIFF file, the codec decode at full size without orientation.
Result<RgbImage16> open_raster_max(const std::filesystem::path& path, std::uint32_t max);

// Linear 16-bit RGB with its record; half asks for a half-size reduction of large files.
Result<Decoded> decode_raster(const std::filesystem::path& path, bool half);

// The packed frame (pack.hpp) of the file, decoded straight into it: what decode_raster and
// pack_parts give, without the image between them.
Result<SharedBytes> raster_packed(const std::filesystem::path& path, bool half);

// The record of a raster file before its metadata: neutral colour data, kind "rgb".
Info raster_defaults(std::uint32_t width, std::uint32_t height);

// Fills make, model, lens, exposure data, capture time and GPS from the file; never fails.
void raster_meta(const std::filesystem::path& path, Info& record);

// The record `info` replies with for a raster file: size, metadata and, for Fujifilm files,
// the film simulation.
Result<Info> raster_info(const std::filesystem::path& path);

// sRGB-encoded 16-bit value -> linear 16-bit value.
const std::array<std::uint16_t, 65536>& srgb_to_linear_table();

// Unix seconds of a "%Y:%m:%d %H:%M:%S" local date and time in the computer's time zone: the
// earlier instant when the local time occurs twice, 0 when it does not exist or cannot be read.
std::int64_t local_timestamp(std::string_view date);

// The make as the rest of the system names it (the maker table), and the model without a
// leading repeat of the make's first word.
std::string normalise_make(std::string_view make);
std::string strip_make_from_model(std::string_view make, std::string_view model);

}  // namespace hvcore::decode
