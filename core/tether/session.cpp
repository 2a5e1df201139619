/*
 * Runs one tethered shooting session at a time, either as a gphoto2 child that stays up and
 * reports new shots ("event") or as a thread that lists the camera's files and fetches those it
 * has not seen ("poll"). Both pass their output lines through note_line, which records errors and,
 * for a "Saving file as" line, starts a thread that moves the finished file from the temporary
 * folder to the capture folder. start() ends the old session before beginning another, and
 * status() both reports and settles a listener that has died. Locks nest in one order: session,
 * then stats, then preferences.
 */
#include "core/tether/session.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "core/base/log.hpp"
#include "core/base/proc.hpp"
#include "core/base/utf8.hpp"
#include "core/library/fsops.hpp"
#include "core/tether/detect.hpp"
#include "core/tether/live.hpp"
#include "core/tether/runner.hpp"
#include "core/tether/usb.hpp"

namespace hvcore::tether {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* const kNotWritten = "카메라에서 사진을 받았지만 파일이 만들어지지 않았어요: ";

Waiter Waiter::real() {
    Waiter w;
    w.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    return w;
}

// Takes the lock itself, so the caller must not hold it. files and saved_at match by index and are
// trimmed together, while saved keeps the full count: after 23 files it is 23 and the lists hold
// the 4th to the 23rd.
void Stats::add_file(const std::string& path) {
    std::lock_guard lk(mu);
    files.push_back(path);
    // A system clock set before 1970 gives a negative count, stored as 0 so that it does not wrap
    // to a huge unsigned value.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    saved_at.push_back(ms > 0 ? static_cast<std::uint64_t>(ms) : 0);
    ++saved;
    while (files.size() > 20) {
        files.erase(files.begin());
        saved_at.erase(saved_at.begin());
    }
}

// Keeps the newest 200 lines: the 201st pushes out the first.
void push_log(SessionLog& log, std::string line) {
    std::lock_guard lk(log.mu);
    log.lines.push_back(std::move(line));
    while (log.lines.size() > 200) log.lines.pop_front();
}

// A file counts as written when two looks in a row, 250 ms apart, find the same size above zero.
// Sizes 0, 4 MB, 9 MB, 9 MB return at the fourth look. A file that stays empty or never appears
// runs to the limit and gives none.
std::optional<std::uint64_t> wait_for_file(const std::string& path, int limit_s, const Waiter& w) {
    const auto until = w.now() + std::chrono::seconds(limit_s);
    std::optional<std::uint64_t> before;
    while (w.now() < until) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            const auto size = static_cast<std::uint64_t>(st.st_size);
            if (before && *before == size && size > 0) return size;
            before = size;
        } else {
            // A file that vanishes loses its remembered size, so one made again under that name
            // must also be seen twice.
            before.reset();
        }
        w.sleep(250ms);
    }
    return std::nullopt;
}

// "/a//" becomes "/a"; a lone "/" stays, since stripping it would leave an empty path.
std::string bare_folder(const std::string& folder) {
    std::string f = folder;
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    return f;
}

// The template's own "%" codes stay live for gphoto2 to fill in, unlike the folder's.
// "/Shoots/50%" with "%f.%C" gives "/Shoots/50%%/.halvane/tether-tmp/%f.%C".
std::string tmp_pattern(const std::string& folder, const std::string& name_template) {
    std::string escaped;
    // gphoto2 reads the whole --filename as its codes: a "%" of the folder's own is doubled.
    for (char c : tmp_dir(bare_folder(folder))) {
        escaped += c;
        if (c == '%') escaped += '%';
    }
    return escaped + "/" + name_template;
}

// Waits for the file to settle first, because moving it while gphoto2 still writes could deliver
// half a photo. Both failures return the same sentence with the temporary path; the move's own
// reason goes only to the log.
Result<std::string> settle_and_move(const std::string& saved, const std::string& dest, int limit_s, const Waiter& w) {
    if (!wait_for_file(saved, limit_s, w)) {
        log_line("tether error: file not written: " + saved);
        return Error(kNotWritten + saved, ErrorKind::user);
    }
    const fs::path name = fs::path(saved).filename();
    const auto stem = name.stem().string(), ext = name.extension().string();
    const auto dir = bare_folder(dest);
    // The candidate for n = 0 is the file's own name; later ones put the number before the
    // extension, so IMG_0042.JPG with n = 2 is tried as IMG_0042-2.JPG.
    library::fsops::Target target{[&](std::uint32_t n) {
                                      return n == 0 ? dir + "/" + name.string() : fmt::format("{}/{}-{}{}", dir, stem, n, ext);
                                  },
                                  library::fsops::name_taken, true};
    auto moved = library::fsops::move_to_free_name(saved, target);
    if (!moved) {
        log_err("file", moved.error().text());
        return Error(kNotWritten + saved, ErrorKind::user);
    }
    // Zeroed first, so a failed stat logs 0 bytes instead of garbage.
    struct stat st {};
    ::stat(moved->c_str(), &st);
    log_line(fmt::format("tether file saved: {} ({} bytes)", *moved, static_cast<long long>(st.st_size)));
    return *moved;
}

// Sorts one line of gphoto2 output and updates the stats under their lock. The first matching test
// wins, so a line that reports a saved file is never also taken for an error.
void note_line(std::string_view raw, const std::shared_ptr<Stats>& stats) {
    const std::string line(utf8::trim(raw));
    if (line.empty()) return;
    std::lock_guard lk(stats->mu);
    // Read and cleared in one step: the flag covers only the next line with text in it. Blank
    // lines return above and leave it set.
    const bool after_banner = std::exchange(stats->after_banner, false);
    if (line.starts_with("New file is in location") || line.starts_with("Found new file")) {
        log_line("tether event: " + line);
        return;
    }
    if (line.starts_with("Saving file as ")) {
        // Counted when gphoto2 announces the file, before the move is known to work; status()
        // takes a count of zero as a sign that the listener never delivered.
        ++stats->events;
        std::string name(utf8::trim(std::string_view(line).substr(15)));
        log_line("tether event: new shot, saving " + name);
        // Settling can take 30 s, and waiting here would hold the stats lock and stall the pipe
        // reader. The thread owns a share of the stats it began with, so a file that lands after a
        // restart is credited to its own session and not the new one.
        std::thread([stats, name, dest = stats->dest] {
            auto moved = settle_and_move(name, dest, 30);
            if (moved) stats->add_file(*moved);
            else {
                std::lock_guard lk2(stats->mu);
                stats->error = moved.error().message;
            }
        }).detach();
        return;
    }
    if (line.starts_with("UNKNOWN")) return;
    if (line == "*** Error ***") {
        log_line("tether error: " + line);
        stats->after_banner = true;
        return;
    }
    // Coded "*** Error (...)" lines are the weak ones. Other error lines replace what is stored,
    // so the latest of them is what the user sees.
    const bool marker = line.find("*** Error") != std::string::npos;
    if (after_banner || marker || line.starts_with("ERROR") || line.find("Could not") != std::string::npos) {
        log_line("tether error: " + line);
        // The line after the banner names the failure; the coded line after it only fills an
        // empty error, so an unplugged camera reads "PTP No Device", not the code.
        if (after_banner || !marker || stats->error.empty()) stats->error = line;
        return;
    }
    // These phrases are kept out of the app log only; the callers still add the line to the
    // session log.
    for (const char* skip : {"debug", "gphoto-devel", "quoting", "as follows", "--filename"})
        if (line.find(skip) != std::string::npos) return;
    log_line("tether gphoto2: " + line);
}

// True when listing files would be no cure: the child was killed, the interface is held, the
// camera is gone or storage is full. An empty error counts too, as it gives no ground for changing
// method. The phrases must be lower case because the text is lowered first.
bool serious_failure(const std::string& error, int signal) {
    if (signal != 0 || error.empty() || is_claim_error(error)) return true;
    const auto lower = utf8::lower(error);
    for (const char* p : {"no camera", "could not detect", "ptp no device", "could not find the requested device", "store full", "ran full"})
        if (lower.find(p) != std::string::npos) return true;
    return false;
}

// A "There ..." line sets the folder for the "#" lines that follow. After "There are 2 files in
// folder '/store/DCIM'.", the line "#12 IMG_0042.JPG rd 6144 KB" yields folder "/store/DCIM", name
// "IMG_0042.JPG" and number 12. Lines that do not fit are skipped without an error.
std::vector<CameraFile> parse_list_files(std::string_view text) {
    std::vector<CameraFile> out;
    std::string folder;
    for (auto line : lines_of(text)) {
        if (line.size() >= 6 && line.starts_with("There ")) {
            // First and last quote, so a folder name with an apostrophe inside survives; b > a
            // rejects a line with just one quote.
            auto a = line.find('\''), b = line.rfind('\'');
            if (a != std::string_view::npos && b > a) folder = std::string(line.substr(a + 1, b - a - 1));
            continue;
        }
        if (!line.starts_with("#")) continue;
        std::vector<std::string> tokens;
        std::string cur;
        for (char c : line.substr(1)) {
            if (c == ' ' || c == '\t') {
                if (!cur.empty()) tokens.push_back(std::move(cur));
                cur.clear();
            } else cur += c;
        }
        if (!cur.empty()) tokens.push_back(cur);
        if (tokens.size() < 2) continue;
        std::string num = tokens[0];
        if (!num.empty() && num[0] == '+') num.erase(0, 1);
        // Ten digits at most keeps std::stoull from throwing on overflow. Ten digits can still
        // pass 32 bits, as 9999999999 does, hence the second check below.
        if (num.empty() || num.size() > 10 || !std::all_of(num.begin(), num.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        const auto v = std::stoull(num);
        if (v > 0xFFFFFFFFull) continue;
        out.push_back({folder, tokens[1], static_cast<std::uint32_t>(v)});
    }
    return out;
}

namespace {

// The event listener: one gphoto2 child and a reader thread per pipe.
struct Listener {
    proc::Piped child;
    std::vector<std::thread> readers;
    explicit Listener(proc::Piped c) : child(std::move(c)) {}
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    // The order matters: the readers block until the pipes close, so joining them before the child
    // is told to end could wait for as long as it runs.
    ~Listener() {
        // SIGTERM lets gphoto2 close its PTP session; the readers end at the pipes' end.
        child.terminate(2000ms);
        for (auto& t : readers)
            if (t.joinable()) t.join();
    }
};

// mu guards the fields, which start() fills in only once the new session is under way. log and
// stats are shared pointers because reader, poll and move threads keep using theirs after the
// session has moved on.
struct Session {
    std::mutex mu;
    std::string folder;
    std::unique_ptr<Listener> listener;
    std::optional<Clock::time_point> started;
    std::string mode = "event";
    std::shared_ptr<SessionLog> log = std::make_shared<SessionLog>();
    std::shared_ptr<Stats> stats = std::make_shared<Stats>();
    // Null unless a poll session was started; status() uses that to tell whether poll_alive has
    // any say.
    std::shared_ptr<std::atomic<bool>> poll_run;
    std::shared_ptr<std::atomic<bool>> poll_alive = std::make_shared<std::atomic<bool>>(false);
};
// Never deleted, so process exit does not run the listener's destructor; the child is ended
// through stop().
Session& session() {
    static Session& s = *new Session;
    return s;
}

// Choices that outlast a session. auto_poll is never set back, so once "auto" has fallen back to
// list compare it stays there until the process ends. start_problem survives stop() and is cleared
// by the next start that succeeds.
struct Prefs {
    std::mutex mu;
    std::string mode_pref = "auto";
    bool auto_poll = false;
    Json start_problem = nullptr;
    std::pair<std::string, std::uint32_t> naming{"%f.%C", 1};
};
Prefs& prefs() {
    static Prefs& p = *new Prefs;
    return p;
}

// Runs on a reader thread until the pipe ends. The line is noted before it is moved into the log,
// since it is empty or unspecified afterwards. stop_locked joins this thread with the session lock
// held, so nothing called from here may take that lock.
void read_lines(Fd fd, std::shared_ptr<Stats> stats, std::shared_ptr<SessionLog> log) {
    for_each_line(std::move(fd), [&](std::string line) {
        note_line(line, stats);
        push_log(*log, std::move(line));
    });
}

void announce(const std::string& line, const std::shared_ptr<Stats>& stats, SessionLog& log) {
    note_line(line, stats);
    push_log(log, line);
}

// Sleeps in steps of 100 ms so that a stop is noticed quickly: 20 steps is a 2 s wait, given up
// within about 0.1 s of run being cleared.
bool wait_steps(int steps, const std::atomic<bool>& run) {
    for (int i = 0; i < steps; ++i) {
        if (!run) return false;
        std::this_thread::sleep_for(100ms);
    }
    return run;
}

// The first listing that works only records what is already on the camera; later listings fetch
// whatever is not in that set. Everything is passed in by value or shared pointer, so the loop can
// outlive its session.
void poll_loop(std::string folder, std::string name_template, std::uint32_t next, std::shared_ptr<std::atomic<bool>> run,
               std::shared_ptr<SessionLog> log, std::shared_ptr<Stats> stats) {
    announce("Watching the camera's file list for new shots (list compare)", stats, *log);
    // Empty optional means no listing yet, which differs from an empty set: with an empty card the
    // first photo taken must count as new.
    std::optional<std::set<std::pair<std::string, std::string>>> seen;
    std::uint32_t fails = 0;
    std::string last_list_error;
    while (*run) {
        auto r = output_timeout(gp().arg("--list-files"), 60);
        // Raised before the result is judged, so the first failure already reads 1; a listing that
        // works sets it back to 0.
        ++fails;
        int wait = 20;
        if (!r || r->exit_code != 0) {
            const std::string text = r ? text_of(r->out) + text_of(r->err) : r.error().message;
            auto [code, message] = classify_error(text);
            if (code == "busy") {
                message = busy_message(Roots{}).first;
                release_ptp();
            }
            std::string last;
            for (auto l : lines_of(text))
                if (!utf8::trim(l).empty()) last = std::string(utf8::trim(l));
            const auto entry = "ERROR list-files: " + last;
            // The same error in a row is announced once. A good listing clears the memory, so a
            // later recurrence is logged again.
            if (entry != last_list_error) {
                announce(entry, stats, *log);
                last_list_error = entry;
            }
            {
                // Must come after the announcement: note_line stores the raw "ERROR list-files"
                // text as the error, and this replaces it with the readable sentence.
                std::lock_guard lk(stats->mu);
                stats->error = message;
            }
            // One or two failures may be a passing hitch. From the third in a row, if this one
            // says the camera is missing, the loop ends and status() shows the session as not
            // running.
            if (code == "nocamera" && fails >= 3) {
                log_line("tether: camera gone — list compare stopped");
                std::lock_guard lk(stats->mu);
                stats->exit = "카메라 연결이 끊겼어요. 다시 연결하면 자동으로 이어서 받아요.";
                break;
            }
            // Backs off with each failure: 40 steps (4 s), then 80 (8 s), then 160 cut to 150 (15
            // s) from the third on.
            wait = std::min(20 * (1 << std::min<std::uint32_t>(fails, 3)), 150);
        } else {
            const auto entries = parse_list_files(text_of(r->out));
            fails = 0;
            last_list_error.clear();
            if (!seen) {
                seen.emplace();
                for (const auto& e : entries) seen->emplace(e.folder, e.name);
                announce(fmt::format("{} files on the camera now; waiting for new ones", entries.size()), stats, *log);
                continue;
            }
            for (const auto& e : entries) {
                // run is checked for each file, so a stop in the middle of a batch starts no
                // further download.
                if (seen->count({e.folder, e.name}) || !*run) continue;
                announce(fmt::format("Found new file {}/{} on the camera", e.folder, e.name), stats, *log);
                // --get-file counts within --folder, while the listing counts across folders:
                // the file is asked for by its place among its own folder's files.
                std::uint32_t within = 0;
                // If folder A lists three files and B two, the second file of B is fifth in the
                // listing but gives within = 2.
                for (const auto& o : entries) {
                    if (o.folder != e.folder) continue;
                    ++within;
                    if (o.name == e.name) break;
                }
                auto cmd = gp_in(folder);
                cmd.arg("--folder").arg(e.folder).arg("--get-file").arg(std::to_string(within)).arg("--force-overwrite");
                cmd.arg("--filenumber").arg(std::to_string(next)).arg("--filename").arg(tmp_pattern(folder, name_template));
                auto got = output_timeout(cmd, 120);
                if (!got) {
                    announce(fmt::format("ERROR get-file {}: {}", e.name, got.error().message), stats, *log);
                    continue;
                }
                // Announcing the output is what delivers the photo: its "Saving file as" line
                // makes note_line start the move to the capture folder.
                for (const auto* stream : {&got->out, &got->err}) {
                    const auto text = text_of(*stream);
                    for (auto l : lines_of(text)) announce(std::string(l), stats, *log);
                }
                // A failed download stays out of the set and uses up no number, so the next
                // listing tries it again with the same one.
                if (got->exit_code == 0) {
                    seen->emplace(e.folder, e.name);
                    ++next;
                }
            }
        }
        if (!wait_steps(wait, *run)) break;
    }
}

// The caller holds s.mu. Resetting the listener ends the child and joins its readers, while the
// poll thread is detached and gets at most 50 × 100 ms = 5 s to finish. Folder, mode, log and
// stats are left, so status() can still show the last session.
void stop_locked(Session& s) {
    s.listener.reset();
    if (s.poll_run) {
        *s.poll_run = false;
        for (int i = 0; i < 50 && *s.poll_alive; ++i) std::this_thread::sleep_for(100ms);
        s.poll_run.reset();
    }
    s.started.reset();
}

// Creates the folder and opens a real file in it, so a read-only place is reported before the
// camera is touched. The process id in the name keeps two running copies from sharing a probe.
Status check_folder(const std::string& folder) {
    auto fail = [&](const std::string& why) -> Error {
        const auto msg = fmt::format("캡처 폴더에 쓸 수 없어요: {} ({})", folder, why);
        log_err("folder", msg);
        return Error(msg, ErrorKind::user);
    };
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(Error::os(ec.value()).message);
    const auto probe = fmt::format("{}/.halvane-write-test-{}", bare_folder(folder), ::getpid());
    {
        // The inner scope closes the file before it is removed. A stream is not bound to set
        // errno, so a zero is reported as a permission error.
        std::ofstream f(probe);
        if (!f) return fail(Error::os(errno ? errno : EACCES).message);
    }
    // The result is not looked at: the next call overwrites ec.
    fs::remove(probe, ec);
    fs::create_directories(tmp_dir(bare_folder(folder)), ec);
    if (ec) return fail(Error::os(ec.value()).message);
    return {};
}

}  // namespace

// Copies both under one lock, so the template and its start number belong to the same set_naming
// call.
std::pair<std::string, std::uint32_t> naming_args() {
    auto& p = prefs();
    std::lock_guard lk(p.mu);
    return p.naming;
}

// Slashes and ".." are refused so the name cannot lead out of the capture folder. The limit is in
// bytes: 40 Hangul syllables take 120 and are refused. A template without "%C" gets it added, so
// "shoot-%n" is stored as "shoot-%n.%C". A running session keeps the naming it started with.
Status set_naming(const std::string& name_template, std::uint32_t start) {
    const bool bad = name_template.empty() || name_template.size() > 119 || name_template.find('/') != std::string::npos ||
                     name_template.find("..") != std::string::npos ||
                     std::any_of(name_template.begin(), name_template.end(), [](char c) {
                         // std::isalnum is undefined for negative values, which bytes of non-ASCII
                         // text are where char is signed.
                         const auto u = static_cast<unsigned char>(c);
                         if (u >= 0x80) return false;
                         return !(std::isalnum(u) || std::string_view(" _-.%+()").find(c) != std::string_view::npos);
                     });
    if (bad) return Error("bad file name template", ErrorKind::invalid);
    auto t = name_template;
    if (t.find("%C") == std::string::npos) t += ".%C";
    auto& p = prefs();
    std::lock_guard lk(p.mu);
    p.naming = {t, start};
    return {};
}

// Only stores the choice; a running session goes on as it is, and the next start() reads it.
Result<Json> set_mode(const std::string& mode) {
    if (mode != "event" && mode != "auto" && mode != "poll") return Error("bad tether mode", ErrorKind::invalid);
    {
        auto& p = prefs();
        std::lock_guard lk(p.mu);
        p.mode_pref = mode;
    }
    log_line("tether: new-shot detection set to " + mode);
    return Json{{"ok", true}};
}

Json stop() {
    auto& s = session();
    std::lock_guard lk(s.mu);
    stop_locked(s);
    return Json{{"ok", true}};
}

// Stops the old session first, because two gphoto2 processes cannot hold the camera together. The
// session lock is not held during the tries, so status() can answer meanwhile. A failed start
// leaves no session running.
Result<Json> start(const std::string& folder, const std::string& requested_template) {
    (void)stop();
    release_ptp();
    HV_TRY_VOID(check_folder(folder));
    std::string name_template = requested_template;
    std::uint32_t number = 1;
    // This exact template means "use the stored naming"; another one is taken as given and
    // numbered from 1.
    if (requested_template == "%f.%C") std::tie(name_template, number) = naming_args();
    std::string mode;
    {
        auto& p = prefs();
        std::lock_guard lk(p.mu);
        mode = p.mode_pref == "poll" || (p.mode_pref == "auto" && p.auto_poll) ? "poll" : "event";
    }
    const auto pattern = tmp_pattern(folder, name_template);
    log_line(fmt::format("tether: start ({}) → {}/{}", mode, bare_folder(folder), name_template));
    auto log = std::make_shared<SessionLog>();
    auto stats = std::make_shared<Stats>();
    stats->dest = bare_folder(folder);

    std::unique_ptr<Listener> listener;
    std::shared_ptr<std::atomic<bool>> run, alive;
    if (mode == "event") {
        // Waits before each of the five tries, 6.9 s in total, giving whatever holds the camera
        // time to let go.
        const int sleeps[] = {0, 400, 1000, 2000, 3500};
        for (int n = 1; n <= 5; ++n) {
            std::this_thread::sleep_for(std::chrono::milliseconds(sleeps[n - 1]));
            {
                // The tries share one stats object; an old claim error left here would make a
                // different failure look like another claim failure.
                std::lock_guard lk(stats->mu);
                stats->error.clear();
            }
            release_ptp();
            auto cmd = gp_in(folder);
            cmd.arg("--capture-tethered").arg("--keep").arg("--force-overwrite").arg("--filenumber").arg(std::to_string(number));
            cmd.arg("--filename").arg(pattern);
            auto child = spawn_piped(cmd);
            if (!child) return spawn_error(child.error());
            child->in.reset();
            auto l = std::make_unique<Listener>(std::move(*child));
            // The readers start before the wait below, since the error text that decides on a
            // retry comes through them.
            l->readers.emplace_back(read_lines, std::move(l->child.out), stats, log);
            l->readers.emplace_back(read_lines, std::move(l->child.err), stats, log);
            const auto t0 = Clock::now();
            bool claimed = false;
            // A child that cannot claim the camera exits soon, so one still running after 4 s is
            // taken to have it. A good start in event mode therefore takes at least 4 s.
            while (l->child.running()) {
                if (Clock::now() - t0 > 4s) {
                    claimed = true;
                    break;
                }
                std::this_thread::sleep_for(100ms);
            }
            if (claimed) {
                if (n > 1) log_line(fmt::format("tether: USB claim succeeded on try {}", n));
                listener = std::move(l);
                break;
            }
            // Gives the readers a moment to pass on the child's last lines before the error is
            // read.
            std::this_thread::sleep_for(150ms);
            std::string error;
            {
                std::lock_guard lk(stats->mu);
                error = stats->error;
            }
            // Ended for some other reason, where a retry is no use. The dead listener is kept and
            // start() succeeds; the next status() finds it stopped, sets the exit message and
            // decides on a fallback.
            if (!is_claim_error(error)) {
                listener = std::move(l);
                break;
            }
            // The failed listener is destroyed at the end of this round, so its readers are joined
            // before the next child starts.
            log_line(fmt::format("tether: USB claim failed (try {}/5), retrying after releasing the camera", n));
        }
        if (!listener) {
            auto [message, apps] = busy_message(Roots{});
            log_line("tether: giving up — " + message);
            auto& p = prefs();
            std::lock_guard lk(p.mu);
            p.start_problem = Json{{"apps", apps}, {"code", "busy"}, {"msg", message}};
            return Error(message, ErrorKind::user);
        }
    } else {
        run = std::make_shared<std::atomic<bool>>(true);
        alive = std::make_shared<std::atomic<bool>>(true);
        // alive is cleared however the loop ends, which is how status() learns that the camera
        // went away.
        std::thread([folder, name_template, number, run, alive, log, stats] {
            poll_loop(folder, name_template, number, run, log, stats);
            *alive = false;
        }).detach();
    }
    auto& s = session();
    std::lock_guard lk(s.mu);
    s.listener = std::move(listener);
    s.poll_run = run;
    if (alive) s.poll_alive = alive;
    {
        auto& p = prefs();
        std::lock_guard lk2(p.mu);
        p.start_problem = nullptr;
    }
    s.folder = folder;
    s.mode = mode;
    s.started = Clock::now();
    s.log = log;
    s.stats = stats;
    return Json{{"mode", mode}, {"ok", true}};
}

// More than a read: the first call after the listener died logs why, sets the exit message and may
// change the mode for later. Dropping the listener makes that happen once.
Json status() {
    auto& s = session();
    std::lock_guard lk(s.mu);
    bool running = false;
    if (s.listener) {
        if (s.listener->child.running()) running = true;
        else {
            const auto secs = s.started ? std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - *s.started).count() : 0;
            std::uint32_t events;
            std::string error;
            {
                std::lock_guard l2(s.stats->mu);
                events = s.stats->events;
                error = s.stats->error;
            }
            const int sig = s.listener->child.exit_signal();
            const auto how = sig ? fmt::format("signal {}", sig) : fmt::format("exit status {}", s.listener->child.exit_code());
            log_line(fmt::format("tether: gphoto2 listener stopped ({}) after {} s{}", how, secs, error.empty() ? "" : ": " + error));
            {
                auto& p = prefs();
                std::lock_guard l3(p.mu);
                // Falls back only in "auto", when the listener died within 30 s without a shot and
                // the cause is not serious. It takes effect at the next start(); nothing is
                // restarted here. The same death after 45 s changes nothing.
                if (s.mode == "event" && secs < 30 && !serious_failure(error, sig) && events == 0 && p.mode_pref == "auto") {
                    p.auto_poll = true;
                    log_line("tether: event listener failed — switching to list compare for this run");
                }
            }
            const std::string fallback = "카메라 대기가 멈췄어요. 다시 연결하는 중…";
            std::string exit = error.empty() ? fallback : is_claim_error(error) ? busy_message(Roots{}).first : classify_error(error).msg;
            if (exit.empty()) exit = fallback;
            {
                std::lock_guard l2(s.stats->mu);
                s.stats->exit = exit;
            }
            s.listener.reset();
        }
    }
    if (s.poll_run) running = *s.poll_alive;
    Json log = Json::array();
    {
        std::lock_guard l2(s.log->mu);
        // Last 20 lines: with 35 stored it starts at index 15. The test keeps the unsigned
        // subtraction from wrapping when there are fewer.
        const auto from = s.log->lines.size() > 20 ? s.log->lines.size() - 20 : 0;
        for (auto i = from; i < s.log->lines.size(); ++i) log.push_back(s.log->lines[i]);
    }
    std::lock_guard l2(s.stats->mu);
    auto& p = prefs();
    std::lock_guard l3(p.mu);
    return Json{{"error", s.stats->error}, {"events", s.stats->events}, {"exit", s.stats->exit},   {"files", s.stats->files},
                {"folder", s.folder},      {"log", log},                {"mode", s.mode},          {"pref", p.mode_pref},
                {"problem", p.start_problem}, {"running", running},    {"saved", s.stats->saved}, {"savedAt", s.stats->saved_at}};
}

// Takes one photo from the computer. The camera serves one process at a time, so the session and
// live view are stopped for it, and whether they were running has to be read before that.
Result<Json> capture(const std::string& folder) {
    const bool was_running = status().value("running", false);
    (void)stop();
    const bool was_live = live_stop();
    release_ptp();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Error::os(ec.value(), folder);
    auto [name_template, number] = naming_args();
    auto cmd = gp_in(folder);
    cmd.arg("--capture-image-and-download").arg("--keep").arg("--force-overwrite").arg("--filenumber").arg(std::to_string(number));
    cmd.arg("--filename").arg(tmp_pattern(folder, name_template));
    // A camera that never answers must not hold the shutter button for good.
    auto r = output_timeout(cmd, 120);
    // Restarted before the result is examined, so a failed or timed-out shot also brings back what
    // was running. Live view comes first: if it was on, the session is not restarted. The session
    // resumes in the folder given here with the stored naming.
    if (was_live) (void)live_start();
    else if (was_running) (void)start(folder, "%f.%C");
    if (!r) return r.error();
    const auto out = text_of(r->out);
    const auto text = out + text_of(r->err);
    if (r->exit_code != 0) {
        log_err("capture", text);
        if (text.find("does not support generic capture") != std::string::npos || text.find("Unsupported operation") != std::string::npos)
            return Error("이 카메라는 지금 연결 모드에서 PC로 셔터를 누를 수 없어요. 카메라 셔터를 누르면 사진이 바로 들어와요 (테더링이 켜져 있어야 해요).", ErrorKind::user);
        return Error(classify_error(text).msg, ErrorKind::user);
    }
    for (auto l : lines_of(text))
        if (utf8::trim(l).starts_with("New file is in location")) log_line("tether capture: " + std::string(utf8::trim(l)));
    // This output does not pass through note_line, so the files are moved here, in turn and with
    // up to 15 s each to settle, and are not counted in the session's stats. The first that fails
    // ends the call with its error.
    for (auto l : lines_of(out)) {
        if (!l.starts_with("Saving file as ")) continue;
        HV_TRY(auto moved, settle_and_move(std::string(utf8::trim(l.substr(15))), folder, 15));
        (void)moved;
    }
    return Json{{"log", text}, {"ok", true}};
}

namespace {
// Ties tethering to the application's service list. Starting does nothing, as a session begins
// only on request; stopping ends the session and live view without using the deadline.
class Tether final : public Service {
public:
    std::string_view name() const override { return "tether"; }
    Status start() override { return {}; }
    Status stop(Deadline) override {
        (void)tether::stop();
        (void)live_end();
        return {};
    }
};
}  // namespace

Service& service() {
    static Tether t;
    return t;
}

}  // namespace hvcore::tether
