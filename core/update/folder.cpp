#include "core/update/folder.hpp"

#include <gio/gio.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/base/fsx.hpp"
#include "core/base/paths.hpp"
#include "core/base/utf8.hpp"
#include "core/update/state.hpp"

namespace hvcore::update {

namespace {

bool starts_with(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

struct GObjectFree {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};

// Moves `path` to the freedesktop Trash; the error text when it cannot.
std::optional<std::string> trash(const fs::path& path) {
    std::unique_ptr<GFile, GObjectFree> f(g_file_new_for_path(path.c_str()));
    GError* raw = nullptr;
    if (g_file_trash(f.get(), nullptr, &raw)) return std::nullopt;
    std::unique_ptr<GError, GErrorFree> err(raw);
    return std::string(err ? err->message : "unknown error");
}

}  // namespace

std::optional<std::string> bundle_id(const fs::path& folder) {
    auto text = fsx::read_text(folder / kIdFile);
    if (!text || !paths::valid_utf8(*text)) return std::nullopt;
    return std::string(utf8::trim(*text));
}

std::string debug_form(const std::optional<std::string>& id) {
    if (!id) return "None";
    return "Some(\"" + *id + "\")";
}

std::optional<fs::path> install_folder(const fs::path& exe) {
    if (exe.empty() || !exe.has_parent_path()) return std::nullopt;
    fs::path folder = exe.parent_path();
    std::error_code ec;
    if (!fs::is_regular_file(folder / kIdFile, ec) || !fs::is_regular_file(folder / kBuildFile, ec)) return std::nullopt;
    return folder;
}

bool writable(const fs::path& dir) { return ::access(dir.c_str(), W_OK | X_OK) == 0; }

bool outside_install_place(const fs::path& folder) {
    std::string s = folder.string();
    if (starts_with(s, "/media/") || starts_with(s, "/run/media/") || starts_with(s, "/tmp/.mount_")) return true;
    struct statvfs v {};
    return ::statvfs(folder.c_str(), &v) == 0 && (v.f_flag & ST_RDONLY) != 0;
}

void clear_leftovers(const fs::path& parent) {
    std::error_code ec;
    fs::directory_iterator it(parent, ec);
    if (ec) return;
    std::vector<fs::path> found;
    for (const auto& e : it) {
        std::string name = e.path().filename().string();
        if (starts_with(name, kWorkPrefix)) found.push_back(e.path());
    }
    for (const auto& path : found) {
        std::string name = path.filename().string();
        std::error_code rm;
        fs::remove_all(path, rm);
        if (!rm) {
            log(fmt::format("removed {} (left by the last update)", name));
            continue;
        }
        std::string removal = fsx::from_ec(rm).text();
        // Renamed first so that the Trash shows what it is; named back when the Trash refuses
        // it, so that the next start tries again.
        fs::path shown = parent / fmt::format("Halvane Studio (이전 버전) {}", name);
        std::error_code mv;
        fs::rename(path, shown, mv);
        if (mv) {
            log(fmt::format("could not remove {}: {}; nor move it to the Trash: {}", name, removal, fsx::from_ec(mv).text()));
            continue;
        }
        if (auto why = trash(shown)) {
            std::error_code back;
            fs::rename(shown, path, back);
            log(fmt::format("could not remove {}: {}; nor move it to the Trash: {}", name, removal, *why));
            continue;
        }
        log(fmt::format("could not remove {} ({}): moved to the Trash", name, removal));
    }
}

}  // namespace hvcore::update
