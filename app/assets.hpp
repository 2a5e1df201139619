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

}  // namespace halvane::assets
