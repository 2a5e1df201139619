/*
 * Keeps one process-wide quit flag that long work must poll, since nothing is interrupted; release
 * on store and acquire on load let a thread that sees it also see earlier writes.
 */
#include "core/base/service.hpp"

#include <atomic>

namespace hvcore {

namespace {
std::atomic<bool>& stop_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}
}  // namespace

void request_stop() { stop_flag().store(true, std::memory_order_release); }
bool stop_requested() { return stop_flag().load(std::memory_order_acquire); }

Status check_stop() {
    if (stop_requested()) return Error("stopped: the application is quitting", ErrorKind::cancelled);
    return {};
}

namespace testing {
void clear_stop_request() { stop_flag().store(false, std::memory_order_release); }
}  // namespace testing

}  // namespace hvcore
