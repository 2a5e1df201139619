/*
 * Works out how the process was started and does small file jobs for the page. process_args drops
 * the program name, and startup expects its list in that form, because it takes the first argument
 * that exists on disk as the thing to open.
 */
#include "core/system.hpp"

#include <sys/stat.h>

#include "core/fsx.hpp"
#include "core/paths.hpp"

namespace hvcore::sys {

namespace fs = std::filesystem;

std::vector<std::string> process_args() {
    std::vector<std::string> out;
    auto raw = fsx::read_file("/proc/self/cmdline");
    if (!raw) return out;
    std::string cur;
    bool first = true;
    for (auto b : *raw) {
        if (b == 0) {
            // A zero byte ends an argument, so two zeros in a row give an empty one. The first is
            // the program name and is not stored.
            if (!first) out.push_back(cur);
            first = false;
            cur.clear();
        } else {
            cur.push_back(static_cast<char>(b));
        }
    }
    return out;
}

Json startup(const std::vector<std::string>& argv) {
    Json open = nullptr;
    // The environment variable wins over the command line and is passed on without checking that
    // the path exists.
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
    return Json{{"open", open},
                {"perf", paths::env_utf8("HALVANE_PERF").has_value()},
                {"perfScenario", opt("HALVANE_PERF_SCENARIO")},
                {"selftest", opt("HALVANE_SELFTEST")}};
}

Status page_log(std::string_view msg) {
    fs::path file = paths::default_log_file();
    (void)fsx::create_dirs(file.parent_path());
    std::string line(msg);
    line.push_back('\n');
    return fsx::append_once(file, line);
}

Status make_dirs(std::string_view path) { return fsx::create_dirs(fs::path(std::string(path))); }

}  // namespace hvcore::sys
