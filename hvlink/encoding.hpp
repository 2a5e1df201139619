// The byte and JSON forms every message of the link uses: compact JSON with sorted keys,
// standard Base64 (strict), Base64url for account certificates, hex and big-endian integers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/json.hpp"

namespace hvlink {

using hvcore::ByteView;
using hvcore::Bytes;
using hvcore::Json;
using hvcore::as_text;
using hvcore::to_bytes;

// The JSON object the bytes hold; none when they are not JSON (nesting past the reader's depth
// included) or not an object at the top.
std::optional<Json> json_obj(ByteView bytes);
// Compact JSON, keys in ascending order at every depth; "{}" when it cannot be written
// (a string that is not UTF-8).
std::string json_data(const Json& object);

// Standard Base64 with padding and no line breaks.
std::string b64(ByteView bytes);
// Strict standard Base64: the length is a multiple of 4, padding only at the end, no
// whitespace or other characters, and unused bits zero. None for anything else.
std::optional<Bytes> b64_decode(std::string_view text);
// The bytes of a JSON value that is a Base64 string; none for any other value.
std::optional<Bytes> b64_value(const Json& value);
// Base64url as account certificates carry it: "-" and "_" stand for "+" and "/", and the
// padding may be left off.
std::optional<Bytes> b64url(std::string_view text);

// Lowercase hex, two digits a byte.
std::string hex(ByteView bytes);

// The big-endian 32-bit value at `at`; the caller guarantees four bytes there.
std::uint32_t u32be(ByteView bytes, std::size_t at);
std::array<std::uint8_t, 4> u32be(std::uint32_t value);

inline ByteView view(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace hvlink
