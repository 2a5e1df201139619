// UTF-8 text helpers for names the user or the file system hands us.
#pragma once

#include <string>
#include <string_view>

namespace hvcore::utf8 {

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// True for the characters Unicode gives the White_Space property.
bool is_space(char32_t c);

// `text` without white space (Unicode's White_Space) at either end.
std::string_view trim(std::string_view text);

// Lower case, character by character (the C.UTF-8 locale's mapping, ASCII when that
// locale is missing). Invalid sequences are replaced first.
std::string lower(std::string_view text);

// Decodes one character at `i` of valid UTF-8 and moves `i` past it.
char32_t next(std::string_view s, std::size_t& i);
// Appends `c` encoded.
void append(std::string& out, char32_t c);

}  // namespace hvcore::utf8
