#include "app/window_protocol.hpp"

#include <array>

#include <fmt/format.h>

namespace halvane {

namespace {
constexpr std::array<std::string_view, 4> kProtocol = {"close_ack", "opened_paths", "close_to_page",
                                                       "hide_main_window"};
}  // namespace

std::optional<ipc::Reply> handle_protocol(std::string_view name, const hvcore::Json&, ShellState&, Host&) {
    for (auto known : kProtocol)
        // The close button and the opened paths are not wired yet; saying so is
        // better than answering as if the page had taken over the close button.
        if (name == known) return ipc::Reply::failure("not supported yet");
    return std::nullopt;
}

ipc::Reply unknown_shell_command(std::string_view name) {
    return ipc::Reply::failure(fmt::format("unknown shell command '{}'", name));
}

}  // namespace halvane
