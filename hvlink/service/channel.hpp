// The app channel's output: one JSON object a line, compact with its keys in ascending order.
// A child writes to its standard output (the main program reads it). Any thread may emit; a
// lock keeps each line whole.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.hpp"

namespace hvlink::service {

class Channel {
public:
    void emit(const hvcore::Json& event);
    void log(const std::string& msg);
    // A line that is already written out (the registrar's own status line).
    void write_line(std::string_view line);
    // The last "ready" event written, as its line.
    std::optional<std::string> last_ready();

private:
    void write_locked(std::string_view line);
    std::mutex m_;
    std::optional<std::string> last_ready_;
};

// The line of an event: compact, sorted keys, invalid UTF-8 replaced, one line feed.
std::string event_line(const hvcore::Json& event);

}  // namespace hvlink::service
