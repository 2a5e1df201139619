// The metadata record of one image, shared by raw and raster decoding, the packed frame,
// the merged-image container and the export writer; and its fixed camelCase JSON form.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/json.hpp"

struct hv_info;

namespace hvcore::decode {

struct Info {
    std::uint32_t width = 0;       // pixels delivered (after orientation, crop and halving)
    std::uint32_t height = 0;
    std::uint32_t raw_width = 0;   // sensor size; raster files: same as width/height
    std::uint32_t raw_height = 0;
    std::int32_t flip = 0;         // LibRaw orientation code; raster files 0
    std::array<float, 4> cam_mul{};  // as shot: R, G, B, G2
    std::array<float, 4> pre_mul{};  // daylight
    std::array<std::array<float, 3>, 3> rgb_cam{};
    std::array<std::array<float, 3>, 3> cam_xyz{};
    float iso = 0;
    float shutter = 0;   // seconds
    float aperture = 0;  // f-number
    float focal_len = 0; // mm
    std::int64_t timestamp = 0;  // Unix seconds, 0 = not recorded
    std::string make;
    std::string model;
    std::string lens;
    std::string kind;  // "raw" or "rgb"
    bool hdr = false;  // a merged-image container
    std::optional<std::array<double, 3>> gps;  // latitude, longitude, altitude
    std::optional<std::string> look;  // camera film simulation
    float dr_ev = 0;
    float white_level = 0;
    float black_level = 0;
    std::array<float, 4> linear_max{};
    bool halved = false;
    // Pedestal still present in the samples when offset > 0: (v - offset) * scale removes it.
    // Never serialised.
    float offset = 0;
    float scale = 1;

    // A raw record from the shim's record.
    static Info from_hv(const hv_info& h);

    // Compact JSON text in the fixed key order; 32-bit floats in their shortest form.
    std::string to_json_text() const;
    // The same keys as a JSON value, floats widened to 64 bits.
    Json to_json() const;

    // Reads a JSON object: any key order, unknown keys ignored, optional keys defaulted.
    static Result<Info> from_json(const Json& j);
    // As from_json, from text; a key repeated at the top level is an error naming it.
    static Result<Info> from_json_text(std::string_view text);
};

// Completes a raw record: a fixed-lens camera's lens name when none was recorded, and the
// maker-note look and dynamic-range expansion of Fujifilm and Canon files.
Info with_look(Info info, const std::filesystem::path& path);

// Bytes up to the first NUL (at most `width`), invalid UTF-8 replaced by U+FFFD, trimmed.
std::string clean_text(const char* field, std::size_t width);

}  // namespace hvcore::decode
