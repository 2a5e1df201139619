/*
 * Reads one folder into sorted sub-folder and photo rows, and gathers the starting places from the
 * home folder, the XDG user folders and the mount table. Names stay as the raw bytes from the
 * system while they are tested and looked up, and pass through utf8::lossy on their way into a
 * row. home_dirs draws on user_dir and mounted_volumes, and the latter hands the kernel's text to
 * volumes_from_mountinfo, which does no I/O itself. Nothing is kept between calls, so they can
 * come in any order.
 */
#include "core/library/folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <sstream>

#include "core/base/fsx.hpp"
#include "core/base/paths.hpp"
#include "core/base/utf8.hpp"
#include "core/library/names.hpp"

namespace hvcore::library {

namespace {

namespace fs = std::filesystem;

// unique_ptr skips its deleter for null, so a failed opendir never reaches closedir.
struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// Entries must be lower case and without the dot, because the lookup is an exact match. Keep the
// count in step with the list: too large a count leaves empty views at the end, and a name such as
// "photo." would then pass as a photo.
constexpr std::array<std::string_view, 34> kPhotoExts = {
    "3fr", "arw", "cr2", "cr3", "crw", "dcr", "dng", "erf", "fff", "iiq", "kdc", "mef",
    "mos", "nef", "nrw", "orf", "pef", "raf", "rw2", "rwl", "sr2", "srf", "srw", "x3f",
    "jpg", "jpeg", "png", "tif", "tiff", "hif", "heic", "heif", "avif", "hvhdr"};

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Changes the bytes A to Z and nothing else, so the result doesn't depend on the locale and
// multi-byte UTF-8 characters stay whole.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Whole seconds. A time before 1970 is negative and would wrap to a huge unsigned value, so it
// becomes 0.
std::uint64_t mtime_of(const struct stat& st) {
    return st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
}

// Undoes the octal escapes the kernel puts in mount-table fields (\040 for a space).
std::string unescape_mount_field(std::string_view f) {
    std::string out;
    for (std::size_t i = 0; i < f.size(); ++i) {
        // The first digit stops at 3 so that the value fits one byte (\377 is 255). A backslash
        // without three such digits after it is copied as it stands.
        if (f[i] == '\\' && i + 3 < f.size() && f[i + 1] >= '0' && f[i + 1] <= '3' && f[i + 2] >= '0' && f[i + 2] <= '7' &&
            f[i + 3] >= '0' && f[i + 3] <= '7') {
            // For \134 this is 64 + 24 + 4 = 92, a backslash. Together with the loop's own step,
            // the skip below passes all four characters.
            out += static_cast<char>((f[i + 1] - '0') * 64 + (f[i + 2] - '0') * 8 + (f[i + 3] - '0'));
            i += 3;
        } else {
            out += f[i];
        }
    }
    return out;
}

// Compares the whole type, so the two "fuse." entries don't shut out other FUSE mounts such as
// "fuse.sshfs".
bool pseudo_fs(std::string_view type) {
    static constexpr std::string_view kPseudo[] = {
        "autofs",  "binfmt_misc", "bpf",     "cgroup",   "cgroup2",  "configfs", "debugfs",
        "devpts",  "devtmpfs",    "efivarfs", "fusectl", "hugetlbfs", "mqueue",  "nsfs",
        "overlay", "proc",        "pstore",  "ramfs",    "rpc_pipefs", "securityfs", "selinuxfs",
        "squashfs", "sysfs",      "tmpfs",   "tracefs",  "fuse.gvfsd-fuse", "fuse.portal"};
    return std::find(std::begin(kPseudo), std::end(kPseudo), type) != std::end(kPseudo);
}

// Something must follow the root: "/mnt/usb" passes, while "/mnt" and "/mntold/usb" don't.
bool removable_place(std::string_view mount_point) {
    for (std::string_view root : {"/media/", "/run/media/", "/mnt/"})
        if (mount_point.size() > root.size() && mount_point.substr(0, root.size()) == root) return true;
    return false;
}

}  // namespace

bool is_photo_ext(std::string_view lower_ext) {
    return std::find(kPhotoExts.begin(), kPhotoExts.end(), lower_ext) != kPhotoExts.end();
}

Result<Listing> list_folder(std::string_view path) {
    std::string dir(path);
    DirPtr d(::opendir(dir.c_str()));
    if (!d) return Error::os(errno);
    // The stream owns this descriptor and closedir closes it, so it must not be closed here.
    // Status calls relative to it stay on the opened folder even if its path is renamed meanwhile.
    const int dfd = ::dirfd(d.get());
    Listing out;
    out.path = utf8::lossy(path);
    out.parent = names::parent(path);
    if (out.parent) out.parent = utf8::lossy(*out.parent);
    for (;;) {
        errno = 0;
        struct dirent* de = ::readdir(d.get());
        if (!de) break;  // an enumeration error mid-way ends the listing with what was read
        // This view points into the stream's buffer, which the next readdir may overwrite, so what
        // is kept of it must be copied within this round.
        std::string_view raw = de->d_name;
        if (raw.empty() || raw[0] == '.') continue;
        struct stat st {};
        // An entry deleted since it was read is left out and the listing goes on.
        if (::fstatat(dfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // A linked photo is described by the file it names, so that what is checked against its
        // size and time notices a replaced target. A broken link, or one to anything but a file,
        // keeps its own status: a link to a folder is not entered.
        if (S_ISLNK(st.st_mode)) {
            struct stat target {};
            if (::fstatat(dfd, de->d_name, &target, 0) == 0 && S_ISREG(target.st_mode)) st = target;
        }
        Entry e;
        e.name = utf8::lossy(raw);
        e.path = utf8::lossy(names::join(path, raw));
        e.mtime = mtime_of(st);
        if (S_ISDIR(st.st_mode)) {
            // macOS presents such folders as single items. The match is case-sensitive.
            if (ends_with(raw, ".photoslibrary") || ends_with(raw, ".app")) continue;
            e.isDir = true;
            out.dirs.push_back(std::move(e));
            continue;
        }
        // The last dot counts: "a.b.NEF" gives "nef". Folders have left the loop by now, so their
        // rows keep size 0 and an empty ext.
        auto dot = raw.rfind('.');
        if (dot == std::string_view::npos) continue;
        std::string ext = ascii_lower(raw.substr(dot + 1));
        if (!is_photo_ext(ext)) continue;
        e.size = static_cast<std::uint64_t>(st.st_size);
        e.ext = std::move(ext);
        out.images.push_back(std::move(e));
    }
    // Lower-case once per name, not once per comparison.
    std::vector<std::pair<std::string, Entry>> keyed;
    keyed.reserve(out.dirs.size());
    // std::move is just a cast here; the pair is built after both arguments are evaluated, so the
    // lower-cased key is made while the name is still intact.
    for (auto& e : out.dirs) keyed.emplace_back(utf8::lower(e.name), std::move(e));
    // Stable, so "Raw" and "raw", which share a key, keep the order in which they were read.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The moved-from rows still count in out.dirs, so both vectors have the same length and each
    // slot is simply refilled.
    for (std::size_t i = 0; i < keyed.size(); ++i) out.dirs[i] = std::move(keyed[i].second);
    // Compares bytes, so "Z.jpg" comes before "a.jpg".
    std::stable_sort(out.images.begin(), out.images.end(),
                     [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return out;
}

std::vector<Place> volumes_from_mountinfo(std::string_view text) {
    std::vector<Place> out;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::vector<std::string_view> f;
        // The fields are views into this line and end with the next getline; unescaping makes the
        // copies that outlive it.
        std::string_view l = line;
        for (std::size_t i = 0; i < l.size();) {
            auto sp = l.find(' ', i);
            if (sp == std::string_view::npos) sp = l.size();
            if (sp > i) f.push_back(l.substr(i, sp - i));
            i = sp + 1;
        }
        // The number of optional fields varies, so the type is found from the dash. In "36 25 8:17
        // / /media/usb rw shared:1 - ext4 /dev/sdb1 rw", f[4] is "/media/usb" and the field after
        // the dash is "ext4", which gives the place "usb".
        auto dash = std::find(f.begin(), f.end(), "-");
        if (f.size() < 5 || dash == f.end() || dash + 1 == f.end()) continue;
        std::string mount_point = unescape_mount_field(f[4]);
        std::string type = unescape_mount_field(*(dash + 1));
        if (pseudo_fs(type) || !removable_place(mount_point)) continue;
        // Several mounts can be stacked on one folder, each with its own line in the table.
        if (std::any_of(out.begin(), out.end(), [&](const Place& p) { return p.path == mount_point; }))
            continue;
        auto name = names::file_name(mount_point);
        out.push_back({utf8::lossy(name ? *name : mount_point), utf8::lossy(mount_point)});
    }
    return out;
}

std::vector<Place> mounted_volumes() {
    auto text = fsx::read_text("/proc/self/mountinfo");
    if (!text) return {};
    return volumes_from_mountinfo(*text);
}

std::optional<std::string> user_dir(std::string_view key, std::string_view fallback) {
    auto home = paths::home_dir();
    if (!home) return std::nullopt;
    std::string home_s = home->string();
    std::string value;
    fs::path cfg = paths::env_utf8("XDG_CONFIG_HOME").value_or("");
    // An unset, empty or relative XDG_CONFIG_HOME falls back to ~/.config.
    if (cfg.empty() || cfg.is_relative()) cfg = *home / ".config";
    if (auto text = fsx::read_text(cfg / "user-dirs.dirs")) {
        std::istringstream in(*text);
        std::string line;
        const std::string want = "XDG_" + std::string(key) + "_DIR=";
        while (std::getline(in, line)) {
            std::string_view l = utf8::trim(line);
            if (l.substr(0, want.size()) != want) continue;
            l.remove_prefix(want.size());
            // The length test keeps a single quote mark from serving as both the opening and the
            // closing one.
            if (l.size() < 2 || l.front() != '"' || l.back() != '"') continue;
            // With home "/home/me", "$HOME/Pics" loses its first five characters and becomes
            // "/home/me/Pics". The loop doesn't stop at a match, so the last usable line wins, and
            // a malformed one leaves the earlier value in place.
            l = l.substr(1, l.size() - 2);
            // The file allows "$HOME/..." or an absolute path, nothing else.
            if (l == "$HOME" || l.substr(0, 6) == "$HOME/") value = home_s + std::string(l.substr(5));
            else if (!l.empty() && l.front() == '/') value = std::string(l);
        }
    }
    if (value.empty()) return names::join(home_s, fallback);
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    // Both sides lose their trailing slashes before the comparison, so "$HOME/" also counts as the
    // home folder. A lone "/" is kept.
    std::string home_trim = home_s;
    while (home_trim.size() > 1 && home_trim.back() == '/') home_trim.pop_back();
    if (value == home_trim) return std::nullopt;
    return value;
}

std::vector<Place> home_dirs() {
    std::vector<Place> out;
    if (auto home = paths::home_dir()) out.push_back({"Home", utf8::lossy(home->string())});
    static constexpr std::pair<std::string_view, std::string_view> kUserDirs[] = {
        {"Pictures", "PICTURES"}, {"Desktop", "DESKTOP"}, {"Downloads", "DOWNLOAD"}};
    // The label doubles as the fallback folder name under home. A folder that is switched off adds
    // no row.
    for (auto [name, key] : kUserDirs)
        if (auto p = user_dir(key, name)) out.push_back({std::string(name), utf8::lossy(*p)});
    for (auto& v : mounted_volumes()) out.push_back(std::move(v));
    return out;
}

Json to_json(const Entry& e) {
    return Json{{"name", e.name}, {"path", e.path}, {"size", e.size},
                {"mtime", e.mtime}, {"ext", e.ext},  {"isDir", e.isDir}};
}

Json to_json(const Listing& l) {
    Json dirs = Json::array(), images = Json::array();
    for (const auto& e : l.dirs) dirs.push_back(to_json(e));
    for (const auto& e : l.images) images.push_back(to_json(e));
    // A path without a parent, such as "/", is kept distinct from a bare relative name, whose
    // parent is the empty string.
    return Json{{"path", l.path},
                {"parent", l.parent ? Json(*l.parent) : Json()},
                {"dirs", std::move(dirs)},
                {"images", std::move(images)}};
}

Json to_json(const std::vector<Place>& places) {
    Json out = Json::array();
    for (const auto& p : places) out.push_back(Json{{"name", p.name}, {"path", p.path}});
    return out;
}

}  // namespace hvcore::library
