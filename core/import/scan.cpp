/*
 * Lists what can be imported: volumes with those holding a DCIM folder first, and the photos of
 * one source from oldest to newest. A scan picks its root, lets the recursive walk gather paths
 * that pass the extension test, then stats and sorts them. File system errors come back through
 * error codes and mostly cost just the entry concerned; a source that is not a folder is what scan
 * reports as an error.
 */
#include "core/import/ingest.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>

#include <fmt/format.h>

#include "core/base/utf8.hpp"

namespace hvcore::import {

namespace {

// Entries must be lower case and without the dot, because importable_ext lowers its argument
// before the search. Keep the size equal to the count: a larger one would add empty entries, which
// match an empty extension.
constexpr std::array<std::string_view, 33> kImportable = {
    // camera raw
    "cr3", "cr2", "crw", "nef", "nrw", "arw", "srf", "sr2", "raf", "orf", "rw2", "dng", "pef", "srw",
    "iiq", "3fr", "fff", "x3f", "erf", "mef", "mos", "rwl", "kdc", "dcr",
    // raster
    "jpg", "jpeg", "png", "tif", "tiff", "heic", "heif", "hif", "avif"};

// The starting folder is depth 0, so a photo below eight nested folders is found and one below
// nine is not.
constexpr int kMaxDepth = 8;

std::string lower(std::string s) {
    // The cast matters: tolower is undefined for negative values, which a plain char can hold in
    // non-ASCII names.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string ext_of(const fs::path& p) {
    std::string e = p.extension().native();
    if (!e.empty()) e.erase(0, 1);
    return e;
}

}  // namespace

bool importable_ext(std::string_view ext) {
    std::string e = lower(std::string(ext));
    return std::find(kImportable.begin(), kImportable.end(), e) != kImportable.end();
}

void walk(const fs::path& folder, std::vector<fs::path>& out, int depth) {
    if (depth > kMaxDepth) return;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return;
    for (; it != end; it.increment(ec)) {
        if (ec) return;
        const fs::path& p = it->path();
        if (p.filename().native().starts_with('.')) continue;
        // The status of the entry itself, not of a link's target, so a link to a parent folder
        // cannot make the walk loop.
        auto st = it->symlink_status(ec);
        if (ec) {
            ec.clear();
            continue;
        }
        if (fs::is_directory(st)) {
            walk(p, out, depth + 1);
        } else if (fs::is_regular_file(st)) {
            std::string e = ext_of(p);
            if (!e.empty() && importable_ext(e)) out.push_back(p);
        }
    }
}

Json sources_of(const std::vector<library::Place>& vols) {
    struct Rec {
        Json json;
        bool card;
    };
    std::vector<Rec> recs;
    for (const auto& v : vols) {
        std::error_code ec;
        // The root file system is the computer itself, never a source to import from.
        if (fs::equivalent(v.path, "/", ec)) continue;
        bool card = fs::is_directory(fs::path(v.path) / "DCIM", ec);
        recs.push_back({Json{{"name", v.name}, {"path", v.path},
                             {"card", card}},
                        card});
    }
    std::stable_sort(recs.begin(), recs.end(), [](const Rec& a, const Rec& b) { return a.card && !b.card; });
    Json list = Json::array();
    for (auto& r : recs) list.push_back(std::move(r.json));
    return Json{{"volumes", std::move(list)}};
}

Json sources() { return sources_of(library::mounted_volumes()); }

Result<Json> scan(const fs::path& src) {
    std::error_code ec;
    if (!fs::is_directory(src, ec)) return Error(fmt::format("folder not found: {}", utf8::lossy(src.native())));
    fs::path root = fs::is_directory(src / "DCIM", ec) ? src / "DCIM" : src;
    std::vector<fs::path> found;
    walk(root, found, 0);

    struct Rec {
        Json json;
        std::int64_t mtime;
    };
    std::vector<Rec> recs;
    for (const auto& p : found) {
        struct stat st{};
        if (::stat(p.c_str(), &st) != 0) continue;
        // A time before 1970 would wrap to a huge number in the unsigned mtime field below.
        if (st.st_mtim.tv_sec < 0) continue;
        if (!p.has_filename()) continue;
        recs.push_back({Json{{"path", utf8::lossy(p.native())},
                             {"name", utf8::lossy(p.filename().native())},
                             {"size", static_cast<std::uint64_t>(st.st_size)},
                             {"mtime", static_cast<std::uint64_t>(st.st_mtim.tv_sec)},
                             {"ext", utf8::lossy(lower(ext_of(p)))}},
                        st.st_mtim.tv_sec});
    }
    // Whole seconds are compared; photos of the same second, as in a burst, stay in walk order.
    std::stable_sort(recs.begin(), recs.end(), [](const Rec& a, const Rec& b) { return a.mtime < b.mtime; });
    Json list = Json::array();
    for (auto& r : recs) list.push_back(std::move(r.json));
    return Json{{"files", std::move(list)}};
}

// The day depends on the TZ setting: 1714624200 is 04:30 UTC on 2 May 2024, but five hours behind
// UTC it gives "2024-05-01".
std::string day_folder_name(std::int64_t unix_seconds) {
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    ::tzset();
    ::localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

}  // namespace hvcore::import
