// Sidecars and session files found in a shared folder: read and answered to the page, then
// written over the way the page saves, which keeps a damaged file aside.
#include <cstdint>

#include "core/base/fuzz/support.hpp"
#include "core/lib/router.hpp"
#include "core/library/session.hpp"
#include "core/library/sidecar.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace lib = hvcore::library;
    const auto& dir = hvfuzz::scratch();
    const std::string photo = (dir / "a.jpg").string();
    hvfuzz::put(dir / ".halvane/a.jpg.json", data, size);
    (void)hvcore::json_reply(lib::read_sidecar(photo));
    (void)hvcore::json_reply(lib::read_sidecar(photo + "#v2"));
    (void)lib::write_sidecar(photo + "#v3", hvcore::Json{{"v", 1}});

    hvfuzz::put(dir / "s/Shoot.hvs", data, size);
    const std::string root = (dir / "s").string();
    (void)hvcore::json_reply(lib::session_info(root));
    (void)lib::set_session_folder(root, "output", "Out");
    return 0;
}
