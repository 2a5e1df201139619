// Maker notes as the probes read them from the head of a raw or JPEG file: Fujifilm's film
// simulation and dynamic range, Canon's highlight tone priority, raw IFD entries.
#include <cstdint>
#include <initializer_list>

#include "core/decode/makernote.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace mn = hvcore::makernote;
    const hvcore::ByteView bytes(data, size);
    (void)mn::fuji_film_mode_bytes(bytes);
    (void)mn::fuji_dr_ev(bytes);
    (void)mn::canon_htp_ev(bytes);
    for (bool little : {true, false}) {
        // The first IFD where a TIFF header says it is.
        std::uint64_t first = size >= 8 ? 0 : 8;
        if (size >= 8)
            for (int i = 0; i < 4; ++i) first |= std::uint64_t(data[little ? 4 + i : 7 - i]) << (8 * i);
        auto entries = mn::tiff_entries(bytes, 0, first, little);
        if (!entries) continue;
        for (const auto& e : *entries)
            if (e.tag == 0x4018) (void)mn::canon_lighting_opt(bytes, e, 0, little);
    }
    return 0;
}
