/*
 * Appends the sections of the document in file order to a single buffer, after checks on side
 * length, sample count and profile size that return an error before any byte is laid down.
 */
#include "core/export/psd.hpp"

#include <fmt/format.h>

namespace hvcore::export_ {

namespace {

void be16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}

void be32(Bytes& b, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

Result<Bytes> psd16(std::span<const std::uint16_t> samples, std::uint32_t width, std::uint32_t height,
                    ByteView icc) {
    if (width > kMaxPsdSide || height > kMaxPsdSide)
        return Error(fmt::format("PSD files hold at most {} pixels per side; this image is {}x{}", kMaxPsdSide,
                                 width, height));
    std::uint64_t pixels = std::uint64_t{width} * height;
    if (samples.size() != pixels * 3)
        return Error(fmt::format("expected {} samples, got {}", pixels * 3, samples.size()));
    // The bound keeps the section length from wrapping: 0xFFFFFFF0 + 12 is 0xFFFFFFFC, which still
    // fits 32 bits.
    if (icc.size() > 0xFFFFFFF0u) return Error("ICC profile too large for a PSD resource");

    std::uint32_t p = static_cast<std::uint32_t>(icc.size());
    Bytes out;
    out.reserve(p + 2 * samples.size() + 128);
    out.insert(out.end(), {'8', 'B', 'P', 'S'});
    be16(out, 1);
    out.insert(out.end(), 6, 0);
    be16(out, 3);
    be32(out, height);
    be32(out, width);
    be16(out, 16);
    be16(out, 3);
    be32(out, 0);

    // The 12 is signature 4, number 2, empty name 2 and length 4. The pad byte counts here but not
    // in the resource's own length: a 3-byte profile gives 16 here and 3 below.
    be32(out, 12 + p + (p & 1));
    out.insert(out.end(), {'8', 'B', 'I', 'M'});
    be16(out, 1039);
    be16(out, 0);
    be32(out, p);
    out.insert(out.end(), icc.begin(), icc.end());
    if (p & 1) out.push_back(0);

    be32(out, 0);
    be16(out, 0);
    std::size_t at = out.size();
    out.resize(at + 2 * samples.size());
    std::uint8_t* dst = out.data() + at;
    for (int c = 0; c < 3; ++c)
        for (std::uint64_t k = 0; k < pixels; ++k) {
            // Input is interleaved and output planar, so one whole channel is written before the
            // next begins.
            std::uint16_t v = samples[3 * k + c];
            *dst++ = static_cast<std::uint8_t>(v >> 8);
            *dst++ = static_cast<std::uint8_t>(v);
        }
    return out;
}

}  // namespace hvcore::export_
