#include "app/lifetime.hpp"

#include <fmt/format.h>

#include "core/base/log.hpp"
#include "core/base/poll.hpp"
#include "core/base/proc.hpp"

namespace halvane {

void Lifetime::add(hvcore::Service& service) {
    if (auto st = service.start(); !st)
        hvcore::log_line(fmt::format("{} did not start: {}", service.name(), st.error().text()));
    started_.push_back(&service);
}

bool Lifetime::shut_down(const Waits& waits) {
    using hvcore::Clock;
    // 1. A command that arrives from now on is answered at once: the application is quitting.
    lanes_.close();
    // 2. Every long poll is answered now, and any asked from now on at once.
    (void)hvcore::poll::Timers::get().stop(Clock::now());
    // 3. Work that changes files stops at its next clean point (a photo moved with its side
    // files, a copy published whole) and is given a while to get there; what only reads is
    // no longer wanted.
    hvcore::request_stop();
    lanes_.drop_queued_readers();
    const bool writers_done = lanes_.wait_for_writers(Clock::now() + waits.writers);
    if (!writers_done) hvcore::log_line("quit: work that changes files did not finish in time");
    // 4. The services, the last started first.
    for (auto it = started_.rbegin(); it != started_.rend(); ++it)
        if (auto st = (*it)->stop(Clock::now() + waits.services); !st)
            hvcore::log_line(fmt::format("quit: {}: {}", (*it)->name(), st.error().text()));
    started_.clear();
    // 5. The workers, once their queues are empty.
    if (auto st = lanes_.stop(Clock::now() + waits.workers); !st)
        hvcore::log_line("quit: " + st.error().text());
    (void)hvcore::proc::reap_detached();
    return writers_done;
}

}  // namespace halvane
