/*
 * Writes each event as one line to standard output, if that is on, and to every socket client, all
 * under one lock. A client's bytes pass through its `pending` text, so their order holds even when
 * the socket takes part of a line. What is left over waits for a watch on the link queue, which
 * calls flush_locked again when the socket has room.
 */
#include "hvlink/service/channel.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace hvlink::service {

std::string event_line(const hvcore::Json& event) {
    // Without the replace handler, dump throws on text that is not valid UTF-8.
    return event.dump(-1, ' ', false, hvcore::Json::error_handler_t::replace) + "\n";
}

void Channel::emit(const hvcore::Json& event) {
    const std::string line = event_line(event);
    std::lock_guard lock(m_);
    // Stored under the same lock as the write, so last_ready never lags behind what clients were
    // sent. The object test comes first because value() throws on other types.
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

void Channel::add_client(int fd) {
    std::lock_guard lock(m_);
    clients_[fd];
}

void Channel::remove_client(int fd) {
    std::lock_guard lock(m_);
    clients_.erase(fd);
}

// The caller holds m_, as for the other _locked methods; the mutex is not recursive.
void Channel::write_locked(std::string_view line) {
    if (to_stdout_) {
        // A failed write is left alone: the end of standard input ends a child whose reader left.
        for (std::string_view rest = line; !rest.empty();) {
            const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    for (auto it = clients_.begin(); it != clients_.end();) {
        const int fd = it->first;
        Client& c = it->second;
        // Stepped on before any drop, because drop_locked erases this entry and would invalidate
        // the iterator.
        ++it;
        // Counts the new line too: with 8,388,600 bytes waiting, a line of 8 bytes still fits and
        // one of 9 drops the client.
        if (c.pending.size() + line.size() > kMaxClientBacklog) {
            drop_locked(fd);
            continue;
        }
        c.pending.append(line);
        if (!flush_locked(fd, c)) drop_locked(fd);
    }
}

bool Channel::flush_locked(int fd, Client& c) {
    while (!c.pending.empty()) {
        const ssize_t n = ::send(fd, c.pending.data(), c.pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) return false;
        c.pending.erase(0, static_cast<std::size_t>(n));
    }
    if (c.pending.empty()) {
        c.drain.reset();
    } else if (!c.drain) {
        c.drain = link_queue().watch(fd, G_IO_OUT, [this, fd](GIOCondition) {
            std::lock_guard lock(m_);
            // Looked up again by descriptor, since the client may have been removed while the
            // watch waited for the lock.
            auto it = clients_.find(fd);
            if (it == clients_.end()) return false;
            if (!flush_locked(fd, it->second)) {
                drop_locked(fd);
                return false;
            }
            return !it->second.pending.empty();
        });
    }
    return true;
}

void Channel::drop_locked(int fd) {
    // The client's reader sees its end and closes the descriptor.
    ::shutdown(fd, SHUT_RDWR);
    clients_.erase(fd);
}

}  // namespace hvlink::service
