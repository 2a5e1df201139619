/*
 * Finds a gphoto2 program, builds its command line and environment, runs it, and turns its text
 * output into settings and user messages. gp() is the base for the commands: it asks resolve(),
 * which searches once and remembers a hit, and callers append arguments before passing the command
 * to output_timeout for a bounded run or spawn_piped for a streaming one. Failures to start go
 * through spawn_error, while a run that starts and exits with a failure code is returned as
 * output, so callers check exit_code and read the text with classify_error or error_line. The
 * remembered program and the last logged line are shared between threads, each under its own
 * mutex.
 */
#include "core/tether/runner.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "core/base/log.hpp"
#include "core/base/utf8.hpp"

namespace hvcore::tether {

namespace fs = std::filesystem;

const char* const kNoGphoto2 = "카메라 연결 도구(gphoto2)가 없어요. gphoto2 패키지를 설치해 주세요.";

namespace {

bool regular_file(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string exe_dir() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.parent_path().string();
}

struct Pick {
    std::mutex mu;
    std::optional<Gphoto> gphoto;
};
// Not freed, so threads that outlive main can still call resolve().
Pick& pick() {
    static Pick& p = *new Pick;
    return p;
}

struct LastLog {
    std::mutex mu;
    std::string text;
};
LastLog& last_log() {
    static LastLog& l = *new LastLog;
    return l;
}

bool contains_any(std::string_view hay, std::initializer_list<std::string_view> phrases) {
    for (auto p : phrases)
        if (hay.find(p) != std::string_view::npos) return true;
    return false;
}

bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

std::string text_of(const Bytes& b) {
    return utf8::lossy(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// The views point into `text`, which must outlive them. Blank lines are kept, but a final newline
// adds none: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        start = end + 1;
    }
    return out;
}

// The order is the order of preference: the folder from the environment comes before the one
// beside the executable, and find_gphoto takes the first that fits.
Places default_places() {
    Places p;
    if (const char* d = std::getenv("HALVANE_GPHOTO2_DIR")) p.bundles.emplace_back(d);
    if (auto dir = exe_dir(); !dir.empty()) p.bundles.push_back(dir + "/gphoto2");
    p.system = {"/usr/bin/gphoto2", "/usr/local/bin/gphoto2"};
    if (const char* h = std::getenv("HOME")) p.home = h;
    return p;
}

// Picks the subfolder whose name compares greatest as a string; none when the folder can't be read
// or holds no subfolders.
std::optional<std::string> version_dir(const std::string& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::optional<std::string> best;
    std::string best_name;
    for (const auto& e : it) {
        std::error_code ec2;
        if (!fs::is_directory(e.path(), ec2) || ec2) continue;
        auto name = e.path().filename().string();
        if (!best || name > best_name) {
            best = e.path().string();
            best_name = name;
        }
    }
    return best;
}

// A bundled copy wins over a system one and brings its own camera and port drivers through CAMLIBS
// and IOLIBS. The search path is tried last, and only if `places` allows it.
std::optional<Gphoto> find_gphoto(const Places& places) {
    for (const auto& folder : places.bundles) {
        if (!regular_file(folder + "/bin/gphoto2")) continue;
        std::error_code ec;
        // An absolute path keeps working when gp() gives the command another working directory.
        auto canon = fs::canonical(folder, ec);
        const std::string dir = ec ? folder : canon.string();
        Gphoto g{dir + "/bin/gphoto2", {}, "bundled"};
        if (auto cam = version_dir(dir + "/lib/libgphoto2")) g.env.push_back("CAMLIBS=" + *cam);
        if (auto io = version_dir(dir + "/lib/libgphoto2_port")) g.env.push_back("IOLIBS=" + *io);
        return g;
    }
    std::optional<std::string> program;
    for (const auto& p : places.system)
        if (regular_file(p)) {
            program = p;
            break;
        }
    if (!program && places.search_path) program = proc::find_program({"gphoto2"});
    if (!program) return std::nullopt;
    Gphoto g{*program, {}, "system"};
    // A private copy of the library, for a distribution whose own is too old for a camera.
    const std::string lib = places.home + "/.local/halvane-libgphoto2/lib";
    // Without the check for an empty home, the path would start at the root folder.
    if (!places.home.empty() && regular_file(lib + "/libgphoto2.so.6")) g.env.push_back("LD_LIBRARY_PATH=" + lib);
    return g;
}

// A miss is not remembered, so a gphoto2 installed later is found without a restart. The search
// runs outside the lock; two first callers may both search, and the later result is stored.
std::optional<Gphoto> resolve() {
    auto& p = pick();
    {
        std::lock_guard lk(p.mu);
        if (p.gphoto) return p.gphoto;
    }
    auto found = find_gphoto(default_places());
    if (!found) return std::nullopt;
    std::string pairs;
    for (const auto& e : found->env) pairs += (pairs.empty() ? "" : " ") + e;
    log_line(fmt::format("tether: using {} gphoto2 {} {}", found->label, found->program, pairs));
    std::lock_guard lk(p.mu);
    p.gphoto = found;
    return found;
}

Command gp() {
    Command c;
    // gphoto2's messages are matched as English text: a translation would match nothing,
    // and LANGUAGE outranks the locale for message catalogues.
    c.env = {"LC_ALL=C.UTF-8"};
    // LC_ALL is both unset and set, which relies on the removals being applied before the
    // additions.
    c.unset = {"LANGUAGE", "LC_ALL"};
    auto g = resolve();
    if (!g) {
        // With nothing found, the bare name is still run, so the caller gets its error from the
        // failed start through spawn_error.
        c.argv = {"gphoto2"};
        return c;
    }
    c.argv = {g->program};
    std::error_code ec;
    c.cwd = fs::temp_directory_path(ec).string();
    if (ec) c.cwd.clear();
    // A library path inherited from this process could load the wrong libgphoto2; one chosen by
    // find_gphoto is added back below.
    c.unset.push_back("LD_LIBRARY_PATH");
    for (const auto& e : g->env) {
        // The name in front of '=' is unset as well, so "CAMLIBS=/x" replaces an inherited
        // CAMLIBS.
        c.unset.push_back(e.substr(0, e.find('=')));
        c.env.push_back(e);
    }
    return c;
}

std::string tmp_dir(const std::string& folder) { return folder + "/.halvane/tether-tmp"; }

Command gp_in(const std::string& folder) {
    Command c = gp();
    std::error_code ec;
    const auto dir = tmp_dir(folder);
    fs::create_directories(dir, ec);
    // If the folder can't be made, the command keeps the system's temporary folder from gp().
    if (!ec && fs::is_directory(dir, ec)) c.cwd = dir;
    return c;
}

std::string timeout_message(int seconds) {
    return fmt::format("카메라가 {}초 안에 응답하지 않아요 (다른 앱이 카메라를 잡고 있거나 USB 원격 제어를 지원하지 않는 카메라일 수 있어요)", seconds);
}

// Words a failed start for the user by its system code: a missing program and a refused one get
// their own advice, the rest the system's text. A code of 0 means there was no system error, so
// the failure's own text is used.
Error spawn_error(const Error& start_failure) {
    const int code = start_failure.code.value();
    const std::string what = code ? Error::os(code).message : start_failure.text();
    std::string msg;
    if (code == ENOENT) msg = kNoGphoto2;
    else if (code == EACCES || code == EPERM)
        msg = fmt::format("시스템이 카메라 연결 도구 실행을 막았어요 ({}). gphoto2 프로그램의 실행 권한을 확인해 주세요.", what);
    else msg = "카메라 연결 도구를 실행하지 못했어요: " + what;
    log_err("spawn", msg);
    Error e(msg, ErrorKind::user);
    // The code is carried over, so callers can still tell a missing program from other failures.
    e.code = start_failure.code;
    return e;
}

Result<proc::Piped> spawn_piped(const Command& cmd) {
    proc::RunOptions o;
    o.env = cmd.env;
    o.unset = cmd.unset;
    o.cwd = cmd.cwd;
    return proc::Piped::start(cmd.argv, o);
}

// Blocks until end of file or a read error and calls on_line on the reading thread. A line split
// over several reads waits in `pending` until its newline arrives.
void for_each_line(Fd fd, const std::function<void(std::string)>& on_line) {
    std::string pending;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            on_line(utf8::lossy(line));
        }
    }
}

// An error here means the program did not start or ran out of time. A nonzero exit is still a
// result.
Result<proc::Output> output_timeout(const Command& cmd, int seconds) {
    proc::RunOptions o;
    o.timeout = std::chrono::seconds(seconds);
    o.env = cmd.env;
    o.unset = cmd.unset;
    o.cwd = cmd.cwd;
    auto r = proc::run(cmd.argv, o);
    if (!r) return spawn_error(r.error());
    if (r->timed_out) {
        auto msg = timeout_message(seconds);
        log_err("timeout", msg);
        return Error(msg, ErrorKind::user);
    }
    return r;
}

// Prefers the line right after a bare "*** Error ***" banner, then the first marker that carries
// its own text, such as "*** Error (-1: 'x') ***", then the last ordinary line.
std::string error_line(std::string_view text) {
    std::string after_banner, error_marker, last;
    bool banner = false;
    for (auto raw : lines_of(text)) {
        const auto line = std::string(utf8::trim(raw));
        if (line.empty()) continue;
        if (starts(line, "***")) {
            banner = line == "*** Error ***";
            if (!banner && starts(line, "*** Error") && error_marker.empty()) error_marker = line;
            continue;
        }
        if (banner && after_banner.empty()) after_banner = line;
        // The banner covers just the next line that isn't blank.
        banner = false;
        last = line;
    }
    if (!after_banner.empty()) return after_banner;
    if (!error_marker.empty()) return error_marker;
    return last;
}

// Matches in lower case but quotes the last ordinary line in its original case. The first group
// that matches decides, so text with both "could not claim" and "permission denied" is reported as
// busy.
Problem classify_error(std::string_view text) {
    const auto lower = utf8::lower(text);
    std::string last;
    for (auto raw : lines_of(text)) {
        auto line = utf8::trim(raw);
        if (!line.empty() && !starts(line, "***")) last = std::string(line);
    }
    if (contains_any(lower, {"could not claim", "device or resource busy", "libusb_error_busy", "ptp i/o in progress"}))
        return {"busy", "다른 앱이 카메라를 쓰고 있어요. 사진 앱·이미지 캡처·X Acquire·EOS Utility·Capture One 같은 앱을 닫고 케이블을 다시 꽂아 주세요."};
    if (contains_any(lower, {"access denied", "libusb_error_access", "operation not permitted", "permission denied"}))
        return {"permission", fmt::format("USB 카메라에 접근할 권한이 없어요. udev 규칙(libgphoto2의 카메라 규칙)이 설치돼 있는지, 이 사용자가 plugdev 그룹에 있는지 확인하고 케이블을 다시 꽂아 주세요. ({})", last)};
    if (contains_any(lower, {"no camera found", "could not detect any camera", "ptp no device", "could not find the requested device"}))
        return {"nocamera", "카메라를 찾지 못했어요. USB로 연결하고 켜 주세요."};
    if (contains_any(lower, {"ran full", "store full"}))
        return {"error", "카메라 메모리 카드가 가득 찼어요. 카드를 비우거나 바꾼 뒤 다시 찍어 주세요."};
    return {"error", "카메라와 통신하지 못했어요: " + last};
}

// Narrower than the "busy" kind above: "ptp i/o in progress" is busy there but is not a claim
// error here.
bool is_claim_error(std::string_view text) {
    return contains_any(utf8::lower(text), {"could not claim", "libusb_error_busy", "device or resource busy"});
}

void release_ptp() {
    // Being set is enough, even to an empty value.
    if (std::getenv("HALVANE_NO_PTP_KILL")) return;
    // The file manager's camera mounts claim the interface; unmounting asks them to let go.
    for (const char* scheme : {"gphoto2", "mtp"}) {
        // The result is ignored, so a missing gio or a failed unmount doesn't stop the caller,
        // which may wait up to about 10 s for each of the two schemes.
        proc::RunOptions o;
        o.timeout = std::chrono::seconds(10);
        (void)proc::run({"gio", "mount", "-s", scheme}, o);
    }
}

// Skips a line equal to the last one logged here, so a failure repeated by polling is written
// once. Just the latest line is compared: A, B, A is written three times.
void log_err(std::string_view op, std::string_view text) {
    const auto line = fmt::format("tether {}: {}", op, utf8::trim(text));
    auto& l = last_log();
    {
        std::lock_guard lk(l.mu);
        if (l.text == line) return;
        l.text = line;
    }
    log_line(line);
}

std::string fmt_num(double x) {
    double p = x * 1000.0;
    // The addend is the largest double below 0.5. With 0.5 itself, a value just under one half
    // would be rounded up by the addition.
    p = std::trunc(p + std::copysign(0.49999999999999994, p)) / 1000.0;
    if (p == std::trunc(p)) {
        // Casting a double outside the range of long long is undefined, so such values, infinities
        // included, are clamped first.
        if (p >= 9223372036854775807.0) return std::to_string(std::numeric_limits<long long>::max());
        if (p <= -9223372036854775808.0) return std::to_string(std::numeric_limits<long long>::min());
        return std::to_string(static_cast<long long>(p));
    }
    return fmt::format("{}", p);
}

namespace {
// The whole text must be a number: "0.5" is accepted, "1/3" is not, because strtod stops at the
// slash.
std::optional<double> number(std::string_view s) {
    std::string t(utf8::trim(s));
    if (t.empty()) return std::nullopt;
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size()) return std::nullopt;
    return v;
}
}  // namespace

// `names` must list the settings in the order they were requested, since blocks are matched to
// them by position. A block runs from "Label:" to "END"; one without its END is dropped.
std::vector<std::pair<std::string, ConfigItem>> parse_config(std::string_view text, const std::vector<std::string>& names) {
    std::vector<std::pair<std::string, ConfigItem>> out;
    std::size_t pos = 0;
    std::optional<ConfigItem> item;
    std::optional<double> bottom, top, step;
    auto rest = [](std::string_view line, std::string_view key) { return std::string(utf8::trim(line.substr(key.size()))); };
    for (auto raw : lines_of(text)) {
        const auto line = utf8::trim(raw);
        if (starts(line, "Label:")) {
            item = ConfigItem{};
            // More blocks than names leaves the extra ones with an empty name.
            item->name = pos < names.size() ? names[pos] : "";
            item->label = rest(line, "Label:");
            bottom = top = step = std::nullopt;
            continue;
        }
        if (!item) {
            // A setting the camera lacks prints this message instead of a block; its name is
            // skipped so that the following blocks keep the right ones.
            if (line.find("not found in configuration tree") != std::string_view::npos) ++pos;
            continue;
        }
        if (starts(line, "Current:")) item->current = rest(line, "Current:");
        else if (starts(line, "Choice:")) {
            auto r = rest(line, "Choice:");
            // Cuts off the index in front: "Choice: 0 TFT + PC" gives "TFT + PC".
            auto sp = r.find(' ');
            item->choices.push_back(sp == std::string::npos ? r : std::string(utf8::trim(std::string_view(r).substr(sp + 1))));
        } else if (starts(line, "Readonly:")) item->readonly = rest(line, "Readonly:") == "1";
        else if (starts(line, "Bottom:")) bottom = number(rest(line, "Bottom:"));
        else if (starts(line, "Top:")) top = number(rest(line, "Top:"));
        else if (starts(line, "Step:")) step = number(rest(line, "Step:"));
        else if (line == "END") {
            // A range is spelled out as choices: bottom -5, top 5 and step 0.5 make n = 20 and 21
            // entries, "-5", "-4.5" up to "5". The step must be positive to divide by, and a range
            // of more than 2000 steps is left without choices.
            if (bottom && top && step && item->choices.empty() && *step > 0 && *bottom <= *top && (*top - *bottom) / *step <= 2000) {
                const auto n = static_cast<long long>(std::round((*top - *bottom) / *step));
                // Computed from the bottom each time, so rounding errors don't add up along the
                // range.
                for (long long i = 0; i <= n; ++i) item->choices.push_back(fmt_num(*bottom + static_cast<double>(i) * *step));
                // Brought into the same form as the choices, so that "0.50" is found among them as
                // "0.5".
                if (auto c = number(item->current)) item->current = fmt_num(*c);
            }
            out.emplace_back(item->name, std::move(*item));
            item.reset();
            ++pos;
        }
    }
    return out;
}

}  // namespace hvcore::tether
