// Folder listings for the browser and the places it offers as starting points.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/json.hpp"

namespace hvcore::library {

// One row of a listing: a sub-folder or a photo file.
struct Entry {
    std::string name;
    std::string path;
    std::uint64_t size = 0;
    std::uint64_t mtime = 0;
    std::string ext;
    bool isDir = false;
};

struct Listing {
    std::string path;
    std::optional<std::string> parent;
    std::vector<Entry> dirs;
    std::vector<Entry> images;
};

// The 34 photo extensions the browser shows, in lower case.
bool is_photo_ext(std::string_view lower_ext);

// One enumeration and one status call per visible entry (two for a link); no file is opened.
// A link that resolves to a file gives that file's size and time. Hidden names are left out;
// sub-folders come sorted case-insensitively, photos by name.
// Fails only when the folder itself cannot be enumerated.
Result<Listing> list_folder(std::string_view path);

struct Place {
    std::string name;
    std::string path;
};

// The mounted volumes a user would pick photos from: real file systems mounted under
// /media, /run/media or /mnt, in mount-table order. Pseudo file systems are skipped.
// Never fails; an unreadable mount table gives none.
std::vector<Place> mounted_volumes();
// The same from a mount table's text (the format of /proc/self/mountinfo).
std::vector<Place> volumes_from_mountinfo(std::string_view mountinfo);

// The XDG user folder for a key such as "PICTURES" (user-dirs.dirs semantics): the
// configured folder, else home/<fallback>. None when there is no home, or when the
// user pointed the folder at the home folder itself, which is how it is switched off.
std::optional<std::string> user_dir(std::string_view key, std::string_view fallback);

// Home, Pictures, Desktop, Downloads, then the mounted volumes. Never fails.
std::vector<Place> home_dirs();

Json to_json(const Entry& e);
Json to_json(const Listing& l);
Json to_json(const std::vector<Place>& places);

}  // namespace hvcore::library
