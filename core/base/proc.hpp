// Child processes, always started from an argument vector (never through a shell),
// with piped standard streams and, where asked, a time limit after which they are killed;
// or kept beside us (Child), speaking framed messages.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/error.hpp"
#include "core/base/fd.hpp"

namespace hvcore::proc {

// Starts `argv` (argv[0] looked up on PATH) detached: in a session of its own, standard
// streams on /dev/null, not waited for. posix_spawn, never fork: a threaded process must
// not run anything between fork and exec. The finished child is reaped by the next start
// of a child or by reap_detached().
Status spawn_detached(const std::vector<std::string>& argv);
// Reaps the detached children that have ended; never waits. Answers how many are still running.
std::size_t reap_detached();

// Ignores SIGPIPE for the whole process, once: a child that closes its input early must
// end its writer's call with EPIPE, not the program. main calls it first; every child
// run makes sure of it too.
void ignore_sigpipe();

struct Output {
    int exit_code = -1;     // -1 when killed by a signal
    int signal = 0;         // the signal that ended the child, 0 when it exited
    bool timed_out = false; // killed because the limit ran out
    Bytes out;
    Bytes err;
};

struct RunOptions {
    Bytes input;                                       // written to the child's standard input, then closed
    std::optional<std::chrono::milliseconds> timeout;  // none: wait as long as it takes
    std::vector<std::string> env;                      // extra "NAME=value" entries
    std::vector<std::string> unset;                    // names removed from the inherited environment
    std::string cwd;                                   // the child's working folder; empty: ours
    std::size_t max_output = 64u << 20;                // each stream; beyond it the child is killed
    bool capture = true;                               // false: output streams go to /dev/null, not waited for
};

// Runs `argv` to its end, feeding `input` and collecting both output streams.
// Starting failures are "{} (os error {})".
Result<Output> run(const std::vector<std::string>& argv, const RunOptions& opts = {});

// The first program of `names` found on PATH, or none.
std::optional<std::string> find_program(const std::vector<std::string>& names);

// A child whose three standard streams are pipes, for a peer that speaks lines rather than
// frames: the owner reads and writes the streams on threads of its own. Destroying it kills
// the child (not its group: what the child started in turn is its own business) and reaps it.
class Piped {
public:
    // Starts `argv` (argv[0] looked up on PATH) with the environment inherited. Starting
    // failures are "{} (os error {})".
    static Result<Piped> start(const std::vector<std::string>& argv);
    // The same with the environment changes and working folder of `opts` (its other fields
    // are not used).
    static Result<Piped> start(const std::vector<std::string>& argv, const RunOptions& opts);

    Piped(Piped&& o) noexcept;
    Piped& operator=(Piped&& o) noexcept;
    Piped(const Piped&) = delete;
    Piped& operator=(const Piped&) = delete;
    ~Piped();

    pid_t pid() const { return pid_; }
    // Taken out by the owner once each.
    Fd in, out, err;

    // Whether the child has not ended; a child that has is reaped. Errors other than "still
    // running" (none expected for our own child) count as running: nothing is given up on a guess.
    bool running();
    // Waits up to `limit` for the child to end on its own, then kills and reaps it.
    void end_within(std::chrono::milliseconds limit);
    // SIGTERM, so that the child can end what it has open; SIGKILL when it has not ended
    // within `grace`. Reaps it.
    void terminate(std::chrono::milliseconds grace);
    // Once it has ended: its exit code (-1 when a signal ended it) and the signal (0 when none).
    int exit_code() const { return exit_code_; }
    int exit_signal() const { return signal_; }

private:
    Piped() = default;
    void record(int status);
    pid_t pid_ = -1;
    int exit_code_ = -1;
    int signal_ = 0;
};

// A child that runs beside us for as long as its owner keeps it: its pid, its standard input
// and output as pipes, and a process group of its own, which ends with the owner (every
// process the child started in it too). Messages travel framed: a u32 little-endian length,
// then that many bytes, on standard input and standard output alike. Standard error goes to
// /dev/null. Not shared between threads: one owner sends and receives.
class Child {
public:
    using Clock = std::chrono::steady_clock;

    struct Options {
        std::vector<std::string> env;        // extra "NAME=value" entries
        std::size_t max_frame = 256u << 20;  // a longer frame from the child is refused
    };

    // Starts `argv` (argv[0] looked up on PATH). Starting failures are "{} (os error {})".
    static Result<Child> start(const std::vector<std::string>& argv, const Options& opts);
    static Result<Child> start(const std::vector<std::string>& argv) { return start(argv, Options{}); }

    Child(Child&& o) noexcept;
    Child& operator=(Child&& o) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Ends the child as stop() does, with a short grace.
    ~Child();

    pid_t pid() const { return pid_; }

    // One frame to the child, written whole by `deadline`; a child that has gone or closed its
    // input gives the os error (EPIPE).
    Status send(ByteView message, Clock::time_point deadline);
    // The next frame from the child. "the child sent no frame in time" (kind cancelled) when
    // `deadline` passes first, "the child ended its output" (kind unavailable) at its end.
    Result<Bytes> receive(Clock::time_point deadline);
    // The child sees the end of its input.
    void close_input() { in_.reset(); }

    // Whether the child has not ended yet (it is reaped when it has).
    bool running();
    // Ends the child: closes its input and gives it `grace` to end on its own, then SIGTERM to
    // its group, a moment later SIGKILL, and reaps it. Its exit status, -1 when a signal ended
    // it; an error when it was stopped already.
    Result<int> stop(std::chrono::milliseconds grace);

private:
    Child() = default;
    void end_now();
    pid_t pid_ = -1;
    int status_ = -1;
    Fd in_, out_;
    std::size_t max_frame_ = 0;
};

}  // namespace hvcore::proc
