#include "core/lib/system.hpp"

#include <gio/gdesktopappinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include "core/base/fsx.hpp"
#include "core/base/log.hpp"
#include "core/base/paths.hpp"
#include "core/base/proc.hpp"
#include "core/base/utf8.hpp"
#include "core/library/address.hpp"
#include "core/net/url.hpp"

namespace hvcore::sys {

// The client-gallery service the build names (HV_GALLERY_URL; empty: none).
extern const char* const kGalleryUrl;

namespace fs = std::filesystem;

namespace {
// The computer's name for the gallery service's link reports; "" when it has none.
std::string host_name() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return utf8::lossy(buf);
}
}  // namespace

std::vector<std::string> process_args() {
    std::vector<std::string> out;
    auto raw = fsx::read_file("/proc/self/cmdline");
    if (!raw) return out;
    std::string cur;
    bool first = true;
    for (auto b : *raw) {
        if (b == 0) {
            if (!first) out.push_back(cur);
            first = false;
            cur.clear();
        } else {
            cur.push_back(static_cast<char>(b));
        }
    }
    return out;
}

namespace {

// The app log as the page names it to the user: the home folder written "~".
std::string shown_log_file() {
    const std::string file = log_file().string();
    const auto home = paths::home_dir();
    if (!home || home->empty()) return file;
    const std::string h = home->string();
    if (file.size() > h.size() && file.compare(0, h.size(), h) == 0 && file[h.size()] == '/') return "~" + file.substr(h.size());
    return file;
}

}  // namespace

Json startup(const std::vector<std::string>& argv) {
    Json open = nullptr;
    if (auto v = paths::env_utf8("HALVANE_OPEN")) {
        open = *v;
    } else {
        for (const auto& a : argv) {
            if (a.empty() || a[0] == '-') continue;
            struct stat st {};
            if (::stat(a.c_str(), &st) == 0) {
                open = a;
                break;
            }
        }
    }
    auto opt = [](const char* name) -> Json {
        auto v = paths::env_utf8(name);
        return v ? Json(*v) : Json(nullptr);
    };
    return Json{{"galleryUrl", std::string(kGalleryUrl)},
                {"hostName", host_name()},
                {"logFile", shown_log_file()},
                {"open", open},
                {"perf", paths::env_utf8("HALVANE_PERF").has_value()},
                {"perfScenario", opt("HALVANE_PERF_SCENARIO")},
                {"selftest", opt("HALVANE_SELFTEST")}};
}

Status page_log(std::string_view msg) {
    // The same file the native lines go to: HALVANE_LOG, else the default; an empty HALVANE_LOG
    // turns the page's lines off with the rest.
    const fs::path file = log_file();
    if (file.empty()) return {};
    if (file.has_parent_path()) (void)fsx::create_dirs(file.parent_path());
    // One message is one line: a line break inside it would let the page forge lines.
    std::string line;
    line.reserve(msg.size() + 1);
    for (char c : msg) {
        if (c == '\n') line += "\\n";
        else if (c == '\r') line += "\\r";
        else line.push_back(c);
    }
    line.push_back('\n');
    return fsx::append_once(file, line);
}

Status make_dirs(std::string_view path) { return fsx::create_dirs(fs::path(std::string(path))); }

bool web_address_allowed(std::string_view url) {
    const bool https = url.starts_with("https://");
    if (!https && !url.starts_with("http://")) return false;
    auto parts = net::url_host(url);
    if (!parts) return false;
    if (https) return true;
    return parts->host == "127.0.0.1" || parts->host == "localhost";
}

namespace {

// file:// URI with every byte outside the unreserved set escaped, so the text can
// sit inside a quoted GVariant literal without any quoting of its own.
std::string file_uri(const fs::path& p) {
    static const char* hexd = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : p.string()) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
        if (keep) out.push_back(static_cast<char>(c));
        else {
            out.push_back('%');
            out.push_back(hexd[c >> 4]);
            out.push_back(hexd[c & 15]);
        }
    }
    return out;
}

}  // namespace

Status reveal(std::string_view path) {
    fs::path p{std::string(path)};
    if (p.is_relative()) p = fs::absolute(p);
    proc::RunOptions o;
    o.timeout = std::chrono::milliseconds(3000);
    auto r = proc::run({"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1",
                        "--object-path", "/org/freedesktop/FileManager1", "--method",
                        "org.freedesktop.FileManager1.ShowItems", "['" + file_uri(p) + "']", ""},
                       o);
    if (r && r->exit_code == 0) return {};
    // No file manager answers on the bus: open the containing folder instead.
    fs::path folder = fs::is_directory(p) ? p : p.parent_path();
    return proc::spawn_detached({"xdg-open", folder.string()});
}

Status open_url(std::string_view url) {
    if (!web_address_allowed(url)) return Error("refusing to open non-http url");
    return proc::spawn_detached({"xdg-open", std::string(url)});
}

namespace {

struct GUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};

}  // namespace

Status open_with(const std::vector<std::string>& paths, std::string_view app) {
    std::string id(app);
    // Only an application installed in the XDG application folders, by its desktop id: a
    // .desktop file anywhere else (a shared folder, a download) could start any command.
    const bool plausible = id.size() > 8 && id.ends_with(".desktop") && id.find('/') == std::string::npos;
    std::unique_ptr<GDesktopAppInfo, GUnref> info(plausible ? g_desktop_app_info_new(id.c_str()) : nullptr);
    if (!info) return Error("not an application: " + id);
    std::vector<std::unique_ptr<GFile, GUnref>> files;
    GList* list = nullptr;
    std::error_code ec;
    for (const auto& p : paths) {
        std::string file(library::split_variant(p).first);
        if (!fs::exists(fs::symlink_status(file, ec))) return Error("file not found");
        files.emplace_back(g_file_new_for_path(file.c_str()));
    }
    for (auto it = files.rbegin(); it != files.rend(); ++it) list = g_list_prepend(list, it->get());
    GError* err = nullptr;
    // GLib starts the application detached (it is never our child to wait for).
    const bool started = g_app_info_launch(G_APP_INFO(info.get()), list, nullptr, &err);
    g_list_free(list);
    if (started) return {};
    Error e(err && err->message ? err->message : "the application could not be started");
    if (err) g_error_free(err);
    return e;
}

std::string folder_stamp(const std::vector<std::string>& paths) {
    std::string out;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i) out.push_back(',');
        struct stat st {};
        if (::stat(paths[i].c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) continue;
        out += std::to_string(static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ull +
                              static_cast<unsigned long long>(st.st_mtim.tv_nsec));
    }
    return out;
}

namespace {

// The display's clipboard program takes the bytes on its standard input as the given type.
Status to_clipboard(Bytes data, const char* mime) {
    std::vector<std::string> argv;
    if (paths::env_utf8("WAYLAND_DISPLAY") && proc::find_program({"wl-copy"})) argv = {"wl-copy", "--type", mime};
    else if (paths::env_utf8("DISPLAY") && proc::find_program({"xclip"})) argv = {"xclip", "-selection", "clipboard", "-t", mime, "-in"};
    else return Error("no clipboard on this display");
    proc::RunOptions o;
    o.input = std::move(data);
    o.capture = false;
    o.timeout = std::chrono::milliseconds(5000);
    HV_TRY(auto out, proc::run(argv, o));
    (void)out;  // the clipboard program's status is not examined
    return {};
}

}  // namespace

Status copy_text(std::string_view text) { return to_clipboard(to_bytes(text), "text/plain;charset=utf-8"); }

Status copy_image(ByteView png) {
    static constexpr std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (png.size() < 8 || !std::equal(kPng, kPng + 8, png.begin())) return Error("only PNG images can be copied");
    return to_clipboard(Bytes(png.begin(), png.end()), "image/png");
}

}  // namespace hvcore::sys
