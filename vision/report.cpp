/*
 * Writes the run's messages and result, then ends the process. The closing calls write their line,
 * if they have one, before a shared exit step deletes the registered folders, so a folder must be
 * registered before that step. The number and document helpers give back text and write nothing
 * themselves.
 */
#include "vision/report.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <mutex>
#include <vector>

namespace hvvision {
namespace {

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // a closed stream: nothing else can be told
        }
        // One write may take only part of the text; the loop sends the rest.
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

bool all_finite(const hvcore::Json& j) {
    if (j.is_number_float()) return std::isfinite(j.get<double>());
    if (j.is_array() || j.is_object()) {
        for (const auto& v : j)
            if (!all_finite(v)) return false;
    }
    return true;
}

struct EndList {
    std::mutex m;
    std::vector<std::filesystem::path> dirs;
};

EndList& end_list() {
    static EndList list;
    return list;
}

[[noreturn]] void end(int status) {
    auto& l = end_list();
    {
        std::lock_guard lock(l.m);
        for (const auto& d : l.dirs) {
            std::error_code ec;
            // With the error code a failed removal does not throw, so the remaining folders are
            // still tried.
            std::filesystem::remove_all(d, ec);
        }
    }
    ::_exit(status);
}

}  // namespace

void remove_at_end(std::filesystem::path dir) {
    auto& l = end_list();
    std::lock_guard lock(l.m);
    l.dirs.push_back(std::move(dir));
}

void note(std::string_view message) {
    std::string line = "vision: ";
    line.append(message);
    line += '\n';
    write_all(STDERR_FILENO, line);
}

void fail(std::string_view message) {
    std::string line(message);
    line += '\n';
    write_all(STDERR_FILENO, line);
    end(1);
}

void finish(std::string_view document) {
    std::string line(document);
    line += '\n';
    write_all(STDOUT_FILENO, line);
    end(0);
}

void finish_quietly() { end(0); }

std::optional<std::string> compact(const hvcore::Json& document) {
    if (!all_finite(document)) return std::nullopt;
    // Invalid UTF-8 is replaced; the default handler would throw.
    return document.dump(-1, ' ', false, hvcore::Json::error_handler_t::replace);
}

std::optional<std::string> shortest(double v) {
    if (!std::isfinite(v)) return std::nullopt;
    char buf[64];
    // A double's shortest form needs at most 24 characters, so the buffer cannot run out.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string limit_text(double seconds) {
    std::string s = shortest(seconds).value_or("0");
    // 10 gives "10" and becomes "10.0"; "1e-07" stays as it is; a non-finite limit ends as "0.0".
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

}  // namespace hvvision
