/*
 * Picks unused file names and decides which folders a phone may name. allowed_folder judges the
 * path twice against the same roots, first as written and then with its links resolved, and
 * returns it as written. Parts that do not exist yet are allowed, which lets a phone name a folder
 * still to be made.
 */
#include "hvlink/service/files.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "core/library/folder.hpp"

namespace hvlink::service {

namespace {

// lstat does not follow links, so a dangling link counts as existing and free_name passes over its
// name.
bool exists_no_follow(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

// The parts of `path` below `root`, when `path` lies in it (or is it).
std::optional<std::vector<std::string>> parts_below(const fs::path& path, fs::path root) {
    // An empty root has no parts to compare and would otherwise match every path.
    if (root.empty()) return std::nullopt;
    if (!root.has_filename()) root = root.parent_path();  // a trailing separator
    auto p = path.begin();
    // Compares whole parts, so "/home/anna" does not lie in "/home/ann".
    for (auto r = root.begin(); r != root.end(); ++r, ++p)
        if (p == path.end() || *p != *r) return std::nullopt;
    std::vector<std::string> below;
    for (; p != path.end(); ++p) below.push_back(p->string());
    return below;
}

bool inside(const fs::path& path, const std::vector<fs::path>& roots) {
    for (const fs::path& root : roots) {
        auto below = parts_below(path, root);
        if (!below) continue;
        bool ok = true;
        // Hidden parts count only below the root. With roots "/home/ann" and "/home/ann/.shoots",
        // the path "/home/ann/.shoots/a" fails the first and passes the second. An empty part
        // comes from a trailing slash.
        for (const std::string& part : *below) ok = ok && (part.empty() || part.front() != '.');
        if (ok) return true;
    }
    return false;
}

// The path with its longest existing part resolved through links.
std::optional<fs::path> resolved(const fs::path& path) {
    fs::path existing = path;
    std::vector<fs::path> rest;
    // For "/home/ann/new/day1" with only "/home/ann" present, `rest` becomes day1, new; it is put
    // back in reverse order below.
    while (!exists_no_follow(existing) && existing.has_relative_path()) {
        rest.push_back(existing.filename());
        existing = existing.parent_path();
    }
    // Fails on a dangling link, which lstat found above, so such a path is refused.
    char* real = ::realpath(existing.c_str(), nullptr);
    if (!real) return std::nullopt;
    fs::path out(real);
    std::free(real);
    for (auto it = rest.rbegin(); it != rest.rend(); ++it) out /= *it;
    return out;
}

hvcore::Error not_allowed() { return hvcore::Error("folder not allowed", hvcore::ErrorKind::invalid); }

}  // namespace

// With n = 2, "a.tar.gz" gives "a.tar-2.gz". A name without a real extension gets the number at
// its end: ".profile" gives ".profile-2".
std::string numbered_name(const std::string& name, unsigned n) {
    if (n == 0) return name;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
        return name + "-" + std::to_string(n);
    return name.substr(0, dot) + "-" + std::to_string(n) + name.substr(dot);
}

fs::path free_name(const fs::path& folder, const std::string& name) {
    for (unsigned n = 0;; ++n) {
        fs::path candidate = folder / numbered_name(name, n);
        if (!exists_no_follow(candidate)) return candidate;
    }
}

std::vector<fs::path> phone_roots(const fs::path& home, const std::string& default_session_dir) {
    std::vector<fs::path> roots = {home, fs::path(default_session_dir)};
    for (const auto& v : hvcore::library::mounted_volumes()) roots.emplace_back(v.path);
    // The roots as they resolve, so that a resolved folder can be held against them.
    std::vector<fs::path> all = roots;
    // Reads `roots` while adding to `all`, since growing the vector being looped over would
    // invalidate the loop.
    for (const fs::path& r : roots)
        if (auto real = resolved(r)) all.push_back(*real);
    return all;
}

hvcore::Result<fs::path> allowed_folder(std::string_view text, const std::vector<fs::path>& roots) {
    // A NUL would cut the path short in C calls, so the folder used would differ from the one
    // checked.
    if (text.empty() || text.front() != '/' || text.find('\0') != std::string_view::npos) return not_allowed();
    const fs::path path{std::string(text)};
    for (const auto& part : path.relative_path())
        if (part == "." || part == "..") return not_allowed();
    if (!inside(path, roots)) return not_allowed();
    // A link "/home/ann/pics" to "/etc" passes the check above as text and is refused here by its
    // target.
    auto real = resolved(path);
    if (!real || !inside(*real, roots)) return not_allowed();
    return path;
}

}  // namespace hvlink::service
