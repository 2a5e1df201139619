// Reading what other photo applications know about a folder: the albums and
// develop settings of a Capture One session, and the Camera Raw settings that
// Lightroom leaves in XMP. Read-only throughout; the values are handed to the page
// as text, which maps them onto its own records.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/json.hpp"

namespace hvcore::library {

namespace fs = std::filesystem;

// ---- Capture One session albums

// The rules of a smart album's criteria XML: [{key, op, value}]. Never fails;
// unparsable XML gives an empty array.
Json parse_c1_smart_criteria(std::string_view xml);

// The session database found at `folder` or up to three folders above it, or none.
std::optional<fs::path> find_c1_database(const fs::path& folder);

// "file:" + the path with everything but unreserved characters and "/"
// percent-encoded + "?mode=ro", so no character of a folder name can change how
// the database is opened.
std::string sqlite_readonly_uri(const fs::path& db);

// The session's albums and smart albums: [{files, kind, name, rules}]; an empty
// array when no session database is near `folder`.
Result<Json> capture_one_albums(const fs::path& folder);

// ---- Capture One settings files

// One settings map (setting name -> value text) per variant of a settings file;
// unparsable XML gives an empty list.
std::vector<Json> parse_cos_variants(std::string_view xml);
// Whether a first variant's map carries anything worth importing.
bool cos_has_edits(const Json& map);
// Whether a crop text "x;y;w;h" differs from the full frame of width x height.
bool cos_crop_is_set(std::string_view crop, double width, double height);
// Photo key ("IMG_1.CR3", "IMG_1.CR3#v2") -> settings map, from the session
// folder's newest settings folder.
Result<Json> capture_one_settings(const fs::path& session);

// ---- Lightroom / Camera Raw XMP

// Camera Raw settings plus the XMP rating and label of one XMP text, or none when
// the text is not well-formed XML.
std::optional<Json> parse_xmp_crs(std::string_view xml);
// Stem -> settings map for a folder's sidecars and embedded packets.
Result<Json> lightroom_settings(const fs::path& folder);

}  // namespace hvcore::library
