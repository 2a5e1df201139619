// Names and folders from a phone: a name is cleaned into one visible path component
// (library::safe_folder), and a folder is taken only where the photographer's files live.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

namespace hvlink::service {

namespace fs = std::filesystem;

// The first of folder/name, folder/stem-1.ext, folder/stem-2.ext, … where nothing exists.
fs::path free_name(const fs::path& folder, const std::string& name);
// The candidate names in that order, the name itself first.
std::string numbered_name(const std::string& name, unsigned n);

// The folders a phone may name: home, the default session folder, removable volumes.
std::vector<fs::path> phone_roots(const fs::path& home, const std::string& default_session_dir);

// `path` when a phone may use it as a folder: absolute, no NUL, no ".", ".." or
// hidden part below its root, inside one of `roots`, and all of that again once the part of
// it that exists is resolved through its links. "folder not allowed" otherwise.
hvcore::Result<fs::path> allowed_folder(std::string_view path, const std::vector<fs::path>& roots);

}  // namespace hvlink::service
