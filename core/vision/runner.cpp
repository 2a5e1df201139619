/*
 * Finds the vision tool, starts it as a child process and hands back its exit state and output.
 * run_helper is the full path: it looks up the label in the answered list, runs the tool under a
 * time limit, logs the outcome and then records the label. run_plain shares only the search for
 * the tool and the conversion of the result. Callers put their input in place with write_private
 * and delete it with remove_quietly, as nothing here cleans up after a run. The answered list is
 * the one piece of state shared between threads and is reached only under its mutex.
 */
#include "core/vision/runner.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include <fmt/format.h>

#include "core/base/fd.hpp"
#include "core/base/log.hpp"
#include "core/base/paths.hpp"
#include "core/base/proc.hpp"
#include "core/base/utf8.hpp"

namespace hvcore::vision {

const char* const kToolMissing = "AI 도우미(halvane-vision)를 찾을 수 없어요";

namespace {

// The labels that have answered once; it only grows.
struct Answered {
    std::mutex mu;
    std::vector<std::string> labels;
};
Answered& answered_list() {
    // Allocated once and never destroyed, so a thread still running while the process tears down
    // its static objects can go on using the list and its mutex.
    static Answered& a = *new Answered;
    return a;
}

void mark_answered(const std::string& label) {
    auto& a = answered_list();
    std::lock_guard lk(a.mu);
    if (std::find(a.labels.begin(), a.labels.end(), label) == a.labels.end()) a.labels.push_back(label);
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// The last `n` characters of valid UTF-8 text (all of it when shorter).
std::string_view last_chars(std::string_view text, std::size_t n) {
    // Walks back from the end and counts a character only at its first byte, so the cut never
    // splits one. For "a한b" (5 bytes) and n = 2 it counts b, passes two continuation bytes, counts
    // the lead byte at index 1 and returns "한b".
    std::size_t at = text.size();
    while (at > 0 && n > 0) {
        --at;
        // Continuation bytes belong to the character that starts before them.
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) --n;
    }
    return text.substr(at);
}

// `from` must not be empty: an empty match would leave `start` where it is and the loop would
// never end. Inserted text is not searched again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t start = 0;
    for (;;) {
        auto at = text.find(from, start);
        // When nothing more is found, `at` is npos and the count is cut to the rest of the text,
        // so this also appends the tail.
        out.append(text.substr(start, at - start));
        if (at == std::string_view::npos) break;
        out.append(to);
        start = at + from.size();
    }
    return out;
}

// The tool's notes: the lines of standard error that begin with "vision:".
std::vector<std::string> notes_of(std::string_view err) {
    std::vector<std::string> notes;
    std::size_t start = 0;
    while (start < err.size()) {
        auto end = err.find('\n', start);
        // The last line may lack its newline.
        if (end == std::string_view::npos) end = err.size();
        auto line = err.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.substr(0, 7) == "vision:") notes.emplace_back(line);
        start = end + 1;
    }
    return notes;
}

void log_run(const std::string& label, long long ms, const Result<ToolRun>& r) {
    if (!r) {
        log_line(fmt::format("vision {}: failed after {} ms: {}", label, ms, r.error().text()));
        return;
    }
    const std::string err = r->err_text();
    if (!r->ok()) {
        // The tool found nothing to mask: an answer, not a fault worth a line.
        if (contains(err, "no subject") || contains(err, "no person")) return;
        // The end of standard error is kept rather than its start, and its newlines are replaced
        // so that one run stays one line in the log.
        const auto shown = replace_all(last_chars(utf8::trim(err), 400), "\n", " | ");
        log_line(fmt::format("vision {}: failed after {} ms ({}): {}", label, ms, r->status_text(), shown));
        return;
    }
    const auto notes = notes_of(err);
    // A successful run is logged only if it took 8 seconds or more or left notes; a quick one with
    // nothing to say stays silent.
    if (ms < 8000 && notes.empty()) return;
    log_line(fmt::format("vision {}: {} ms{}{}", label, ms, notes.empty() ? "" : " - ", fmt::join(notes, " | ")));
}

}  // namespace

std::string ToolRun::status_text() const {
    // The signal is looked at first, because exit_code is then only the placeholder -1.
    if (signal != 0) return fmt::format("signal: {}", signal);
    return fmt::format("exit status: {}", exit_code);
}

std::string ToolRun::err_text() const {
    return utf8::lossy(std::string_view(reinterpret_cast<const char*>(err.data()), err.size()));
}

ToolPlaces default_tool_places() {
    ToolPlaces p;
    p.env = paths::env_utf8("HALVANE_VISION");
    std::error_code ec;
    const auto self = fs::read_symlink("/proc/self/exe", ec);
    // If the link cannot be read, exe_dir stays empty and find_tool leaves out both places derived
    // from it.
    if (!ec && self.has_parent_path()) p.exe_dir = self.parent_path().string();
#ifdef HV_VISION_DEV_TOOL
    p.dev = HV_VISION_DEV_TOOL;
#endif
    return p;
}

Result<fs::path> find_tool(const ToolPlaces& places) {
    std::vector<fs::path> candidates;
    if (places.env) candidates.emplace_back(*places.env);
    if (!places.exe_dir.empty()) {
        candidates.push_back(fs::path(places.exe_dir) / "halvane-vision");
        candidates.push_back(fs::path(places.exe_dir) / "../Resources/halvane-vision");
    }
    if (!places.dev.empty()) candidates.emplace_back(places.dev);
    for (const auto& c : candidates) {
        std::error_code ec;
        // A candidate that cannot be examined counts as absent and the next one is tried.
        // Existence is all that is tested, so a variable naming a file that is not executable
        // still wins, and the failure shows up when it is run.
        if (!c.empty() && fs::exists(c, ec)) return c;
    }
    return Error(kToolMissing, ErrorKind::user);
}

Result<fs::path> helper() { return find_tool(default_tool_places()); }

fs::path tmp(std::string_view name) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    return dir / fmt::format("halvane-{}-{}-{}", ::getpid(), ns, name);
}

Result<fs::path> write_private(std::string_view name, ByteView bytes) {
    for (int attempt = 0;; ++attempt) {
        const auto path = tmp(name);
        // O_EXCL makes the call fail if the name exists in any form, even as a dangling link, and
        // mode 0600 applies from the moment of creation, so there is no interval in which others
        // could open the file.
        Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd.ok()) {
            const int err = errno;
            // Someone holds the name (planted or a twin of the same nanosecond): draw a new one.
            if (err == EEXIST && attempt < 8) continue;
            return Error::os(err, path.string());
        }
        std::size_t put = 0;
        // write may take only part of the data, so the loop goes on from `put`. Empty input skips
        // it and leaves an empty file.
        while (put < bytes.size()) {
            const ssize_t w = ::write(fd.get(), bytes.data() + put, bytes.size() - put);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                // A write that returns 0 sets no errno, so EIO stands in for it. The error is
                // saved before the cleanup calls, which could overwrite errno.
                const int err = w < 0 ? errno : EIO;
                fd.reset();
                remove_quietly(path);
                return Error::os(err, path.string());
            }
            put += static_cast<std::size_t>(w);
        }
        return path;
    }
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

bool answered(const std::string& label) {
    auto& a = answered_list();
    std::lock_guard lk(a.mu);
    return std::find(a.labels.begin(), a.labels.end(), label) != a.labels.end();
}

Result<ToolRun> run_helper(const std::string& label, const std::vector<std::string>& args,
                           std::chrono::seconds limit) {
    // Read before the run, since a completed run adds the label. Two first runs of one label at
    // the same time may both carry the flag.
    const bool first = !answered(label);
    auto exe = helper();
    if (!exe) {
        log_line(fmt::format("vision {}: {}", label, exe.error().text()));
        return std::move(exe).error();
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::string> argv{exe->string()};
    argv.insert(argv.end(), args.begin(), args.end());
    proc::RunOptions opts;
    opts.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
    if (first) opts.env.push_back("HALVANE_VISION_FIRST=1");

    // The lambda gathers every outcome into one Result, so an early return by HV_TRY or the time
    // limit still reaches the logging below.
    Result<ToolRun> result = [&]() -> Result<ToolRun> {
        HV_TRY(auto out, proc::run(argv, opts));
        if (out.timed_out)
            return Error(fmt::format("AI 도우미가 {}초 안에 답하지 않아 멈췄어요", limit.count()), ErrorKind::user);
        return ToolRun{out.exit_code, out.signal, std::move(out.out), std::move(out.err)};
    }();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    log_run(label, ms, result);
    // A run the tool itself ended with a failure also counts as answered; one stopped at the
    // limit, or whose standard error mentions a stage time-out, does not, so the next run with
    // that label carries the flag again.
    if (result && !contains(result->err_text(), "stage timed out")) mark_answered(label);
    return result;
}

Result<ToolRun> run_plain(const std::vector<std::string>& args) {
    HV_TRY(auto exe, helper());
    std::vector<std::string> argv{exe.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // No options are passed, so the limit and the first-run variable of run_helper do not apply.
    HV_TRY(auto out, proc::run(argv));
    return ToolRun{out.exit_code, out.signal, std::move(out.out), std::move(out.err)};
}

}  // namespace hvcore::vision
