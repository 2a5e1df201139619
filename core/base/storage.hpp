// Per-user storage: the settings store and the named cache folders. Here beside the folders
// they live in, so any module may keep a small record without depending on the network code.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/json.hpp"

namespace hvcore::storage {

namespace fs = std::filesystem;

// The file of one setting (the settings folder is created); "bad settings name"
// unless the name is non-empty ASCII letters, digits, "-" and "_".
Result<fs::path> settings_path(std::string_view name);
// The stored value; null when there is no usable file.
Result<Json> read_settings(std::string_view name);
// Replaces the setting atomically with a pretty-printed document, mode 0600.
Status write_settings(std::string_view name, const Json& value);
// The named cache folder (created); the empty name is the "halvane" cache folder itself.
Result<fs::path> cache_dir(std::string_view name);
// Removes the named cache folder and everything in it.
Status clear_cache(std::string_view name);

}  // namespace hvcore::storage
