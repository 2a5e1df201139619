// The install folder: one self-contained folder that holds the program, its libraries, its
// identifier file and its build file, and that the updater replaces as a whole.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace hvcore::update {

namespace fs = std::filesystem;

inline constexpr const char* kProgramFile = "halvane";
inline constexpr const char* kIdFile = "halvane.id";
inline constexpr const char* kBuildFile = "halvane-build.txt";
inline constexpr const char* kWorkPrefix = ".halvane-update-";

// The identifier in the folder's halvane.id, trimmed; none when it cannot be read as UTF-8 text.
std::optional<std::string> bundle_id(const fs::path& folder);
// Some("…") or None, the way the identifier is quoted in messages.
std::string debug_form(const std::optional<std::string>& id);

// The folder of `exe` when it holds both the identifier and the build file; none otherwise
// (a build tree never does).
std::optional<fs::path> install_folder(const fs::path& exe);

// True when this process may create and rename entries in `dir`.
bool writable(const fs::path& dir);

// True when `folder` lies where an update must not be swapped in: a read-only mount, a
// removable disk (/media, /run/media) or a mounted image (/tmp/.mount_*).
bool outside_install_place(const fs::path& folder);

// Removes every work folder an earlier update left beside the install folder; what cannot
// be removed goes to the Trash. Everything is logged, nothing fails.
void clear_leftovers(const fs::path& parent);

}  // namespace hvcore::update
