// PNG files made in memory for the mask tests.
#pragma once

#include <png.h>

#include <cstdint>

#include "core/base/bytes.hpp"

namespace hvtest {

// The PNG of w x h pixels in libpng's simplified `format` (PNG_FORMAT_GRAY, PNG_FORMAT_RGB, ...).
inline hvcore::Bytes png_of(std::uint32_t w, std::uint32_t h, png_uint_32 format, const hvcore::Bytes& pixels) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = w;
    img.height = h;
    img.format = format;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&img, nullptr, &size, 0, pixels.data(), 0, nullptr);
    hvcore::Bytes out(size);
    png_image_write_to_memory(&img, out.data(), &size, 0, pixels.data(), 0, nullptr);
    out.resize(size);
    return out;
}

}  // namespace hvtest
