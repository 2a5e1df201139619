// The app log every native subsystem writes through.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace hvcore {

// Appends "[UTC time with ms] message\n" to HALVANE_LOG, else the default app log.
// One open, one write and one close per line: concurrent lines never mix. Never fails
// towards the caller.
void log_line(std::string_view message);

// The file log_line writes: HALVANE_LOG, else the default app log; empty when HALVANE_LOG is empty.
std::filesystem::path log_file();

// The log line for `message` at the current time, without writing it.
std::string format_log_line(std::string_view message);

}  // namespace hvcore
