// Long-lived parts of the process (a background thread, a timer, a helper process) as
// the one shutdown owner in main sees them: started in order at start-up, stopped in
// the reverse order at exit, each within a deadline.
#pragma once

#include <chrono>
#include <string_view>

#include "core/base/error.hpp"

namespace hvcore {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

class Service {
public:
    virtual ~Service() = default;
    // A short name for the app log ("decode prefetch").
    virtual std::string_view name() const = 0;
    // Begins the service's work; a failure is reported and the program goes on without it.
    virtual Status start() = 0;
    // Stops taking work, ends what runs and joins the service's threads, by `deadline`.
    // Work that cannot end in time is abandoned and the failure says what was left.
    // Called once, after start, on the thread that owns the process's shutdown.
    virtual Status stop(Deadline deadline) = 0;
};

// Set once by the shutdown owner when the program begins to quit; long work that changes
// files (moving or copying many photos) looks at it between items and stops at the next
// point where every file is whole and every photo has its side files.
void request_stop();
bool stop_requested();
// What long work answers at such a point once the stop is requested: a cancelled error,
// "stopped: the application is quitting"; success otherwise.
Status check_stop();

namespace testing {
// Takes the request back, so one test's quit does not reach the next.
void clear_stop_request();
}  // namespace testing

}  // namespace hvcore
