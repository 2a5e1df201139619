// The one owner of the program's end: after the host's loop has ended it stops taking
// commands, answers the long polls, gives the jobs that change files a bounded while to
// finish (asking them to stop at their next clean point), then stops the services in the
// reverse order of their start and lets the lanes' workers go.
#pragma once

#include <chrono>
#include <vector>

#include "app/lanes.hpp"
#include "core/base/service.hpp"

namespace halvane {

class Lifetime {
public:
    struct Waits {
        std::chrono::milliseconds writers{10000};  // jobs that change files
        std::chrono::milliseconds services{2000};  // each service
        std::chrono::milliseconds workers{500};    // the lanes' idle workers
    };

    explicit Lifetime(ipc::Lanes& lanes) : lanes_(lanes) {}
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;

    // Starts `service` now (a failure goes to the app log) and stops it at the end, before
    // the services added earlier.
    void add(hvcore::Service& service);

    // The end, in order; what did not finish in time goes to the app log. Answers whether
    // every job that changes files finished.
    bool shut_down(const Waits& waits);
    bool shut_down() { return shut_down(Waits{}); }

private:
    ipc::Lanes& lanes_;
    std::vector<hvcore::Service*> started_;
};

}  // namespace halvane
