// Child processes, always started from an argument vector (never through a shell),
// with piped standard streams and, where asked, a time limit after which they are killed.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/error.hpp"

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
    bool timed_out = false; // killed because the limit ran out
    Bytes out;
    Bytes err;
};

struct RunOptions {
    Bytes input;                                       // written to the child's standard input, then closed
    std::optional<std::chrono::milliseconds> timeout;  // none: wait as long as it takes
    std::vector<std::string> env;                      // extra "NAME=value" entries
    std::size_t max_output = 64u << 20;                // each stream; beyond it the child is killed
    bool capture = true;                               // false: output streams go to /dev/null, not waited for
};

// Runs `argv` to its end, feeding `input` and collecting both output streams.
// Starting failures are "{} (os error {})".
Result<Output> run(const std::vector<std::string>& argv, const RunOptions& opts = {});

// The first program of `names` found on PATH, or none.
std::optional<std::string> find_program(const std::vector<std::string>& names);

}  // namespace hvcore::proc
