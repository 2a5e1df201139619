// The user's develop presets: one JSON document per user, kept whole for the page.
#pragma once

#include <filesystem>

#include "core/base/error.hpp"
#include "core/base/json.hpp"

namespace hvcore::library {

// presets.json in the configuration folder; creates the folder on the way and
// ignores a failure to do so (the read or write that follows reports it).
std::filesystem::path presets_path();

// The stored document as it is, whatever its type; [] when there is no usable file.
Json read_presets();

// Replaces the document atomically (pretty-printed, sorted keys): a writer killed
// half-way leaves the previous presets, never a torn file that reads back as [].
// A file that no longer parses is copied aside first.
Status write_presets(const Json& value);

}  // namespace hvcore::library
