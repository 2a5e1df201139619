// The Info record as JSON text, as a merged-image container's header carries it.
#include <cstdint>

#include "core/base/fuzz/support.hpp"
#include "core/decode/info.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto info = hvcore::decode::Info::from_json_text(hvfuzz::text(data, size));
    if (info) (void)info->to_json_text();
    return 0;
}
