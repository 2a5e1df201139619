/*
 * Turns checked names into paths under the per-user config and cache folders; reading and writing
 * go through settings_path and clearing through cache_dir, so the name check and folder creation
 * come first.
 */
#include "core/base/storage.hpp"

#include "core/base/fsx.hpp"
#include "core/base/paths.hpp"

namespace hvcore::storage {

namespace {
// Dots and slashes fail, so "../x" cannot lead out of the folder; an empty name passes and is left
// to the caller.
bool name_chars_ok(std::string_view name) {
    for (char c : name) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}
}  // namespace

Result<fs::path> settings_path(std::string_view name) {
    if (name.empty() || !name_chars_ok(name)) return Error("bad settings name");
    fs::path dir = paths::config_dir();
    HV_TRY_VOID(fsx::create_dirs(dir));
    return dir / (std::string(name) + ".json");
}

Result<Json> read_settings(std::string_view name) {
    HV_TRY(auto path, settings_path(name));
    auto text = fsx::read_text(path);
    // An unreadable file and malformed JSON both give null; a bad name or uncreatable folder is
    // still an error.
    if (!text) return Json();
    return parse_json(*text).value_or(Json());
}

Status write_settings(std::string_view name, const Json& value) {
    HV_TRY(auto path, settings_path(name));
    std::string text = value.dump(2);
    // A unique temporary name per write, created 0600: overlapping writes of one
    // name never mix, and a secret in a setting is never readable by others.
    return fsx::write_atomic(path, text, {.mode = 0600});
}

Result<fs::path> cache_dir(std::string_view name) {
    if (!name_chars_ok(name)) return Error("bad cache name");
    fs::path dir = paths::cache_dir();
    if (!name.empty()) dir /= std::string(name);
    HV_TRY_VOID(fsx::create_dirs(dir));
    return dir;
}

Status clear_cache(std::string_view name) {
    HV_TRY(auto dir, cache_dir(name));
    std::error_code ec;
    // The folder itself goes too, until cache_dir makes it again; an empty name removes every
    // named cache.
    fs::remove_all(dir, ec);
    if (ec) return fsx::from_ec(ec);
    return {};
}

}  // namespace hvcore::storage
