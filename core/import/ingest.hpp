// Bringing photos in: the volumes and cards to import from, the photos on them,
// the copy into the library's folders, and the hot folder that a tethering or
// transfer program fills from outside.
//
// Nothing here ever leaves a partial photo under a photo's name: copies are
// written beside their target under a hidden temporary name, flushed, and then
// put in place without replacing anything, so an interrupted import can be run
// again and finds either the whole file or none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "core/library/folder.hpp"

namespace hvcore::import {

namespace fs = std::filesystem;

// Whether a file's extension (any letter case, without the dot) is one we import.
bool importable_ext(std::string_view ext);

// Appends the importable regular files below `folder` (at most eight levels of
// subfolders), in listing order. Hidden entries, links and unreadable folders are
// passed over. Callers start at depth 0.
void walk(const fs::path& folder, std::vector<fs::path>& out, int depth);

// {"volumes": [{name, path, card}]} for the given volumes, cards first.
Json sources_of(const std::vector<library::Place>& vols);
// The same for the volumes mounted now. Never fails.
Json sources();

// {"files": [{path, name, size, mtime, ext}]}, oldest first; the card's DCIM
// folder when there is one, else the whole folder.
Result<Json> scan(const fs::path& src);

// Copies `files` into `dest` (with `by_date`, into a folder per local capture
// day), skipping files already there by name and size, never replacing a file,
// and keeping a second copy in `backup` when given.
// {"copied": [paths], "skipped": n}.
Result<Json> copy(const std::vector<std::string>& files, const fs::path& dest, bool by_date,
                  const std::optional<std::string>& backup);

// Takes the settled photos of the hot folder `src` into the capture folder `dest`
// (moving them, or in copy mode copying them and marking them taken). Answers the
// new paths in the order taken.
Result<Json> hot_take(const fs::path& src, const fs::path& dest, std::uint64_t settle_ms, bool copy_mode);

// The local calendar day of a moment as "%Y-%m-%d".
std::string day_folder_name(std::int64_t unix_seconds);

// Writes a copy of `src` (contents and permission bits) at `target`, through a
// hidden temporary file in the target's folder that is flushed and then linked into
// place without replacing. An existing `target` is "File exists (os error 17)".
Status copy_new(const fs::path& src, const fs::path& target);

}  // namespace hvcore::import
