// Per-user folders, one rule for the whole program (XDG base directories).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace hvcore::paths {

namespace fs = std::filesystem;

// HOME, then the user database; none when neither answers.
std::optional<fs::path> home_dir();

// $XDG_CONFIG_HOME/halvane (default ~/.config/halvane); the temporary folder's
// "halvane" when there is no home. Not created here.
fs::path config_dir();
// $XDG_CACHE_HOME/halvane (default ~/.cache/halvane).
fs::path cache_dir();
// $XDG_STATE_HOME/halvane (default ~/.local/state/halvane).
fs::path state_dir();
// $XDG_DATA_HOME (default ~/.local/share), without our own folder: the Trash lives there.
fs::path data_home();

// The default app log: state_dir()/halvane.log.
fs::path default_log_file();

// An environment variable that is present and valid UTF-8 (an empty value counts).
std::optional<std::string> env_utf8(const char* name);

// True when `s` is well-formed UTF-8.
bool valid_utf8(std::string_view s);

}  // namespace hvcore::paths
