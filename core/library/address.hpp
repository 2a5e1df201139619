// The library: image addresses, sidecars, sessions, folders and file operations.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hvcore::library {

// Splits an image address at its last "#" when everything after it is a non-empty
// run of ASCII letters and digits: ("/p/a.CR3", "v2") for "/p/a.CR3#v2". Otherwise
// the whole text is the path and the variant is empty.
std::pair<std::string_view, std::string_view> split_variant(std::string_view address);

// The files of a list of addresses, variants dropped: every element of a merge's list names
// a photo file.
std::vector<std::string> file_paths(std::vector<std::string> addresses);

}  // namespace hvcore::library
