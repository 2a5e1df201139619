// AI masks and fills of the page, kept beside the photos in the side folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/error.hpp"

namespace hvcore::vision {

// A mask or picture larger than this is refused before its pixels are allocated: masks are
// photo-sized, and a damaged or hostile header must not claim gigabytes.
inline constexpr std::uint64_t kMaxMaskPixels = std::uint64_t(1) << 28;

// One or more ASCII letters and digits.
bool valid_mask_id(std::string_view id);
// Whether the side-folder entry `entry` is one of the masks of the photo named `name`: exactly
// "<name>.<id>.mask.png" with a valid id, so that the masks of "a.jpg.x.jpg" are not a.jpg's.
bool is_mask_of(std::string_view entry, std::string_view name);

// <folder>/.halvane/<file name>.<id>.mask.png; "bad mask id" unless the id is one or
// more ASCII letters and digits.
Result<std::filesystem::path> mask_path(std::string_view photo, std::string_view id);
// The mask's name with its ".mask.png" ending replaced by ".fill".
Result<std::filesystem::path> fill_path(std::string_view photo, std::string_view id);

// Stores a `MaskBitmap` (u32 LE width, u32 LE height, width x height grey bytes) as an
// 8-bit grey PNG, replaced atomically. "bad mask" for a body shorter than the header,
// "bad mask size" when the body is not exactly header plus pixels.
Status save_mask(std::string_view photo, std::string_view id, ByteView mask);
// The stored mask as a `MaskBitmap`; other PNG colour types are reduced to 8-bit grey.
Result<Bytes> load_mask(std::string_view photo, std::string_view id);

// The `MaskBitmap` of w x h grey bytes.
Bytes bitmap_of(std::uint32_t w, std::uint32_t h, const std::uint8_t* pixels);
// A PNG (the tool's masks, the stored ones) as a `MaskBitmap`, reduced to 8-bit grey.
Result<Bytes> bitmap_of_png(ByteView png);

// Stores an opaque fill blob, replaced atomically.
Status save_fill(std::string_view photo, std::string_view id, ByteView fill);
// The stored fill blob.
Result<Bytes> load_fill(std::string_view photo, std::string_view id);

}  // namespace hvcore::vision
