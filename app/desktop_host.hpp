// The desktop host: a GTK window with the page in a WebKitGTK web view.
#pragma once

#include <memory>

#include "app/host.hpp"
#include "app/shell_state.hpp"

namespace halvane {

namespace ipc {
class Lanes;
}

// Builds the application; `argc`/`argv` are the program's own (files and links named
// on the command line reach the page through the open protocol). The page's commands run
// on `lanes`, which outlive the host. Nothing shows before run().
std::unique_ptr<Host> make_desktop_host(ShellState& state, ipc::Lanes& lanes, int argc, char** argv);

}  // namespace halvane
