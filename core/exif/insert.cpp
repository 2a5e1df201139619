/*
 * Splices ready-made segments between a JPEG's first two bytes and the rest, in a new buffer
 * reserved at its final size; the input is only read.
 */
#include "core/exif/write.hpp"

namespace hvcore::exif {

Bytes insert(ByteView jpeg, ByteView segments) {
    if (jpeg.empty()) return {};
    if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return Bytes(jpeg.begin(), jpeg.end());
    Bytes out;
    out.reserve(jpeg.size() + segments.size());
    out.insert(out.end(), jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), segments.begin(), segments.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

}  // namespace hvcore::exif
