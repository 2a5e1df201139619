/*
 * Picks the removable volumes out of the kernel's mount table. mounted() reads the table and the
 * user's name and hands both to parse_mountinfo(), which itself touches neither files nor
 * environment and so works on any table text. A mount point counts when its parent is exactly one
 * of up to four known folders.
 */
#include "core/volumes.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "core/fsx.hpp"

namespace hvcore::volumes {

namespace {

// The table writes space, tab, newline and backslash in paths as \ooo.
std::string unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // "\040" becomes 0 * 64 + 4 * 8 + 0 = 32, a space. The first digit stops at 3 so the value
        // fits a byte; an incomplete escape is copied as it stands.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' && s[i + 2] <= '7' &&
            s[i + 3] >= '0' && s[i + 3] <= '7') {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// An empty USER counts as unset. An empty result drops the per-user folders.
std::string current_user() {
    if (const char* u = std::getenv("USER"); u && *u) return u;
    if (const passwd* pw = ::getpwuid(::geteuid())) return pw->pw_name;
    return {};
}

}  // namespace

std::vector<Volume> parse_mountinfo(std::string_view table, std::string_view user) {
    std::vector<fs::path> roots;
    if (!user.empty()) {
        roots.push_back(fs::path("/media") / std::string(user));
        roots.push_back(fs::path("/run/media") / std::string(user));
    }
    roots.push_back("/media");
    roots.push_back("/mnt");

    std::vector<Volume> out;
    std::istringstream in{std::string(table)};
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mount-point options ...
        std::istringstream fields(line);
        std::string id, parent, dev, root, point;
        if (!(fields >> id >> parent >> dev >> root >> point)) continue;
        // Unescaping has to follow the splitting, or a space in a path would end the field early.
        fs::path mp = unescape(point);
        // Passes over "/", which has no last component.
        if (!mp.has_filename()) continue;
        fs::path dir = mp.parent_path();
        if (std::find(roots.begin(), roots.end(), dir) == roots.end()) continue;
        // /media/$USER itself is a folder of volumes, not one.
        if (std::find(roots.begin(), roots.end(), mp) != roots.end()) continue;
        // Mounts can be stacked on one point; the first line wins.
        bool seen = std::any_of(out.begin(), out.end(), [&](const Volume& v) { return v.path == mp; });
        if (seen) continue;
        out.push_back(Volume{mp.filename().string(), mp});
    }
    return out;
}

std::vector<Volume> mounted() {
    auto text = fsx::read_text("/proc/self/mountinfo");
    if (!text) return {};
    return parse_mountinfo(*text, current_user());
}

}  // namespace hvcore::volumes
