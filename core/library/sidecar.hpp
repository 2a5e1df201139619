// The side folder ".halvane" beside the photos, and the image sidecars kept in it.
//
// A sidecar holds the page's record of one photo file and, under "variants", the
// records of its virtual copies. Every replacement is atomic; a sidecar that cannot
// be parsed is copied aside before anything replaces it, so no write ever destroys
// what a damaged file still holds.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/error.hpp"
#include "core/base/json.hpp"

namespace hvcore::library {

namespace fs = std::filesystem;

inline constexpr std::string_view kSideFolder = ".halvane";

// Where the side files of one photo file live.
struct SidePlace {
    fs::path folder;  // <photo folder>/.halvane ("." stands for a bare name's folder)
    fs::path file;    // the photo's final path component, as stored on disk
    std::string text; // the same name as UTF-8 text, invalid bytes replaced by U+FFFD
};

// The side folder and file name of a photo file path (no variant). A path without a
// final file name ("", "/", "a/", "a/." or "a/..") has no side files:
// "no file name in '{path}'".
Result<SidePlace> side_place(std::string_view file_path);

// Creates the side folder (and its parents) and makes a newly created folder
// durable in its parent, since it is about to hold the user's work.
Status make_side_folder(const fs::path& folder);

// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// <folder>/.halvane/<file name>.json for a photo file path.
Result<fs::path> sidecar_path(std::string_view file_path);

// The sidecar document of a photo file, or null when it is missing, unreadable or
// not JSON.
Json read_main(std::string_view file_path);

// Replaces the sidecar document atomically, pretty-printed with sorted keys.
Status write_main(std::string_view file_path, const Json& value);

// The record of an image address: the whole document for a file, the entry under
// "variants" for "file#name". Null when there is none. Takes no lock: the
// replacement by rename shows a reader the old or the new document.
Json read_sidecar(std::string_view address);

// Stores the record of an image address. A variant's record is merged into its file's
// document; a base record keeps the stored "variants" unless it brings its own.
// Writing null for a variant removes it; writing null for the base keeps the variants.
// Holds the photo's lock (locks.hpp); a save for a photo that a move or rename has taken
// elsewhere goes to the photo's new sidecar.
Status write_sidecar(std::string_view address, const Json& data);

// Saves the bytes of a damaged user file next to it as "<name>.damaged" (or
// "<name>.damaged.2", ... when that exists) and notes it in the app log, before the
// caller replaces the file. Fails, and the caller must not replace the file, when
// the copy cannot be made.
Result<fs::path> keep_damaged_copy(const fs::path& file, ByteView bytes);

}  // namespace hvcore::library
