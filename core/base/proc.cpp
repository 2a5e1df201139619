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

Result<Output> run(const std::vector<std::string>& argv, const RunOptions& opts) {
    if (argv.empty()) return Error("no program");
    auto prog = find_program({argv[0]});
    if (!prog) return Error::os(ENOENT).wrap("cannot start " + argv[0]);
    ignore_sigpipe();
    (void)reap_detached();
    HV_TRY(Pipe in, Pipe::make());
    HV_TRY(Pipe out, Pipe::make());
    HV_TRY(Pipe err, Pipe::make());

    Actions fa;
    posix_spawn_file_actions_adddup2(&fa.a, in.r.get(), 0);
    if (opts.capture) {
        posix_spawn_file_actions_adddup2(&fa.a, out.w.get(), 1);
        posix_spawn_file_actions_adddup2(&fa.a, err.w.get(), 2);
    } else {
        // A child that forks a server (a clipboard owner) must not hold our pipes open.
        posix_spawn_file_actions_addopen(&fa.a, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa.a, 2, "/dev/null", O_WRONLY, 0);
    }

    std::vector<std::string> envs;
    for (char** e = environ; e && *e; ++e) envs.emplace_back(*e);
    for (const auto& e : opts.env) envs.push_back(e);
    auto envp = c_argv(envs);
    auto av = c_argv(argv);

    Attrs attrs;
    attrs.fresh_signals();
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, prog->c_str(), &fa.a, &attrs.a, av.data(), envp.data());
    if (rc != 0) return Error::os(rc).wrap("cannot start " + argv[0]);
    in.r.reset();
    out.w.reset();
    err.w.reset();

    Output result;
    if (!opts.capture) {
        out.r.reset();
        err.r.reset();
    }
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
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    result.exit_code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return result;
}

}  // namespace hvcore::proc
