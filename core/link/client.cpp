// The phone-link client: finds hvlink, joins the login item over its socket or runs its own
// child, reads the service's events into the link record and writes the page's commands.
#include "core/link/client.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/base/fsx.hpp"
#include "core/base/log.hpp"
#include "core/base/paths.hpp"
#include "core/base/poll.hpp"
#include "core/base/storage.hpp"
#include "core/base/utf8.hpp"
#include "core/link/link.hpp"
#include "core/update/signature.hpp"

namespace hvcore::link {

namespace {

using namespace std::chrono_literals;

// Keeps one connection to the helper for the whole process, either the login item's socket or a
// child started here, both behind the record's writer. Commands that need it take the link lock,
// call ensure() and then send() one JSON line. ensure() probes the socket and ends in
// attach_socket(), take_over() or start_child(), which lead to attach(). That starts a detached
// reader, which takes the same lock for each line, updates the record and wakes the long polls. A
// generation number ties each reader to its connection, so one left from an earlier connection
// stops without changing the record.
constexpr const char* kUnit = "com.mirelle.halvane.link-agent.service";

// The link lock and what it guards, for the whole process.
struct Shared {
    // Guards link and the writes through its writer, so the lines of two commands cannot mix. It
    // is not recursive: functions that take a Link& expect the caller to hold it and must not call
    // those that lock it.
    std::mutex mu;
    Link link;
    std::condition_variable arrived;
};

Shared& shared() {
    // Allocated once and not freed, so that detached threads can still use the lock and the record
    // while the process exits.
    static Shared& s = *new Shared;
    return s;
}

// Long polls parked without a thread; answered after the link lock is released.
poll::Waiters& waiters() {
    // Not freed either, since a reader thread may still call notify() during exit.
    static poll::Waiters& w = *new poll::Waiters;
    return w;
}

Error user_error(std::string text) { return Error(std::move(text), ErrorKind::user); }

std::string os_text(int err) { return Error::os(err).text(); }

// Serves both transports with one write(): the login item's socket and the input pipe of a child.
class FdWriter final : public Writer {
public:
    explicit FdWriter(Fd fd) : fd_(std::move(fd)) {}
    Status write(std::string_view line) override {
        std::size_t put = 0;
        // The kernel may take only part of a line, so the loop goes on from `put` until all of it
        // is out.
        while (put < line.size()) {
            // MSG_NOSIGNAL turns a peer that has gone into an EPIPE error instead of a signal that
            // would end the app.
            const ssize_t n = ::send(fd_.get(), line.data() + put, line.size() - put, MSG_NOSIGNAL);
            // A child's input is a pipe, on which send() fails with ENOTSOCK, so write() does the
            // work there. write() has no flag against SIGPIPE, hence the ignore_sigpipe() call in
            // ensure().
            if (n < 0 && errno == ENOTSOCK) {
                const ssize_t w = ::write(fd_.get(), line.data() + put, line.size() - put);
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) return Error::os(errno);
                put += static_cast<std::size_t>(w);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Error::os(errno);
            put += static_cast<std::size_t>(n);
        }
        return {};
    }

private:
    Fd fd_;
};

// The service's output, line by line, into the record; at its end the connection is lost.
void read_events(Fd fd, std::string buf, std::uint64_t gen) {
    auto& s = shared();
    // Handles one line. False means that a newer connection has replaced this one and the reader
    // must end without touching the record.
    auto one = [&](std::string_view raw) -> bool {
        const std::string line(utf8::trim(raw));
        if (line.empty()) return true;
        bool arrived = false;
        {
            std::lock_guard lk(s.mu);
            Link& l = s.link;
            // Tested under the same lock as the update, so attach() cannot switch connections
            // between the two.
            if (l.generation != gen) return false;
            // The sum of both counters is what has_news() compares, so a change in it is what
            // counts as an arrival.
            const auto before = l.files + l.edits;
            auto ev = parse_json(utf8::lossy(line));
            if (ev) on_event(l, *ev);
            else push_log(l, "? " + utf8::lossy(line));
            arrived = l.files + l.edits != before;
        }
        // The test of a parked poll takes the link lock itself, so the wake-up comes after the
        // block above has released it.
        if (arrived) {
            s.arrived.notify_all();
            waiters().notify();
        }
        return true;
    };
    char chunk[8192];
    for (;;) {
        // Runs before the first read(), because agent_who() may already have read whole events.
        // With `{"ev":"who"}\n{"ev` in the buffer, the first line is handled and the four
        // characters after it wait for the rest.
        for (std::size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
            if (!one(std::string_view(buf).substr(0, nl))) return;
            buf.erase(0, nl + 1);
        }
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buf.append(chunk, static_cast<std::size_t>(n));
    }
    // The stream may end without a newline; what is left counts as a last line, and an empty rest
    // is skipped.
    if (!one(buf)) return;
    std::lock_guard lk(s.mu);
    // Checked again because the lock was free since the last line: the end of an old stream must
    // not mark a newer connection as lost.
    if (s.link.generation == gen) lost(s.link);
}

// The child's standard error goes to the app log.
void read_errors(Fd fd) {
    std::string buf;
    char chunk[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buf.append(chunk, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
            log_line("hvlink: " + utf8::lossy(std::string_view(buf).substr(0, nl)));
            buf.erase(0, nl + 1);
        }
    }
    if (!buf.empty()) log_line("hvlink: " + utf8::lossy(buf));
}

// Makes the given streams the record's connection; the caller holds the link lock. What the
// previous connection reported as error, identity or pending pairing is cleared, and the known
// peers count as offline until new events say otherwise.
void attach(Link& l, Fd reader, std::string already_read, std::unique_ptr<Writer> writer,
            std::optional<proc::Piped> child, bool background) {
    // Raised before anything else changes. If it goes from 3 to 4, a reader started with 3 returns
    // at its next line.
    const std::uint64_t gen = ++l.generation;
    l.writer = std::move(writer);
    // A previous child's handle goes with its streams; the process itself was ended or has ended.
    l.child = std::move(child);
    l.background = background;
    l.error.reset();
    l.me.reset();
    l.pair.reset();
    for (auto& p : l.peers)
        if (p.is_object()) p["online"] = false;
    // The thread may start while the caller still holds the link lock; its first line then simply
    // waits for it.
    std::thread([fd = std::move(reader), buf = std::move(already_read), gen]() mutable {
        pthread_setname_np(pthread_self(), "hvlink-events");
        read_events(std::move(fd), std::move(buf), gen);
    }).detach();
}

// Every failure gives back an empty descriptor, which callers test with ok(); the reason is not
// kept.
Fd connect_socket(const fs::path& path) {
    const std::string p = path.string();
    sockaddr_un addr{};
    // Keeps the copy below within sun_path, which has 108 bytes on Linux, with room for the
    // closing zero that the zeroed address supplies.
    if (p.size() > 103) return Fd();
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.ok()) return Fd();
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, p.data(), p.size());
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return Fd();
    return fd;
}

struct Who {
    // Unset when no "who" event came in time, empty when one came without a text in "exe".
    // take_over() treats a silent program and one that answered differently.
    std::optional<std::string> exe;
    std::string bytes;  // everything read, for the reader of this connection
};

// Splits the time because tv_usec must stay below one million: 1500 ms becomes 1 s and 500000 µs.
// Zero switches the timeout off.
void set_read_timeout(int fd, std::chrono::milliseconds t) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(t.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Asks the process behind the socket which program it runs.
Who agent_who(int fd) {
    Who w;
    const std::string line = "{\"cmd\":\"who\"}\n";
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return w;
    // Short reads let the loop look at its 1500 ms limit. A read begun just before the limit can
    // still add 250 ms.
    set_read_timeout(fd, 250ms);
    const auto start = Clock::now();
    char chunk[8192];
    while (Clock::now() - start < 1500ms) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n <= 0) break;
        w.bytes.append(chunk, static_cast<std::size_t>(n));
        // Starts over from the first byte after each read, since a line cut off last time may be
        // complete now. The tail without a newline is tried too; while it is incomplete it does
        // not parse and is ignored.
        std::size_t from = 0;
        bool found = false;
        while (from <= w.bytes.size() && !found) {
            auto nl = w.bytes.find('\n', from);
            if (nl == std::string::npos) nl = w.bytes.size();
            auto ev = parse_json(utf8::lossy(std::string_view(w.bytes).substr(from, nl - from)));
            // value() throws on anything but an object, so the type is tested first.
            if (ev && ev->is_object() && ev->value("ev", Json()) == "who") {
                const Json exe = ev->value("exe", Json());
                w.exe = exe.is_string() ? exe.get<std::string>() : std::string();
                found = true;
            }
            from = nl + 1;
        }
        if (found) break;
    }
    // The timeout belongs to the socket, so the duplicate made for the reader shares it. Left at
    // 250 ms, a quiet spell would fail read() with EAGAIN, which read_events() takes for the end
    // of the connection.
    set_read_timeout(fd, 0ms);
    return w;
}

Status attach_socket(Link& l, Fd sock, std::string already_read) {
    l.agent = "enabled";
    // Reader and writer each get a descriptor of their own, closed on exec so that programs
    // started later do not inherit it. If duplicating fails, attach() has not run and the old
    // connection stays in the record.
    Fd reader(::fcntl(sock.get(), F_DUPFD_CLOEXEC, 0));
    if (!reader.ok()) return Error::os(errno);
    attach(l, std::move(reader), std::move(already_read), std::make_unique<FdWriter>(std::move(sock)), std::nullopt, true);
    HV_TRY_VOID(send(l, Json{{"cmd", "peers"}}));
    // A new connection is always switched on first; enable(false) sends its own "off" after
    // ensure() has returned.
    return send(l, Json{{"cmd", "enable"}, {"on", true}});
}

std::string register_with(const fs::path& exe, const std::string& verb);

// Runs on its own thread because each register_with() call may take up to 60 s while the caller of
// this function holds the link lock. The lock is taken here only to store the result.
void start_registration(const fs::path& exe) {
    std::thread([exe] {
        // Linux allows 15 characters for a thread name, and this one uses them all.
        pthread_setname_np(pthread_self(), "hvlink-register");
        std::string text = register_with(exe, "status");
        // Registers only on these two exact answers; any other text, such as "unavailable", is
        // stored as it came.
        if (text == "notFound" || text == "notRegistered") text = register_with(exe, "on");
        std::lock_guard lk(shared().mu);
        shared().link.agent = text;
    }).detach();
}

Status start_child(Link& l, const fs::path& exe, const fs::path& dir) {
    // Must be set before the log line below, which dereferences it. The registration thread may
    // replace it later.
    l.agent = "notRegistered";
    Json p = prefs();
    // The marker makes registration run once, not at each start of a child. If saving it fails,
    // the next start finds no marker and registers again.
    if (!p.is_object() || p.value("agent", Json()) != "link-agent2") {
        p["agent"] = "link-agent2";
        (void)save_prefs(p);
        start_registration(exe);
    }
    push_log(l, fmt::format("login item not used ({}): the helper runs with the app", *l.agent));
    auto child = proc::Piped::start({exe.string(), "--state", dir.string()});
    if (!child) {
        // Code 0 means that the error carries no system error number, so its own text is shown
        // instead.
        const int code = child.error().code.value();
        l.error = fmt::format("폰 연결 도우미를 시작할 수 없어요: {}", code ? os_text(code) : child.error().text());
        return user_error(*l.error);
    }
    // The three streams are taken out before the handle itself moves into the record.
    Fd out = std::move(child->out);
    Fd err = std::move(child->err);
    Fd in = std::move(child->in);
    attach(l, std::move(out), {}, std::make_unique<FdWriter>(std::move(in)), std::move(*child), false);
    // Standard error needs its own reader, or a child that writes much there would block on a full
    // pipe.
    std::thread([fd = std::move(err)]() mutable {
        pthread_setname_np(pthread_self(), "hvlink-stderr");
        read_errors(std::move(fd));
    }).detach();
    HV_TRY_VOID(send(l, Json{{"cmd", "peers"}}));
    return send(l, Json{{"cmd", "enable"}, {"on", true}});
}

// The login item runs another program: restart it from the unit, which names ours, and
// start our own child when it still is not ours.
Status take_over(Link& l, Fd probe, const std::optional<std::string>& who, const std::string& own,
                 const fs::path& exe, const fs::path& dir) {
    probe.reset();
    const std::string old = who ? *who : "an older helper";
    // Its output is read and dropped: only a run that collects it is held to the time limit.
    proc::RunOptions ro;
    ro.timeout = 10s;
    ro.max_output = 1 << 16;
    // The outcome goes into the log only. What decides is the program that answers on the socket
    // afterwards, whether or not the restart reported success.
    auto kick = proc::run({"systemctl", "--user", "restart", kUnit}, ro);
    const std::string outcome = !kick ? kick.error().text()
                                : kick->timed_out ? std::string("timed out")
                                                  : fmt::format("exit status {}", kick->exit_code);
    const auto kicked = Clock::now();
    const fs::path sock = dir / "hvlink.sock";
    // Looks every 200 ms for a socket that answers. The limit is tested between rounds, so a slow
    // agent_who() can carry the last one past 2 s.
    while (Clock::now() - kicked <= 2s) {
        std::this_thread::sleep_for(200ms);
        Fd fd = connect_socket(sock);
        if (!fd.ok()) continue;
        Who w = agent_who(fd.get());
        if (w.exe && *w.exe == own) {
            push_log(l, fmt::format("login item ran {} - restarted from this app ({})", old, outcome));
            return attach_socket(l, std::move(fd), std::move(w.bytes));
        }
        // A program that names itself as another is stopped at once, while a silent one gets until
        // 1500 ms after the restart. Example: connected at 200 ms and silent for the full 1500 ms,
        // it stands at about 1700 ms and is stopped.
        if (w.exe || Clock::now() - kicked > 1500ms) {
            const std::string stop = "{\"cmd\":\"stop\"}\n";
            (void)::send(fd.get(), stop.data(), stop.size(), MSG_NOSIGNAL);
            // Gives the stopped program time to leave before our own helper starts on the same
            // state folder.
            std::this_thread::sleep_for(500ms);
            push_log(l, fmt::format("login item still runs {} after a restart - stopped; this app's helper takes over",
                                    w.exe ? *w.exe : std::string("an older helper")));
            fd.reset();
            return start_child(l, exe, dir);
        }
    }
    // Nothing usable answered within the time, so the link runs with a child of this app.
    return start_child(l, exe, dir);
}

// Creates the state folder: its parents with the defaults, itself private.
Status make_state_dir(const fs::path& dir) {
    if (const auto parent = dir.parent_path(); !parent.empty()) HV_TRY_VOID(fsx::create_dirs(parent));
    // mkdir() is called directly to set mode 0700 on this last folder. EEXIST is the normal case
    // after the first run.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Error::os(errno, dir.string());
    return {};
}

// Gives the record a working connection or returns why there is none; the caller holds the link
// lock. A running connection costs nothing more than the first test.
Status ensure(Link& l) {
    if (running(l)) return {};
    const auto now = Clock::now();
    // Back-off of 5 s: after a try at second 10, a call at second 12 gets the stored error or the
    // general one, and a call at second 15 tries again. It also keeps a child that dies right
    // after starting from being restarted in a loop.
    if (l.last_try && now - *l.last_try < 5s) return user_error(l.error.value_or(std::string(kStalled)));
    // Set before the work, so that each early return below counts as a try.
    l.last_try = now;
    auto exe = helper();
    if (!exe) {
        l.error = exe.error().text();
        return exe.error();
    }
    proc::ignore_sigpipe();
    const fs::path dir = state_dir();
    HV_TRY_VOID(make_state_dir(dir));
    Fd probe = connect_socket(dir / "hvlink.sock");
    std::error_code ec;
    // Resolves links and "..", so that "/usr/bin/../lib/halvane/hvlink" can match the path the
    // running program reports for itself.
    const fs::path canonical = fs::canonical(*exe, ec);
    const std::string own = ec ? std::string() : utf8::lossy(canonical.string());
    if (!probe.ok()) return start_child(l, *exe, dir);
    Who w = agent_who(probe.get());
    if (join_choice(w.exe, own) == Join::take_over) return take_over(l, std::move(probe), w.exe, own, *exe, dir);
    return attach_socket(l, std::move(probe), std::move(w.bytes));
}

// Returns a word for the record's agent field and no error: a failed run, unreadable output or a
// missing status all become "unavailable".
std::string register_with(const fs::path& exe, const std::string& verb) {
    proc::RunOptions ro;
    ro.timeout = 60s;
    auto r = proc::run({exe.string(), "--register", verb}, ro);
    if (!r) return "unavailable";
    auto line = parse_json(utf8::lossy(std::string_view(reinterpret_cast<const char*>(r->out.data()), r->out.size())));
    if (!line || !line->is_object()) return "unavailable";
    const Json status = line->value("status", Json());
    const Json error = line->value("error", Json());
    // With an error attached, the text no longer equals "notRegistered" or "notFound", so
    // start_registration() shows it instead of trying "on".
    if (status.is_string() && error.is_string())
        return fmt::format("{}: {}", status.get<std::string>(), error.get<std::string>());
    if (status.is_string()) return status.get<std::string>();
    return "unavailable";
}

// Ends a child taken out of the record, without the link lock, so that its reader can drain
// what it still writes: `limit` to quit on its own, then it is killed.
void end_child(std::optional<proc::Piped> child, std::chrono::milliseconds limit) {
    if (child) child->end_within(limit);
}

}  // namespace

// ---- the record's connection ------------------------------------------------------------

Status send(Link& l, const Json& cmd) {
    // The caller holds the link lock. This does not connect; commands that need a connection call
    // ensure() first.
    if (!l.writer) return user_error(std::string(kNotRunning));
    std::string line;
    line.reserve(128);
    // Invalid UTF-8 is replaced instead of throwing. Without indentation dump() gives a single
    // line and escapes newlines inside strings, so the one added below is the only separator.
    line = cmd.dump(-1, ' ', false, Json::error_handler_t::replace);
    line.push_back('\n');
    if (auto w = l.writer->write(line); !w) {
        const int code = w.error().code.value();
        return user_error(fmt::format("폰 연결 도우미에 보낼 수 없어요: {}", code ? os_text(code) : w.error().text()));
    }
    return {};
}

// Not a plain query: when the child has ended, it drops the handle and the writer, so that
// ensure() can start a new one. A login item counts as running while there is a writer, as there
// is no process handle to ask.
bool running(Link& l) {
    if (l.background) return l.writer != nullptr;
    if (!l.child) return false;
    if (l.child->running()) return true;
    l.child.reset();
    l.writer.reset();
    return false;
}

fs::path state_dir() {
    if (auto v = paths::env_utf8("HALVANE_LINK_STATE"); v && !v->empty()) return fs::path(*v);
    return paths::config_dir() / "link";
}

Result<fs::path> helper() {
    // The first path that exists wins: the environment variable, then beside this program, then
    // ../lib/halvane. A variable that names a missing file falls through to the others.
    std::vector<fs::path> candidates;
    if (auto v = paths::env_utf8("HALVANE_LINK"); v && !v->empty()) candidates.emplace_back(*v);
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && !self.empty()) {
        candidates.push_back(self.parent_path() / "hvlink");
        candidates.push_back(self.parent_path() / ".." / "lib" / "halvane" / "hvlink");
    }
    for (const auto& c : candidates) {
        struct stat st {};
        if (::lstat(c.c_str(), &st) == 0) return c;
    }
    return user_error(std::string(kNotFound));
}

// Always returns an object, empty when nothing can be read or parsed, so callers can index it by
// key without a check.
Json prefs() {
    Json v;
    if (auto dir = paths::env_utf8("HALVANE_LINK_STATE"); dir && !dir->empty()) {
        auto text = fsx::read_text(fs::path(*dir) / "link.json");
        if (!text) return Json::object();
        auto j = parse_json(*text);
        if (!j) return Json::object();
        v = std::move(*j);
    } else {
        auto j = storage::read_settings("link");
        if (!j) return Json::object();
        v = std::move(*j);
    }
    return v.is_object() ? v : Json::object();
}

Status save_prefs(const Json& p) {
    // Must choose the place by the same test as prefs(), or saved values would not be read back.
    if (auto dir = paths::env_utf8("HALVANE_LINK_STATE"); dir && !dir->empty()) {
        HV_TRY_VOID(fsx::create_dirs(fs::path(*dir)));
        return fsx::write_atomic(fs::path(*dir) / "link.json", p.dump(2));
    }
    return storage::write_settings("link", p);
}

// ---- what the shell and the router call ---------------------------------------------------

void shutdown() {
    auto& s = shared();
    std::optional<proc::Piped> child;
    {
        std::lock_guard lk(s.mu);
        Link& l = s.link;
        // The login item goes on running without the app: only the writer is dropped. Clearing
        // `background` makes running() false, as there is no child.
        if (l.background) {
            l.writer.reset();
            l.background = false;
            return;
        }
        if (!running(l)) return;
        (void)send(l, Json{{"cmd", "quit"}});
        l.writer.reset();
        child = std::move(l.child);
        // A moved-from optional still holds a value, so without the reset running() would ask an
        // emptied handle.
        l.child.reset();
    }
    end_child(std::move(child), 800ms);
}

namespace {

// Starting does nothing because the first command that needs the helper connects through ensure().
struct Client final : Service {
    std::string_view name() const override { return "phone link"; }
    Status start() override { return {}; }
    Status stop(Deadline) override {
        shutdown();
        return {};
    }
};

}  // namespace

Service& service() {
    static Client c;
    return c;
}

Json status(bool) {
    auto& s = shared();
    std::lock_guard lk(s.mu);
    (void)ensure(s.link);
    // A failed ensure() does not fail the call; the page gets the record as it stands.
    return snapshot(s.link);
}

namespace {

// With 3 files and 2 edits the sum is 5, so `after` 4 is news and 5 has to wait. Values above
// INT64_MAX ask for an answer at once.
bool has_news(const Link& l, std::uint64_t after) {
    return after > static_cast<std::uint64_t>(INT64_MAX) || l.files + l.edits > after;
}

}  // namespace

Json wait_incoming(std::uint64_t after, unsigned limit_s) {
    auto& s = shared();
    std::unique_lock lk(s.mu);
    const auto deadline = Clock::now() + std::chrono::seconds(limit_s);
    // Tests before sleeping and gives up the lock while it waits, so the reader can go on. On a
    // timeout the caller gets the unchanged arrivals.
    s.arrived.wait_until(lk, deadline, [&] { return has_news(s.link, after); });
    return arrivals(s.link);
}

void wait_incoming_async(std::uint64_t after, unsigned limit_s, std::function<void(Json)> answer) {
    auto& s = shared();
    waiters().wait(
        [&s, after] {
            std::lock_guard lk(s.mu);
            return has_news(s.link, after);
        },
        Clock::now() + std::chrono::seconds(limit_s),
        [&s, answer = std::move(answer)] {
            // Built under the lock but handed over after its release, so `answer` may call into
            // the link again.
            Json reply;
            {
                std::lock_guard lk(s.mu);
                reply = arrivals(s.link);
            }
            answer(std::move(reply));
        });
}

Result<Json> enable(bool on) {
    Json p = prefs();
    p["enabled"] = on;
    // Saved before connecting, so the choice is kept even when the helper cannot be reached.
    HV_TRY_VOID(save_prefs(p));
    auto& s = shared();
    std::unique_lock lk(s.mu);
    Link& l = s.link;
    if (on && !l.background && running(l)) {
        // The child hands the link over to the login item as it quits. Its reader needs the
        // lock to drain what the child still writes, so the wait is done without it; other
        // commands meanwhile meet the back-off rather than starting a second child.
        (void)send(l, Json{{"cmd", "quit"}});
        l.writer.reset();
        std::optional<proc::Piped> child = std::move(l.child);
        l.child.reset();
        // While the lock is free, ensure() refuses other callers for 5 s, longer than the 3 s this
        // wait allows the child.
        l.last_try = Clock::now();
        lk.unlock();
        end_child(std::move(child), 3s);
        lk.lock();
        // Lifts that back-off, or the ensure() just below would be refused as well.
        l.last_try.reset();
    }
    HV_TRY_VOID(ensure(l));
    HV_TRY_VOID(send(l, Json{{"cmd", "enable"}, {"on", on}}));
    if (!on) {
        l.pair.reset();
        if (auto exe = helper()) l.agent = register_with(*exe, "off");
        // Only the login item is told to stop; a child of this app stays up with the link switched
        // off.
        if (l.background) {
            (void)send(l, Json{{"cmd", "stop"}});
            l.writer.reset();
            l.background = false;
        }
    }
    return snapshot(l);
}

Result<Json> config(const std::optional<std::string>& default_session_dir, const std::optional<std::string>& name) {
    // Loads everything and changes only what was given, so an absent argument keeps its stored
    // value.
    Json p = prefs();
    if (default_session_dir) p["defaultSessionDir"] = *default_session_dir;
    if (name) p["name"] = std::string(utf8::trim(*name));
    HV_TRY_VOID(save_prefs(p));
    auto& s = shared();
    std::lock_guard lk(s.mu);
    HV_TRY_VOID(ensure(s.link));
    if (auto cmd = config_cmd(p)) HV_TRY_VOID(send(s.link, *cmd));
    return snapshot(s.link);
}

Result<Json> unpair(const std::string& dev) {
    auto& s = shared();
    std::lock_guard lk(s.mu);
    Link& l = s.link;
    HV_TRY_VOID(ensure(l));
    HV_TRY_VOID(send(l, Json{{"cmd", "unpair"}, {"dev", dev}}));
    Json kept = Json::array();
    for (auto& p : l.peers) {
        // contains() comes first because indexing a mutable object with a missing key would insert
        // it.
        const bool same = p.is_object() && p.contains("dev") && p["dev"].is_string() && p["dev"].get<std::string>() == dev;
        if (!same) kept.push_back(std::move(p));
    }
    // The device leaves the record right away; the "peers" command then asks the service for its
    // own list.
    l.peers = std::move(kept);
    HV_TRY_VOID(send(l, Json{{"cmd", "peers"}}));
    return snapshot(l);
}

Result<Json> pair_answer(const std::string& dev, const std::string& code, bool allow) {
    auto& s = shared();
    std::lock_guard lk(s.mu);
    Link& l = s.link;
    HV_TRY_VOID(ensure(l));
    HV_TRY_VOID(send(l, Json{{"cmd", "pairAnswer"}, {"dev", dev}, {"code", code}, {"allow", allow}}));
    if (!allow) l.pair.reset();
    return snapshot(l);
}

namespace {

// The payload of an account certificate: the Base64url JSON before its first ".".
Json cert_payload(const std::string& stored) {
    std::string part = stored.substr(0, stored.find('.'));
    while (!part.empty() && part.back() == '=') part.pop_back();
    for (char& c : part) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
        else if (c == '+' || c == '/') return nullptr;  // not the URL-safe alphabet
    }
    // Four Base64 characters carry three bytes, so a remainder of 1 cannot occur in valid text.
    // Otherwise padding is restored: "eyJhIjoxfQ" has 10 characters, gets two "=" and decodes to
    // {"a":1}.
    if (part.size() % 4 == 1) return nullptr;
    while (part.size() % 4) part.push_back('=');
    auto bytes = update::decode_base64(part);
    if (!bytes) return nullptr;
    auto j = parse_json(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    return j ? *j : Json(nullptr);
}

}  // namespace

Result<Json> cert(const std::optional<std::string>& given) {
    if (given) {
        Json p = prefs();
        p["cert"] = *given;
        HV_TRY_VOID(save_prefs(p));
        std::lock_guard lk(shared().mu);
        // Passed on only to a helper that is already running; storing a certificate does not start
        // one.
        if (running(shared().link)) (void)send(shared().link, Json{{"cmd", "config"}, {"cert", *given}});
    }
    std::string key;
    {
        std::lock_guard lk(shared().mu);
        const auto& me = shared().link.me;
        if (me && me->is_object() && me->contains("sign") && (*me)["sign"].is_string()) key = (*me)["sign"].get<std::string>();
    }
    // Read again after a possible save, so the reply shows what is really stored.
    const Json p = prefs();
    const std::string stored = p.contains("cert") && p["cert"].is_string() ? p["cert"].get<std::string>() : std::string();
    const Json payload = cert_payload(stored);
    // Indexing a const object with a missing key is undefined behaviour, so absent keys are turned
    // into null here.
    auto pick = [&](const char* k) { return payload.is_object() && payload.contains(k) ? payload[k] : Json(nullptr); };
    return Json{{"key", key}, {"cert", stored}, {"certKey", pick("lk")}, {"exp", pick("exp")}};
}

Json cam_state() {
    std::lock_guard lk(shared().mu);
    Link& l = shared().link;
    // An error is handed out once: it is cleared by this call, even when no camera is known, and
    // the next reply has null.
    std::optional<Json> err = std::move(l.cam_err);
    l.cam_err.reset();
    if (!l.cam) return nullptr;
    Json c = *l.cam;
    c["err"] = err.value_or(nullptr);
    return c;
}

Result<Json> cam_cmd(const Json& args) {
    std::lock_guard lk(shared().mu);
    Link& l = shared().link;
    if (!l.cam || !l.cam->is_object() || !l.cam->contains("dev")) return user_error(std::string(kNoCamera));
    Json cmd = args.is_object() ? args : Json::object();
    // Set after copying the arguments, so these two values win over any the page sent under the
    // same names.
    cmd["cmd"] = "cam";
    cmd["dev"] = (*l.cam)["dev"];
    const Json op = cmd.value("op", Json());
    const Json on = cmd.value("on", Json());
    // Switching the live view off drops the kept picture, before the command goes out.
    if (op == "live" && on.is_boolean() && !on.get<bool>()) l.frame.jpeg.reset();
    HV_TRY_VOID(send(l, cmd));
    return Json{{"ok", true}};
}

Result<Bytes> cam_frame(std::uint64_t after) {
    std::lock_guard lk(shared().mu);
    return frame_reply(shared().link, after);
}

Result<Json> mac_cam(const Json& state) {
    std::lock_guard lk(shared().mu);
    Link& l = shared().link;
    // Without a connection this succeeds and sends nothing, and it does not start the helper.
    if (l.writer) HV_TRY_VOID(send(l, Json{{"cmd", "macCam"}, {"state", state}}));
    return Json{{"ok", true}};
}

Json mac_cam_cmds() {
    std::lock_guard lk(shared().mu);
    Link& l = shared().link;
    Json cmds = Json::array();
    // Reading empties the queue, so each command reaches one caller only.
    for (auto& c : l.mac_cam_cmds) cmds.push_back(std::move(c));
    l.mac_cam_cmds.clear();
    return Json{{"cmds", std::move(cmds)}, {"live", l.mac_cam_live}};
}

Result<Json> mac_cam_err(const std::string& msg) {
    std::lock_guard lk(shared().mu);
    Link& l = shared().link;
    if (l.writer) HV_TRY_VOID(send(l, Json{{"cmd", "macCamErr"}, {"msg", msg}}));
    return Json{{"ok", true}};
}

Result<Json> mac_cam_frame(const Json& args) {
    std::lock_guard lk(shared().mu);
    Link& l = shared().link;
    // Frames are sent only while a live view is wanted. The reply carries the flag either way, so
    // the caller can tell whether to go on.
    if (l.writer && l.mac_cam_live) {
        auto pick = [&](const char* k) { return args.is_object() && args.contains(k) ? args[k] : Json(nullptr); };
        HV_TRY_VOID(send(l, Json{{"cmd", "macCamFrame"}, {"seq", pick("seq")}, {"ms", pick("ms")}, {"jpeg", pick("jpeg")}}));
    }
    return Json{{"live", l.mac_cam_live}};
}

namespace testing {

// `f` must not call the functions above that take the lock, as it is already held.
void with_link(const std::function<void(Link&)>& f) {
    std::lock_guard lk(shared().mu);
    f(shared().link);
}

void notify_arrivals() {
    shared().arrived.notify_all();
    waiters().notify();
}

}  // namespace testing

}  // namespace hvcore::link
