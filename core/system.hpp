// Router-run commands about the application itself and the desktop.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace hvcore::sys {

// {open, perf, perfScenario, selftest} from the environment and the command line.
// `argv` is the process's arguments after the program name.
Json startup(const std::vector<std::string>& argv);
// The process's own arguments after the program name, as the kernel holds them.
std::vector<std::string> process_args();
// Appends the page's line (already time-stamped by the page) to the default log file.
Status page_log(std::string_view msg);
// Creates the folder and all missing parents.
Status make_dirs(std::string_view path);

}  // namespace hvcore::sys
