#include "core/base/proc.hpp"

#include "core/base/fd.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <mutex>
#include <string_view>

extern char** environ;

namespace hvcore::proc {

namespace {

struct Pipe {
    Fd r, w;
    static Result<Pipe> make() {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) return Error::os(errno);
        return Pipe{Fd(p[0]), Fd(p[1])};
    }
};

// The pipes of a child's three standard streams.
struct StdPipes {
    Pipe in, out, err;
    static Result<StdPipes> make() {
        HV_TRY(Pipe in, Pipe::make());
        HV_TRY(Pipe out, Pipe::make());
        HV_TRY(Pipe err, Pipe::make());
        return StdPipes{std::move(in), std::move(out), std::move(err)};
    }
};

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> v;
    for (const auto& a : argv) v.push_back(const_cast<char*>(a.c_str()));
    v.push_back(nullptr);
    return v;
}

// posix_spawn file actions as an owned resource.
struct Actions {
    posix_spawn_file_actions_t a;
    Actions() { posix_spawn_file_actions_init(&a); }
    ~Actions() { posix_spawn_file_actions_destroy(&a); }
    Actions(const Actions&) = delete;
    Actions& operator=(const Actions&) = delete;
};

// posix_spawn attributes as an owned resource.
struct Attrs {
    posix_spawnattr_t a;
    Attrs() { posix_spawnattr_init(&a); }
    // The child starts with no signal blocked and every signal at its default: what this
    // process ignores (SIGPIPE) or blocks in some thread is not the child's business.
    void fresh_signals(short extra_flags = 0) {
        sigset_t none, all;
        sigemptyset(&none);
        sigemptyset(&all);
        // The C library keeps the signals between the ordinary ones and SIGRTMIN for itself.
        for (int sig = 1; sig < NSIG; ++sig)
            if (sig < 32 || sig >= SIGRTMIN) sigaddset(&all, sig);
        posix_spawnattr_setsigmask(&a, &none);
        posix_spawnattr_setsigdefault(&a, &all);
        posix_spawnattr_setflags(&a, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra_flags));
    }
    ~Attrs() { posix_spawnattr_destroy(&a); }
    Attrs(const Attrs&) = delete;
    Attrs& operator=(const Attrs&) = delete;
};

}  // namespace

std::optional<std::string> find_program(const std::vector<std::string>& names) {
    const char* path = std::getenv("PATH");
    std::string_view p = path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (const auto& name : names) {
        if (name.find('/') != std::string::npos) {
            if (::access(name.c_str(), X_OK) == 0) return name;
            continue;
        }
        std::size_t start = 0;
        while (start <= p.size()) {
            auto end = p.find(':', start);
            if (end == std::string_view::npos) end = p.size();
            std::string dir(p.substr(start, end - start));
            if (!dir.empty()) {
                std::string cand = dir + "/" + name;
                struct stat st {};
                if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0)
                    return cand;
            }
            start = end + 1;
        }
    }
    return std::nullopt;
}

namespace {

// The detached children not reaped yet; one lock-guarded list for the process.
struct Detached {
    std::mutex mu;
    std::vector<pid_t> pids;
};

Detached& detached() {
    static Detached& d = *new Detached;
    return d;
}

}  // namespace

void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = SIG_IGN;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGPIPE, &sa, nullptr);
    });
}

std::size_t reap_detached() {
    auto& d = detached();
    std::lock_guard lk(d.mu);
    std::erase_if(d.pids, [](pid_t pid) {
        int st = 0;
        pid_t r = ::waitpid(pid, &st, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD);
    });
    return d.pids.size();
}

Status spawn_detached(const std::vector<std::string>& argv) {
    if (argv.empty()) return Error("no program");
    auto prog = find_program({argv[0]});
    if (!prog) return Error::os(ENOENT);
    (void)reap_detached();
    Actions fa;
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&fa.a, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    Attrs attrs;
    // A session of its own: the child outlives us and is not hit by signals sent to our group.
    attrs.fresh_signals(POSIX_SPAWN_SETSID);
    auto av = c_argv(argv);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, prog->c_str(), &fa.a, &attrs.a, av.data(), environ);
    if (rc != 0) return Error::os(rc).wrap("could not start " + argv[0]);
    auto& d = detached();
    std::lock_guard lk(d.mu);
    d.pids.push_back(pid);
    return {};
}

namespace {

// The program a child of ours runs, found before anything is made for it.
Result<std::string> program_of(const std::vector<std::string>& argv) {
    if (argv.empty()) return Error("no program");
    auto prog = find_program({argv[0]});
    // A named file that is there but may not be run is refused, not missing.
    if (!prog && argv[0].find('/') != std::string::npos && ::access(argv[0].c_str(), F_OK) == 0)
        return Error::os(EACCES).wrap("cannot start " + argv[0]);
    if (!prog) return Error::os(ENOENT).wrap("cannot start " + argv[0]);
    ignore_sigpipe();
    (void)reap_detached();
    return *prog;
}

// Our environment without the `unset` names, with the extra "NAME=value" entries after it.
std::vector<std::string> environment_with(const std::vector<std::string>& extra,
                                          const std::vector<std::string>& unset = {}) {
    std::vector<std::string> envs;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        const auto name = entry.substr(0, entry.find('='));
        bool drop = false;
        for (const auto& u : unset) drop = drop || name == u;
        if (!drop) envs.emplace_back(entry);
    }
    envs.insert(envs.end(), extra.begin(), extra.end());
    return envs;
}

}  // namespace

namespace {

// A started child and our ends of its standard streams (the child's ends are closed).
struct Spawned {
    pid_t pid = -1;
    StdPipes pipes;
};

// Starts `argv` with its stdin on a pipe; stdout and stderr on pipes when `capture`, else on
// /dev/null, so a child that forks a server (a clipboard owner) does not hold our pipes open.
Result<Spawned> spawn_piped(const std::vector<std::string>& argv, const RunOptions& opts, bool capture) {
    HV_TRY(auto prog, program_of(argv));
    HV_TRY(StdPipes pipes, StdPipes::make());
    auto& [in, out, err] = pipes;
    Actions fa;
    posix_spawn_file_actions_adddup2(&fa.a, in.r.get(), 0);
    if (capture) {
        posix_spawn_file_actions_adddup2(&fa.a, out.w.get(), 1);
        posix_spawn_file_actions_adddup2(&fa.a, err.w.get(), 2);
    } else {
        posix_spawn_file_actions_addopen(&fa.a, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa.a, 2, "/dev/null", O_WRONLY, 0);
    }
    if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa.a, opts.cwd.c_str());
    const auto envs = environment_with(opts.env, opts.unset);
    auto envp = c_argv(envs);
    auto av = c_argv(argv);
    Attrs attrs;
    attrs.fresh_signals();
    Spawned s;
    const int rc = ::posix_spawn(&s.pid, prog.c_str(), &fa.a, &attrs.a, av.data(), envp.data());
    if (rc != 0) return Error::os(rc).wrap("cannot start " + argv[0]);
    in.r.reset();
    out.w.reset();
    err.w.reset();
    if (!capture) {
        out.r.reset();
        err.r.reset();
    }
    s.pipes = std::move(pipes);
    return s;
}

// Waits for `pid`; past `deadline` it is killed first. The status is waitpid's.
int wait_child(pid_t pid, std::optional<std::chrono::steady_clock::time_point> deadline, bool& timed_out) {
    int st = 0;
    if (deadline) {
        // Without pipes to poll, a short sleep between checks keeps the limit without a signal handler.
        for (;;) {
            const pid_t r = ::waitpid(pid, &st, WNOHANG);
            if (r == pid || (r < 0 && errno != EINTR)) return st;
            if (std::chrono::steady_clock::now() >= *deadline) {
                timed_out = true;
                ::kill(pid, SIGKILL);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    return st;
}

}  // namespace

Result<Output> run(const std::vector<std::string>& argv, const RunOptions& opts) {
    HV_TRY(Spawned child, spawn_piped(argv, opts, opts.capture));
    const pid_t pid = child.pid;
    auto& [in, out, err] = child.pipes;

    Output result;
    std::size_t written = 0;
    if (opts.input.empty()) in.w.reset();
    else ::fcntl(in.w.get(), F_SETFL, O_NONBLOCK);

    auto deadline = opts.timeout ? std::optional(std::chrono::steady_clock::now() + *opts.timeout) : std::nullopt;
    bool killed = false;
    auto kill_child = [&] {
        if (!killed) ::kill(pid, SIGKILL);
        killed = true;
    };
    std::uint8_t buf[65536];
    while (out.r.get() >= 0 || err.r.get() >= 0 || in.w.get() >= 0) {
        pollfd fds[3];
        int n = 0;
        int iout = -1, ierr = -1, iin = -1;
        if (out.r.get() >= 0) { iout = n; fds[n++] = {out.r.get(), POLLIN, 0}; }
        if (err.r.get() >= 0) { ierr = n; fds[n++] = {err.r.get(), POLLIN, 0}; }
        if (in.w.get() >= 0) { iin = n; fds[n++] = {in.w.get(), POLLOUT, 0}; }
        int wait_ms = -1;
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) {
                result.timed_out = true;
                kill_child();
                break;
            }
            wait_ms = static_cast<int>(std::min<long long>(left, 1000));
        }
        int pr = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
        if (pr < 0) {
            if (errno == EINTR) continue;
            kill_child();
            break;
        }
        auto drain = [&](int idx, Fd& fd, Bytes& into) {
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t r = ::read(fd.get(), buf, sizeof buf);
            if (r <= 0) {
                if (r < 0 && errno == EINTR) return;
                fd.reset();
                return;
            }
            into.insert(into.end(), buf, buf + r);
            if (into.size() > opts.max_output) {
                kill_child();
                fd.reset();
            }
        };
        drain(iout, out.r, result.out);
        drain(ierr, err.r, result.err);
        if (iin >= 0 && (fds[iin].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = ::write(in.w.get(), opts.input.data() + written, opts.input.size() - written);
            if (w > 0) written += static_cast<std::size_t>(w);
            if (w < 0 && errno != EAGAIN && errno != EINTR) in.w.reset();
            if (written >= opts.input.size()) in.w.reset();
        }
    }
    in.w.reset();
    const int st = wait_child(pid, killed ? std::nullopt : deadline, result.timed_out);
    result.exit_code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    result.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    return result;
}


// ---- a child beside us ----

namespace {

// Waits until `fd` is ready for `events` or `deadline` passes; false when it passed.
bool ready(int fd, short events, Child::Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Child::Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000)));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return true;  // the read or write that follows reports it
    }
}

// Reads exactly n bytes: 0 when all came, -1 at the end of the stream, -2 when the deadline
// passed, else the errno of a failed read.
int read_exactly(int fd, std::uint8_t* dst, std::size_t n, Child::Clock::time_point deadline) {
    std::size_t got = 0;
    while (got < n) {
        if (!ready(fd, POLLIN, deadline)) return -2;
        const ssize_t r = ::read(fd, dst + got, n - got);
        if (r == 0) return -1;
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return errno;
        }
        got += static_cast<std::size_t>(r);
    }
    return 0;
}

Status write_exactly(int fd, const std::uint8_t* src, std::size_t n, Child::Clock::time_point deadline) {
    std::size_t put = 0;
    while (put < n) {
        if (!ready(fd, POLLOUT, deadline)) return Error("the child took no frame in time", ErrorKind::cancelled);
        const ssize_t w = ::write(fd, src + put, n - put);
        if (w < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return Error::os(errno);
        }
        put += static_cast<std::size_t>(w);
    }
    return {};
}

}  // namespace

Result<Child> Child::start(const std::vector<std::string>& argv, const Options& opts) {
    HV_TRY(auto prog, program_of(argv));
    HV_TRY(Pipe in, Pipe::make());
    HV_TRY(Pipe out, Pipe::make());
    Actions fa;
    posix_spawn_file_actions_adddup2(&fa.a, in.r.get(), 0);
    posix_spawn_file_actions_adddup2(&fa.a, out.w.get(), 1);
    posix_spawn_file_actions_addopen(&fa.a, 2, "/dev/null", O_WRONLY, 0);
    const auto envs = environment_with(opts.env);
    auto envp = c_argv(envs);
    auto av = c_argv(argv);
    Attrs attrs;
    // A group of its own, led by the child: ending the group ends what the child started too.
    attrs.fresh_signals(POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attrs.a, 0);
    Child c;
    const int rc = ::posix_spawn(&c.pid_, prog.c_str(), &fa.a, &attrs.a, av.data(), envp.data());
    if (rc != 0) {
        c.pid_ = -1;
        return Error::os(rc).wrap("cannot start " + argv[0]);
    }
    c.in_ = std::move(in.w);
    c.out_ = std::move(out.r);
    c.max_frame_ = opts.max_frame;
    return c;
}

Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), status_(o.status_), in_(std::move(o.in_)), out_(std::move(o.out_)),
      max_frame_(o.max_frame_) {}

Child& Child::operator=(Child&& o) noexcept {
    if (this != &o) {
        end_now();
        pid_ = std::exchange(o.pid_, -1);
        status_ = o.status_;
        in_ = std::move(o.in_);
        out_ = std::move(o.out_);
        max_frame_ = o.max_frame_;
    }
    return *this;
}

Child::~Child() { end_now(); }

void Child::end_now() {
    if (pid_ > 0) (void)stop(std::chrono::milliseconds(100));
}

Status Child::send(ByteView message, Clock::time_point deadline) {
    if (!in_.ok()) return Error::os(EPIPE);
    if (message.size() > 0xFFFFFFFFu) return Error("frame too long for its length field", ErrorKind::too_large);
    const auto n = static_cast<std::uint32_t>(message.size());
    const std::uint8_t head[4] = {std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(n >> 16), std::uint8_t(n >> 24)};
    HV_TRY_VOID(write_exactly(in_.get(), head, 4, deadline));
    return write_exactly(in_.get(), message.data(), message.size(), deadline);
}

Result<Bytes> Child::receive(Clock::time_point deadline) {
    if (!out_.ok()) return Error("the child ended its output", ErrorKind::unavailable);
    auto failed = [&](int rc) -> Error {
        if (rc == -2) return Error("the child sent no frame in time", ErrorKind::cancelled);
        out_.reset();  // a frame cut short leaves the stream out of step
        if (rc == -1) return Error("the child ended its output", ErrorKind::unavailable);
        return Error::os(rc);
    };
    std::uint8_t head[4];
    if (int rc = read_exactly(out_.get(), head, 4, deadline)) return failed(rc);
    const std::uint32_t n = std::uint32_t(head[0]) | std::uint32_t(head[1]) << 8 | std::uint32_t(head[2]) << 16 |
                            std::uint32_t(head[3]) << 24;
    if (n > max_frame_) {
        out_.reset();
        return Error("the child's frame of " + std::to_string(n) + " bytes is over the limit", ErrorKind::too_large);
    }
    Bytes frame(n);
    if (int rc = read_exactly(out_.get(), frame.data(), n, deadline)) return failed(rc);
    return frame;
}

bool Child::running() {
    if (pid_ <= 0) return false;
    int st = 0;
    const pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == 0) return true;
    if (r == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    // Reaped: the pid is no longer ours to signal. (The group's number stays reserved while any
    // process of the group runs, which is what stop() signals after this.)
    pid_ = -1;
    return false;
}

Result<int> Child::stop(std::chrono::milliseconds grace) {
    in_.reset();
    out_.reset();
    const pid_t pid = pid_;
    if (pid <= 0) return Error("the child was stopped already");
    auto wait_until = [&](Clock::time_point until) {
        while (running() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    // The end of its input is the child's cue to finish on its own.
    wait_until(Clock::now() + grace);
    // Then the group, even when its leader has ended: what it started may still run.
    ::kill(-pid, SIGTERM);
    wait_until(Clock::now() + std::chrono::milliseconds(100));
    ::kill(-pid, SIGKILL);
    if (pid_ > 0) {
        int st = 0;
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {}
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        pid_ = -1;
    }
    return status_;
}

Result<Piped> Piped::start(const std::vector<std::string>& argv) { return start(argv, RunOptions{}); }

Result<Piped> Piped::start(const std::vector<std::string>& argv, const RunOptions& opts) {
    HV_TRY(Spawned child, spawn_piped(argv, opts, true));
    Piped c;
    c.pid_ = child.pid;
    c.in = std::move(child.pipes.in.w);
    c.out = std::move(child.pipes.out.r);
    c.err = std::move(child.pipes.err.r);
    return c;
}

Piped::Piped(Piped&& o) noexcept
    : in(std::move(o.in)), out(std::move(o.out)), err(std::move(o.err)), pid_(std::exchange(o.pid_, -1)),
      exit_code_(o.exit_code_), signal_(o.signal_) {}

Piped& Piped::operator=(Piped&& o) noexcept {
    if (this != &o) {
        end_within(std::chrono::milliseconds(0));
        in = std::move(o.in);
        out = std::move(o.out);
        err = std::move(o.err);
        pid_ = std::exchange(o.pid_, -1);
        exit_code_ = o.exit_code_;
        signal_ = o.signal_;
    }
    return *this;
}

void Piped::record(int st) {
    exit_code_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    signal_ = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    pid_ = -1;
}

Piped::~Piped() { end_within(std::chrono::milliseconds(0)); }

bool Piped::running() {
    if (pid_ <= 0) return false;
    int st = 0;
    const pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == 0 || (r < 0 && errno != ECHILD)) return true;
    if (r == pid_) record(st);
    pid_ = -1;
    return false;
}

void Piped::terminate(std::chrono::milliseconds grace) {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    end_within(grace);
}

void Piped::end_within(std::chrono::milliseconds limit) {
    const auto until = Child::Clock::now() + limit;
    while (running() && Child::Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int st = 0;
    pid_t r = 0;
    while ((r = ::waitpid(pid_, &st, 0)) < 0 && errno == EINTR) {
    }
    if (r == pid_) record(st);
    pid_ = -1;
}

}  // namespace hvcore::proc
