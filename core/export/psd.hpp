// Flattened 16-bit RGB PSD documents, laid out byte by byte.
#pragma once

#include <cstdint>
#include <span>

#include "core/base/bytes.hpp"
#include "core/base/error.hpp"

namespace hvcore::export_ {

// The format's own limit on each side; larger images would need the large-document variant.
inline constexpr std::uint32_t kMaxPsdSide = 30000;

// The whole file: header, the ICC resource, no layers, raw planar big-endian samples.
// A side above kMaxPsdSide is refused: readers reject such a header as damaged.
Result<Bytes> psd16(std::span<const std::uint16_t> samples, std::uint32_t width, std::uint32_t height,
                    ByteView icc);

}  // namespace hvcore::export_
