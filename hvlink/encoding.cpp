/*
 * Converts between raw bytes and the text forms of a message, and between JSON text and objects.
 * Encoding and decoding Base64 both pass through a 24-bit group held in a 32-bit integer, three
 * bytes on one side and four 6-bit digits on the other. b64_value and b64url only bring their
 * input into standard form and leave the checking to b64_decode, which answers none at the first
 * fault. The functions keep no state between calls.
 */
#include "hvlink/encoding.hpp"

namespace hvlink {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet: 'a' gives 26, '/' gives 63. '=' gives -1 like any foreign character,
// which is how b64_decode refuses padding that is not at the end.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::optional<Json> json_obj(ByteView bytes) {
    auto j = hvcore::parse_json(as_text(bytes));
    if (!j || !j->is_object()) return std::nullopt;
    return std::move(*j);
}

std::string json_data(const Json& object) {
    try {
        return object.dump();
    } catch (const Json::exception&) {
        // A caller cannot tell this result from an object that really is empty.
        return "{}";
    }
}

std::string b64(ByteView bytes) {
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The bytes 4D 61 6E make 0x4D616E, whose digits 19, 22, 5 and 46 spell "TWFu". v stays
        // below 2^24, so the top digit needs no mask.
        std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (std::size_t rest = bytes.size() - i; rest > 0) {
        // The leftover bytes sit at the top of the group with zeros below: 4D alone gives digits
        // 19 and 16, hence "TQ==".
        std::uint32_t v = bytes[i] << 16;
        if (rest == 2) v |= bytes[i + 1] << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<Bytes> b64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t pad = 0;
    // At most two '=' count as padding. In "A===" the second character is still read as a digit,
    // and sextet refuses it.
    if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const std::size_t digits = last ? 4 - pad : 4;
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            // A padding position adds six zero bits, so v is a full 24-bit group whatever the
            // number of digits.
            int s = 0;
            if (k < digits) {
                s = sextet(text[i + k]);
                if (s < 0) return std::nullopt;
            }
            v = (v << 6) | static_cast<std::uint32_t>(s);
        }
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (digits >= 3) out.push_back(static_cast<std::uint8_t>(v >> 8));
        if (digits == 4) out.push_back(static_cast<std::uint8_t>(v));
        // A final group whose unused bits are set has a second spelling of the same bytes.
        if (digits == 2 && (v & 0xFFFF) != 0) return std::nullopt;
        // "TWE=" decodes to 4D 61, but "TWF=" leaves 0x40 in the low byte and is refused.
        if (digits == 3 && (v & 0xFF) != 0) return std::nullopt;
    }
    return out;
}

std::optional<Bytes> b64_value(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return b64_decode(value.get_ref<const std::string&>());
}

std::optional<Bytes> b64url(std::string_view text) {
    std::string s(text);
    for (char& c : s) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    while (s.size() % 4 != 0) s += '=';
    // A length of 4n + 1 has received three '=' by now, and b64_decode refuses it.
    return b64_decode(s);
}

std::string hex(ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::uint32_t u32be(ByteView bytes, std::size_t at) {
    // Each byte is widened before the shift, since a byte of 0x80 or more moved up 24 places would
    // not fit a signed int.
    return (std::uint32_t(bytes[at]) << 24) | (std::uint32_t(bytes[at + 1]) << 16) |
           (std::uint32_t(bytes[at + 2]) << 8) | std::uint32_t(bytes[at + 3]);
}

std::array<std::uint8_t, 4> u32be(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

}  // namespace hvlink
