// How the replayer reads the page's recorded ops. The page's recorder is the only writer, but
// its numbers still come from outside: every field has a default for anything that is not what
// the field wants, and byte ranges that leave the frame's binary area give no data at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/json.hpp"

namespace hvgfx {

using hvcore::ByteView;
using hvcore::Bytes;
using hvcore::Json;

// The page's default framebuffer: the unsigned 64-bit form of -4.
inline constexpr std::uint64_t kCanvasId = 18446744073709551612ull;

// An integer field counts only when it is a non-negative JSON integer; anything else (absent,
// null, negative, fractional, text) gives `def`.
std::uint64_t u64_field(const Json& op, const char* key, std::uint64_t def = 0);
// The low 32 bits of the same reading.
std::uint32_t u32_field(const Json& op, const char* key, std::uint32_t def = 0);
// A signed integer field (the read rectangle's corner); not an integer: `def`.
std::int64_t i64_field(const Json& op, const char* key, std::int64_t def = 0);
// Whether the key holds something other than null (an absent key and null are the same).
bool has_field(const Json& op, const char* key);

// Every element that is a JSON number as a float, 0 for any other element; none when the
// field is not an array.
std::optional<std::vector<float>> f32_array(const Json& op, const char* key);
std::optional<std::vector<double>> f64_array(const Json& op, const char* key);

// The bytes that the pair [offset, length] at `key` names in `bin`; empty (never a partial
// copy) when the range overflows or passes the end.
ByteView byte_range(const Json& op, const char* key, ByteView bin);
// The little-endian 32-bit floats of a draw's "u" range: its length rounded down to 4 bytes.
std::vector<float> range_floats(const Json& op, const char* key, ByteView bin);

// A texture op's pixel data: the upload handed in with the op when there is one (also when it
// is empty), else the op's "data" decoded as standard Base64; empty when neither serves.
Bytes pixel_data(const Json& op, const std::optional<ByteView>& pending);

// "dim" as stored: text unchanged, any other value as its JSON text ("null" when absent).
std::string dim_text(const Json& op);

// One uniform element of a program: base[index], holding `count` values.
struct UniformEntry {
    std::string base;
    std::uint32_t index = 0;
    std::uint32_t count = 1;
    bool operator==(const UniformEntry&) const = default;
};

// base and index of a uniform element name; none for a name without "[". Trailing "]" go,
// the name splits at the first "["; an index that is not an unsigned 32-bit decimal (an
// optional "+" allowed) reads as 0.
std::optional<std::pair<std::string, std::uint32_t>> split_uniform_name(std::string_view name);
// The entries of a `unames` op's "names", in order; elements that are not [text, ...] or
// whose text has no "[" are skipped. The count is the second element, default 1.
std::vector<UniformEntry> uniform_entries(const Json& names);

}  // namespace hvgfx
