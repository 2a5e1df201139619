// File moves and copies that never replace what is already there and never leave a
// half-written file under a real name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/base/error.hpp"

namespace hvcore::library::fsops {

// Renames `from` to `to` unless something (even a dangling link) is at `to`; then the
// error is EEXIST's and nothing changed. Atomic where the file system refuses a
// replace itself; elsewhere through rename_holding.
Status rename_noreplace(const std::string& from, const std::string& to);
// The fallback of rename_noreplace for file systems that cannot refuse a replace: the
// name is held by an exclusive create, so the rename can only replace our own empty
// file. Exposed for tests.
Status rename_holding(const std::string& from, const std::string& to);

// Copies the regular file `from` into a hidden temporary file in the folder of
// `to`, with its permission bits and times, flushed to disk; the caller publishes it
// with rename_noreplace. Answers the temporary file's path; on failure nothing stays.
Result<std::string> copy_to_temp(const std::string& from, const std::string& to);

// True when something (a file, a folder, a link even if dangling) has that name.
bool name_taken(const std::string& path);

// Flushes a folder's entries to disk, so a rename or unlink in it survives a crash.
void sync_dir_of(const std::string& path);

// Candidate names for a file: candidate(0) is the plain name, candidate(n) the n-th
// numbered one. `taken` may reject a candidate before any attempt. `numbered` false
// means only candidate(0) is tried.
struct Target {
    std::function<std::string(std::uint32_t)> candidate;
    std::function<bool(const std::string&)> taken;
    bool numbered = true;
};

// Moves `from` to the first free candidate: a rename on one file system; across file
// systems a copy that is flushed to disk before the source is removed. A name that
// appears between the check and the move is never overwritten. Answers the path used;
// on failure the source is where it was and no partial copy stays. EEXIST's error when
// `numbered` is false and the one name is taken.
Result<std::string> move_to_free_name(const std::string& from, const Target& target);

// Whole-content comparison of two regular files.
bool same_content(const std::string& a, const std::string& b);

}  // namespace hvcore::library::fsops
