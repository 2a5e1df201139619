// EXIF and XMP writing for files we hand to other programs. Writes only, never parses;
// every function is pure and may run on any number of threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace hvcore::exif {

// The user's metadata of one photo, as the page sends it.
struct Xmp {
    std::string title;
    std::string caption;
    std::vector<std::string> keywords;
    std::string creator;
    std::string copyright;
    std::int32_t rating = 0;
    std::string label;
};

// Reads an Xmp object: every key optional, unknown keys ignored, a present key of the
// wrong type is an error in the JSON reader's words.
Result<Xmp> xmp_from_json(const Json& v);

// The per-file list of a command argument: [[path, Xmp object or null], ...].
Result<std::vector<std::pair<std::string, std::optional<Xmp>>>> xmp_items(const Json& v);

// Text made safe for XML character data and attribute values: control characters
// other than tab and line feed dropped, the five markup characters as entities.
std::string esc(std::string_view text);

// The XMP packet of `x`: one line, no padding, begin and end processing instructions.
std::string xmp_packet(const Xmp& x);

// The JPEG APP1 segment carrying the packet, marker included. A packet too long for
// one segment's 16-bit length gives an empty result: a truncated packet would be
// malformed XML, and splitting into extended XMP is not something any caller needs.
Bytes xmp_app1(const Xmp& x);

// The JPEG with `segments` placed right after its start-of-image marker; an empty
// input gives an empty result and anything that is not a JPEG comes back unchanged.
Bytes insert(ByteView jpeg, ByteView segments);

}  // namespace hvcore::exif
