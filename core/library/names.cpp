/*
 * Takes paths apart and builds them purely as text, without looking at the disk. file_name and
 * parent both trim through strip_tail, so "a/b/" and "a/b/." count as "a/b", and the side-folder
 * helpers build on the same rules. Returned views point into the caller's string, which must
 * outlive them.
 */
#include "core/library/names.hpp"

namespace hvcore::library::names {

namespace {

// Drops trailing separators and "." components, keeping a leading "/".
std::string_view strip_tail(std::string_view p) {
    // "a/b/./" becomes "a/b/.", then "a/b/", then "a/b". Removing the dot alone leaves the slash
    // to the inner loop, which spares a root "/".
    for (;;) {
        while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
        if (p.size() >= 2 && p.substr(p.size() - 2) == "/.") {
            p.remove_suffix(1);
            continue;
        }
        return p;
    }
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

std::optional<std::string_view> file_name(std::string_view path) {
    std::string_view p = strip_tail(path);
    auto slash = p.rfind('/');
    std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return std::nullopt;
    return last;
}

std::optional<std::string> parent(std::string_view path) {
    std::string_view p = strip_tail(path);
    if (p.empty() || p == "/" || p == ".") return std::nullopt;
    auto slash = p.rfind('/');
    // A bare name answers an empty string, not none; "/a" answers "/".
    if (slash == std::string_view::npos) return std::string();
    std::string_view head = p.substr(0, slash);
    while (head.size() > 1 && head.back() == '/') head.remove_suffix(1);
    if (head.empty()) return std::string("/");
    return std::string(head);
}

StemExt split_ext(std::string_view name) {
    auto dot = name.rfind('.');
    // A leading dot starts a stem, so ".profile" has no extension, while "a." has an empty one.
    if (dot == std::string_view::npos || dot == 0 || name == "..") return {name, std::nullopt};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string join(std::string_view dir, std::string_view name) {
    std::string out(dir);
    // An empty folder adds no slash, which would turn a relative name into an absolute path.
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

std::string side_folder_of(std::string_view photo_path) {
    auto dir = parent(photo_path);
    return join(dir ? *dir : std::string(), kSideFolder);
}

std::string sidecar_name(std::string_view file_name) { return std::string(file_name) + ".json"; }

// For the photo "a.jpg", "a.jpg.1.mask.png" answers "1.mask.png". "a.jpg.mask.png" answers none,
// since its rest lacks the leading dot of ".mask.png".
std::optional<std::string_view> mask_or_fill_rest(std::string_view entry, std::string_view file_name) {
    if (entry.size() <= file_name.size() || entry.substr(0, file_name.size()) != file_name ||
        entry[file_name.size()] != '.')
        return std::nullopt;
    std::string_view rest = entry.substr(file_name.size() + 1);
    if ((rest.size() >= 9 && ends_with(rest, ".mask.png")) || (rest.size() >= 5 && ends_with(rest, ".fill")))
        return rest;
    return std::nullopt;
}

}  // namespace hvcore::library::names
