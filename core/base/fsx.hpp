// File-system helpers shared by every module that writes user data.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>

#include "core/base/bytes.hpp"
#include "core/base/error.hpp"

namespace hvcore::fsx {

namespace fs = std::filesystem;

// Writes `data` to a unique temporary file beside `target` (created with `mode`
// from the start), flushes it to disk, renames it over `target` and flushes the
// folder. A reader sees the old file or the new one, never a part. On failure the
// temporary file is removed and `target` is untouched.
Status write_atomic(const fs::path& target, ByteView data, mode_t mode = 0644);
Status write_atomic(const fs::path& target, std::string_view text, mode_t mode = 0644);

// Whole-file reads; failures are "{description} (os error {n})".
Result<Bytes> read_file(const fs::path& path);
Result<std::string> read_text(const fs::path& path);

// Creates a folder and its missing parents (0777 before the umask); an existing folder is success.
Status create_dirs(const fs::path& dir);

// Appends `text` with a single write to a file opened for appending (0666 before the umask).
Status append_once(const fs::path& path, std::string_view text);

// Converts a std::error_code from <filesystem> into our os-error form.
Error from_ec(const std::error_code& ec);

}  // namespace hvcore::fsx
