// Camera raw files through the shim and LibRaw (built instrumented for fuzzing): the header,
// the embedded preview and a half-size decode.
#include <cstdint>

#include "core/base/fuzz/support.hpp"
#include "shim/hv_raw.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    hvfuzz::MemFile file(data, size);
    const char* path = file.path().c_str();
    hv_info info{};
    if (hv_info_only(path, &info) != 0) return 0;
    std::uint8_t* thumb = nullptr;
    std::uint64_t len = 0;
    int is_jpeg = 0;
    if (hv_thumb(path, &thumb, &len, &is_jpeg, &info) == 0) hv_free(thumb);
    // Full decodes of large frames only slow the search down.
    if (std::uint64_t(info.width) * info.height > (4u << 20)) return 0;
    std::uint16_t* px = nullptr;
    if (hv_decode(path, 1, &info, &px) == 0) hv_free(px);
    return 0;
}
