// The app log every native subsystem writes through.
#pragma once

#include <string>
#include <string_view>

namespace hvcore {

// Appends "[UTC time with ms] message\n" to HALVANE_LOG, else the default app log.
// One open, one write and one close per line: concurrent lines never mix. Never fails
// towards the caller.
void log_line(std::string_view message);

// The log line for `message` at the current time, without writing it.
std::string format_log_line(std::string_view message);

}  // namespace hvcore
