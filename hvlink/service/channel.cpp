#include "hvlink/service/channel.hpp"

#include <unistd.h>

#include <cerrno>

namespace hvlink::service {

std::string event_line(const hvcore::Json& event) {
    return event.dump(-1, ' ', false, hvcore::Json::error_handler_t::replace) + "\n";
}

void Channel::emit(const hvcore::Json& event) {
    const std::string line = event_line(event);
    std::lock_guard lock(m_);
    if (event.is_object() && event.value("ev", "") == "ready") last_ready_ = line;
    write_locked(line);
}

void Channel::log(const std::string& msg) { emit({{"ev", "log"}, {"msg", msg}}); }

void Channel::write_line(std::string_view line) {
    std::lock_guard lock(m_);
    write_locked(line);
}

std::optional<std::string> Channel::last_ready() {
    std::lock_guard lock(m_);
    return last_ready_;
}

void Channel::write_locked(std::string_view line) {
    // A failed write is left alone: the end of standard input ends a child whose reader left.
    while (!line.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        line.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace hvlink::service
