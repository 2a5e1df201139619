// The JPEG previews embedded in raw files, decoded in memory at a thumbnail's size and whole.
#include <cstdint>
#include <initializer_list>

#include "shim/hv_jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (int target : {100, 1 << 20}) {
        std::uint8_t* rgb = nullptr;
        int w = 0, h = 0;
        if (hv_jpeg_decode_scaled(data, size, target, &rgb, &w, &h) == 0) hv_jpeg_free(rgb);
    }
    return 0;
}
