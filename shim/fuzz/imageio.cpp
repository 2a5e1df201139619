// Raster files from outside (JPEG, PNG, TIFF, HEIF/AVIF) through the image I/O entries: size,
// metadata, a thumbnail-sized decode, and a full decode of what is small enough to be quick.
#include <cstdint>
#include <initializer_list>

#include "core/base/fuzz/support.hpp"
#include "shim/hv_imageio.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    hvfuzz::MemFile file(data, size);
    const char* path = file.path().c_str();
    int w = 0, h = 0;
    const bool sized = hv_imageio_size(path, &w, &h) == 0;
    hv_file_meta meta;
    (void)hv_imageio_meta(path, &meta);
    for (int max : {64, 0}) {
        if (max == 0 && !(sized && std::uint64_t(w) * std::uint64_t(h) <= (1u << 20))) continue;
        std::uint16_t* px = nullptr;
        int ow = 0, oh = 0;
        if (hv_imageio_decode(path, max, &px, &ow, &oh) == 0) hv_imageio_free(px);
    }
    return 0;
}
