#include "core/library/presets.hpp"

#include "core/base/fsx.hpp"
#include "core/base/paths.hpp"
#include "core/library/sidecar.hpp"

namespace hvcore::library {

namespace fs = std::filesystem;

fs::path presets_path() {
    fs::path dir = paths::config_dir();
    (void)fsx::create_dirs(dir);
    return dir / "presets.json";
}

Json read_presets() {
    auto bytes = fsx::read_file(presets_path());
    if (!bytes) return Json::array();
    return parse_json(as_text(*bytes)).value_or(Json::array());
}

Status write_presets(const Json& value) {
    std::string text;
    try {
        text = value.dump(2, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception& e) {
        return Error(e.what());
    }
    fs::path path = presets_path();
    // The page saves the whole list after reading it at start-up; had that read met a
    // damaged file, this save would silently replace every preset it still holds.
    if (auto old = fsx::read_file(path); old && !old->empty()) {
        if (!parse_json(as_text(*old))) HV_TRY_VOID(keep_damaged_copy(path, *old));
    }
    return fsx::write_atomic(path, text);
}

}  // namespace hvcore::library
