/*
 * Decodes, repairs, trims and lower-cases UTF-8 text that may contain invalid bytes. One validity
 * check decides what counts as a character, and both the repairing and the decoding function turn
 * a byte that fails it into U+FFFD and move on by one byte. Trimming and lower-casing read through
 * the decoder, so they accept any input and always advance.
 */
#include "core/base/utf8.hpp"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

namespace hvcore::utf8 {

namespace {

// Length of the valid sequence starting at s[i], or 0 when it is not one.
std::size_t valid_len(std::string_view s, std::size_t i) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would compare as negative
    // numbers.
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t n;
    char32_t min;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, and lead bytes above 0xF4 would pass
    // U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) n = 2, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, min = 0x10000;
    else return 0;
    if (i + n > s.size()) return 0;
    // The mask keeps the lead byte's payload bits. For C3 A9, n is 2 and the mask 0x1F, leaving 3;
    // the loop then gives (3 << 6) | 0x29 = 0xE9.
    char32_t cp = c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Refuses what the lead byte alone cannot: E0 80 80 decodes to 0, below the three-byte
    // minimum, and ED A0 80 to the surrogate U+D800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// The locale is created once and never changed; reading it from many threads is safe.
locale_t utf8_locale() {
    // Null when neither spelling of the locale exists; lower() then leaves non-ASCII letters as
    // they are.
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (!l) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
        return l;
    }();
    return loc;
}

}  // namespace

std::string lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = valid_len(s, i);
        if (n == 0) {
            // One mark per bad byte, so a cut-off E2 82 becomes two. The result can therefore
            // outgrow the reserved size.
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

// The caller must keep i below s.size(), since the byte at i is read unchecked. i moves by at
// least one, so loops over it end.
char32_t next(std::string_view s, std::size_t& i) {
    std::size_t n = valid_len(s, i);
    if (n == 0) {
        ++i;
        return 0xFFFD;
    }
    auto c = static_cast<unsigned char>(s[i]);
    char32_t cp = n == 1 ? c : (c & (0x7F >> n));
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    return cp;
}

// Picks the shortest form by range: U+20AC takes three bytes, E2 82 AC. The value is not checked,
// so callers pass a valid code point.
void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        // Decodes with a copy of the position, so `start` moves only past characters known to be
        // spaces.
        std::size_t i = start;
        if (!is_space(next(s, i))) break;
        start = i;
    }
    // Walk forward once, remembering where the last non-space character ended.
    std::size_t end = start;
    for (std::size_t i = start; i < s.size();) {
        char32_t c = next(s, i);
        if (!is_space(c)) end = i;
    }
    // The result is a view into s and lives no longer than its bytes. For "  a b " start is 2 and
    // end 5, giving "a b"; all-space input leaves both equal and gives an empty view.
    return s.substr(start, end - start);
}

std::string lower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    locale_t loc = utf8_locale();
    for (std::size_t i = 0; i < s.size();) {
        char32_t c = next(s, i);
        if (c < 0x80) {
            if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        } else if (loc) {
            // Maps one code point to one code point, so lower-case forms that need several
            // characters are not produced.
            c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
        }
        append(out, c);
    }
    return out;
}

}  // namespace hvcore::utf8
