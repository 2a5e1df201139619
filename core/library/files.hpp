// Moving, renaming, finding and copying photos on disk, with the files in the side
// folder that belong to them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "core/exif/write.hpp"

namespace hvcore::library {

// Moves photos (image addresses; variants reduce to their photo, repeats are moved
// once) into `dest`, created when missing. A taken name gets the next free "-N" name;
// nothing is ever overwritten. The sidecar, masks and fills follow under the new name.
// Across file systems the photo is copied, flushed and only then removed. Answers the
// new paths in input order; an error stops at the photo where it happens.
Result<std::vector<std::string>> move_files(const std::vector<std::string>& paths, const std::string& dest);

// Gives each photo a new base name in its own folder, keeping its extension; the
// sidecar, masks and fills follow. "bad name: {name}" and "{file} already exists".
Result<std::vector<std::string>> rename_files(const std::vector<std::pair<std::string, std::string>>& items);

// Copies originals unchanged into `dest` and writes "<stem>.xmp" beside each copy for
// items that carry a record. An identical copy already there is reused; a different
// file of the same name sends the copy to the next free "-N" name. Answers the copies.
Result<std::vector<std::string>> export_originals(
    const std::vector<std::pair<std::string, std::optional<exif::Xmp>>>& items, const std::string& dest);

// Depth-first walk of `dir` (down to depth 16, hidden names and links skipped) for raw
// and JPEG files whose stem is wanted; at most `limit` regular files are examined.
// Answers {lower-cased stem: [paths in the order found]}. Never fails.
Json find_by_stem(const std::string& dir, const std::vector<std::string>& stems, std::uint64_t limit);

}  // namespace hvcore::library
