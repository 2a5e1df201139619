// The lens database's XML files (lensfun's format): lenses with their calibrations, cameras.
#include <cstdint>

#include "core/base/fuzz/support.hpp"
#include "core/lens/database.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& dir = hvfuzz::scratch();
    hvfuzz::put(dir / "lenses.xml", data, size);
    hvfuzz::put(dir / "compact-cameras.xml", data, size);
    (void)hvcore::lens::load(dir);
    (void)hvcore::lens::load_cameras(dir);
    return 0;
}
