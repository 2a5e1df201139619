// The app channel's output: one JSON object a line, compact with its keys in ascending order.
// A child writes to its standard output (the main program reads it); a login item writes to
// every client of its socket. Any thread may emit; one lock keeps each line whole.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.hpp"
#include "hvlink/queue.hpp"

namespace hvlink::service {

// What a socket client may have waiting before it is dropped: one that stops reading must not
// hold the service up, nor make it hold without bound.
inline constexpr std::size_t kMaxClientBacklog = 8u << 20;

class Channel {
public:
    // A login item writes to its socket clients only; set before anything else is emitted.
    void set_stdout(bool on) { to_stdout_ = on; }

    void emit(const hvcore::Json& event);
    void log(const std::string& msg);
    // A line that is already written out (the registrar's status line, a replayed "ready").
    void write_line(std::string_view line);
    // The last "ready" event written, as its line.
    std::optional<std::string> last_ready();

    // A socket client: written without blocking, what it does not take kept for it (up to
    // kMaxClientBacklog) and sent as it drains. The caller owns the descriptor and closes it
    // after remove_client; a client dropped here is only shut down.
    void add_client(int fd);
    void remove_client(int fd);

private:
    struct Client {
        std::string pending;
        Source drain;
    };
    void write_locked(std::string_view line);
    // Sends what `fd` has waiting; false when the client is to be dropped.
    bool flush_locked(int fd, Client& c);
    void drop_locked(int fd);

    bool to_stdout_ = true;
    std::mutex m_;
    std::optional<std::string> last_ready_;
    std::map<int, Client> clients_;
};

// The line of an event: compact, sorted keys, invalid UTF-8 replaced, one line feed.
std::string event_line(const hvcore::Json& event);

}  // namespace hvlink::service
