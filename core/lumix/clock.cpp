/*
 * Supplies the Clock for real use: a steady time source, unaffected by changes to the system time,
 * and a blocking sleep.
 */
#include "core/lumix/clock.hpp"

#include <thread>

namespace hvcore::lumix {

const Clock& real_clock() {
    static const Clock clock{[] { return std::chrono::steady_clock::now(); },
                             [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
    return clock;
}

}  // namespace hvcore::lumix
