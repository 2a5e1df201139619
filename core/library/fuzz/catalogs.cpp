// Other applications' files as text: Camera Raw XMP sidecars and packets, Capture One smart
// album criteria and settings files, each answered to the page as the commands do.
#include <cstdint>

#include "core/base/fuzz/support.hpp"
#include "core/lib/router.hpp"
#include "core/library/catalogs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace lib = hvcore::library;
    const auto text = hvfuzz::text(data, size);
    if (auto m = lib::parse_xmp_crs(text)) (void)hvcore::json_reply(*m);
    (void)hvcore::json_reply(lib::parse_c1_smart_criteria(text));
    for (const auto& v : lib::parse_cos_variants(text)) (void)hvcore::json_reply(v);
    return 0;
}
