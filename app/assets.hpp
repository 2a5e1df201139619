// The page's files, compiled into the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"

namespace halvane::assets {

struct Asset {
    hvcore::Bytes bytes;
    std::string mime;
};

// The file at `path` of the built page ("index.html", "assets/index-abc.js"); a leading
// "/" is ignored and "" means index.html. None when the page has no such file.
std::optional<Asset> find(std::string_view path);

// The content type served for a file name.
std::string mime_for(std::string_view path);

// The page's Content-Security-Policy: scripts, styles, workers and images from its own origin
// only (images also from the blob: URLs it makes), connections to its own origin and to
// `connect` (the command schemes, or the bridge's WebSocket address); nothing inline, no
// plug-ins, no forms, no framing.
std::string content_policy(std::string_view connect);

}  // namespace halvane::assets
