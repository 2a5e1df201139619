// EXIF and XMP writing for files we hand to other programs. Writes only, never parses;
// every function is pure and may run on any number of threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "core/decode/info.hpp"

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

// One EXIF directory entry before layout; `value` is already little-endian.
struct Entry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;  // 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL
    std::uint32_t count = 0;
    Bytes value;
};

// The largest segment a JPEG marker's 16-bit length can describe, marker bytes included.
inline constexpr std::size_t kMaxSegment = 65535 + 2;

// The EXIF APP1 segment of `info` (marker included): IFD0, the Exif IFD and, with a
// position, the GPS IFD, all little-endian. A segment whose length does not fit the
// 16-bit field gives an empty result instead of a wrapped length that would corrupt the file.
Bytes app1(const decode::Info& info);

// "%Y:%m:%d %H:%M:%S" in the computer's time zone; nothing for 0, negative or
// out-of-calendar times.
std::optional<std::string> fmt_time(std::int64_t unix_seconds);

// Lays out one directory starting at offset `start` of the TIFF structure: entries
// sorted by tag, the next-IFD offset 0, then the out-of-line values.
Bytes ifd(std::vector<Entry> entries, std::uint32_t start);
Entry rational(std::uint16_t tag, std::uint32_t num, std::uint32_t den);
Entry ascii(std::uint16_t tag, std::string_view text);
// Degrees, minutes, seconds (thousandths) of abs(degrees).
Entry dms(std::uint16_t tag, double degrees);

// The JPEG with `segments` placed right after its start-of-image marker; an empty
// input gives an empty result and anything that is not a JPEG comes back unchanged.
Bytes insert(ByteView jpeg, ByteView segments);

}  // namespace hvcore::exif
