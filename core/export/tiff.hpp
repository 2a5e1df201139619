// TIFF output of exports: 8- or 16-bit RGB through libtiff with our compression, profile,
// software and resolution tags.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/error.hpp"

namespace hvcore::export_ {

// A byte string stored in a TIFF directory as field type UNDEFINED, count = its length.
struct Undefined {
    ByteView bytes;
};

// Streams the TIFF into the open file `fd` (which stays open; the caller flushes and
// closes it). "lzw" and "zip" compress with horizontal differencing; any other text
// writes uncompressed. `dpi` 0 keeps the encoder's default resolution.
Status write_tiff(int fd, std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> samples,
                  ByteView icc, std::string_view compression, std::uint32_t dpi);
Status write_tiff(int fd, std::uint32_t width, std::uint32_t height, std::span<const std::uint16_t> samples,
                  ByteView icc, std::string_view compression, std::uint32_t dpi);

}  // namespace hvcore::export_
