// File moves and copies that never replace what is already there and never leave a
// half-written file under a real name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/base/error.hpp"
#include "core/base/fsx.hpp"

namespace hvcore::library::fsops {

// Copies the regular file `from` into a hidden temporary file in the folder of `to`,
// with its permission bits and times; the caller publishes it with commit_as (which
// flushes it to disk first). Nothing stays when the answer is dropped uncommitted.
Result<fsx::AtomicFile> copy_to_temp(const std::string& from, const std::string& to);

// True when something (a file, a folder, a link even if dangling) has that name.
bool name_taken(const std::string& path);

// Flushes the entries of the folder holding `path`, so a rename or unlink in it survives a crash.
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
