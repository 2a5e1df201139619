/*
 * Stamps each message with the UTC time and appends it to a file whose path is worked out anew on
 * every call. Failures to create the folder or to write are dropped, so logging never reports an
 * error to its caller.
 */
#include "core/base/log.hpp"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "core/base/fsx.hpp"
#include "core/base/paths.hpp"

namespace hvcore {

namespace fs = std::filesystem;

std::string format_log_line(std::string_view message) {
    using namespace std::chrono;
    auto now = system_clock::now();
    // The part of the second comes from the same `now` as the date: 1700000000123 ms leaves 123.
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::time_t t = system_clock::to_time_t(now);
    std::tm tm{};
    gmtime_r(&t, &tm);
    // tm counts years from 1900 and months from 0, so 124 and 0 print as 2024-01.
    return fmt::format("[{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z] {}\n", tm.tm_year + 1900,
                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms, message);
}

fs::path log_file() {
    if (const char* env = std::getenv("HALVANE_LOG")) return env;  // the empty path opens nothing
    return paths::default_log_file();
}

void log_line(std::string_view message) {
    const fs::path path = log_file();
    if (path.empty()) return;
    if (path.has_parent_path()) (void)fsx::create_dirs(path.parent_path());
    (void)fsx::append_once(path, format_log_line(message));
}

}  // namespace hvcore
