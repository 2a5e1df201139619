/*
 * Takes the variant off an image address by cutting views out of the caller's text, for one
 * address or a whole list.
 */
#include "core/library/address.hpp"

namespace hvcore::library {

namespace {
bool ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
}  // namespace

// Both views point into the caller's text and must not outlive it.
std::pair<std::string_view, std::string_view> split_variant(std::string_view address) {
    auto hash = address.rfind('#');
    if (hash == std::string_view::npos || hash + 1 == address.size()) return {address, {}};
    auto name = address.substr(hash + 1);
    // In "/p/a#1.jpg" the dot ends the match, so "#1.jpg" stays part of the path.
    for (char c : name)
        if (!ascii_alnum(c)) return {address, {}};
    return {address.substr(0, hash), name};
}

std::vector<std::string> file_paths(std::vector<std::string> addresses) {
    // The view points into p itself, so it is copied to a new string before p is overwritten.
    for (auto& p : addresses) p = std::string(split_variant(p).first);
    return addresses;
}

}  // namespace hvcore::library
