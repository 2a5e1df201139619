// Path-name rules the library applies to text paths: the last component, stem and
// extension of a photo's name, and the names of the files that belong to a photo.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hvcore::library::names {

// The last component of `path` (trailing "/" and "/." ignored); none for "/", "",
// "." and a path ending in "..".
std::optional<std::string_view> file_name(std::string_view path);

// `path` without its last component; none when it has no parent (the root, "").
std::optional<std::string> parent(std::string_view path);

// Stem and extension of a file name: split at the last "." unless that is the first
// character. Without a split the extension is none and the stem is the whole name.
struct StemExt {
    std::string_view stem;
    std::optional<std::string_view> ext;
};
StemExt split_ext(std::string_view name);

// `dir` + "/" + `name`, without doubling a trailing "/".
std::string join(std::string_view dir, std::string_view name);

// The hidden side folder of a photo's folder and the file names kept in it.
inline constexpr std::string_view kSideFolder = ".halvane";
// "<folder of photo>/.halvane"
std::string side_folder_of(std::string_view photo_path);
// "<file name>.json"
std::string sidecar_name(std::string_view file_name);

// The rest of a side-folder entry that belongs to the photo named `file_name` as an AI
// mask or fill ("<file name>.<rest>" with rest ending ".mask.png" (9 characters at
// least) or ".fill" (5 at least)); none when the entry is not one of those.
std::optional<std::string_view> mask_or_fill_rest(std::string_view entry, std::string_view file_name);

}  // namespace hvcore::library::names
