// The shell commands besides the two router carriers: the close-to-page protocol and
// the opened paths. Both hosts answer them through this one function.
#pragma once

#include <optional>
#include <string_view>

#include "app/host.hpp"
#include "app/ipc.hpp"
#include "app/shell_state.hpp"
#include "core/json.hpp"

namespace halvane {

// The reply to the shell command `name` with its JSON payload, or none when `name` is
// not one of the window-protocol commands (the host then answers with unknown_shell_command).
std::optional<ipc::Reply> handle_protocol(std::string_view name, const hvcore::Json& payload,
                                          ShellState& state, Host& host);

// The failure a host answers for a shell command it does not know.
ipc::Reply unknown_shell_command(std::string_view name);

}  // namespace halvane
