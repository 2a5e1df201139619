// The shell commands besides the two router carriers: the close-to-page protocol, the
// opened paths, the exit handshake and the window operations the page asks for. Both
// hosts answer them through handle_protocol, and both route a close press of window
// "main" and the files and links the system opens through the functions below.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/host.hpp"
#include "app/ipc.hpp"
#include "app/shell_state.hpp"
#include "core/base/json.hpp"

namespace halvane {

// Event names the shell sends to the page.
inline constexpr std::string_view kCloseEvent = "hv-close";
inline constexpr std::string_view kOpenedEvent = "hv-opened";
inline constexpr std::string_view kMenuEvent = "hv-menu";    // payload: the item's id
inline constexpr std::string_view kDropEvent = "hv-drop";    // payload: {type, paths}
inline constexpr std::string_view kExitEvent = "hv-exit";    // payload: null; answer with exit_ack
// The menu item the shell handles itself: brings window "main" back.
inline constexpr std::string_view kShowMainId = "win.showMain";
// The system's quit item in the page's application menu.
inline constexpr std::string_view kQuitId = "app.quit";
// How long the close button waits for the page, and quitting for the page's last saves. A page
// still drawing a large photo hears the exit event only when its main thread is free, which
// can take seconds; the wait ends at once when the page answers, so only a page that is gone
// or hung costs the whole of it.
inline constexpr int kCloseWatchdogMs = 500;
inline constexpr int kExitWaitMs = 8000;

// True for every shell command handle_protocol answers.
bool is_shell_command(std::string_view name);

// The reply to the shell command `name` with its JSON payload, or none when `name` is
// not a shell command (the host then answers with unknown_shell_command). `caller` is
// the label of the window whose page called; window operations default to it.
std::optional<ipc::Reply> handle_protocol(std::string_view name, const hvcore::Json& payload, ShellState& state,
                                          Host& host, std::string_view caller = "main");

// The failure a host answers for a shell command it does not know.
ipc::Reply unknown_shell_command(std::string_view name);

// The close button of window "main" was pressed: the page is asked when it has taken the
// button over, and a watchdog hides the window when the page does not acknowledge within
// 500 ms; otherwise the window is hidden at once. Returns the press number.
std::uint64_t close_pressed(ShellState& state, Host& host);

// Files and links the system opened the application with, as URIs: "halvane:" links are
// kept whole, local file URIs become paths, everything else is dropped. When anything is
// kept it is appended to `state.opened`, window "main" is shown and "hv-opened" sent.
// Returns the number of entries kept.
std::size_t system_opened(const std::vector<std::string>& uris, ShellState& state, Host& host);

// A menu item click: "win.showMain" brings window "main" back, "app.quit" quits; every
// other id goes to the page.
void menu_clicked(std::string_view id, Host& host);

// The page's menu tree from its JSON form: an array of {id, label, accelerator, enabled}
// items, {"separator": true} and {label, items: [...]} sub-menus.
hvcore::Result<std::vector<MenuItem>> parse_menu(const hvcore::Json& items);

// A page accelerator ("Cmd+Shift+Z", "Alt+Cmd+Left", "F2") in GTK's form
// ("<Primary><Shift>z"); "Cmd" is the platform's primary modifier (Ctrl here).
hvcore::Result<std::string> menu_accel(std::string_view text);

// The menu tree as JSON again (what the headless host records for tests).
hvcore::Json menu_json(const std::vector<MenuItem>& menu);

}  // namespace halvane
