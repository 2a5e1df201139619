// What the desktop host decides about what reaches it: which page addresses count as
// ours, what a request on the command scheme asks for, and which system-opened items
// the page gets to see. Kept free of GTK so it can be checked on its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/ipc.hpp"
#include "core/base/bytes.hpp"
#include "core/base/json.hpp"

namespace halvane::desktop {

// The origin the page is served from; the only one allowed to call the command scheme.
inline constexpr std::string_view kAppOrigin = "halvane://app";

// True for halvane://app and everything under it; false for any other scheme, host,
// port or user part (halvane://app.example/, halvane://x@app/, halvane://app:1/).
bool is_app_uri(std::string_view uri);

// Whether a request on the command scheme may run: it must come from one of our own
// web views (`our_view`), that view must show the app origin, and the request must
// carry that origin in its Origin header (WebKit sets it on every such fetch, and a
// frame of any other origin would name its own).
bool caller_allowed(bool our_view, std::string_view page_uri, const std::optional<std::string>& origin);

// A request on the command scheme (hvipc://ipc/<name>) as the host has read it.
struct IpcRequest {
    std::string host;    // "ipc"
    std::string path;    // "/hv"
    std::string method;  // "POST"
    std::optional<std::string> x_cmd;
    std::optional<std::string> x_args;
    hvcore::Bytes body;
};

// One of the shell commands, with its JSON payload (null when the body
// is empty or not JSON; the command itself rejects missing keys).
struct ProtocolCall {
    std::string name;
    hvcore::Json payload;
};

// An answer given without running anything: a malformed or unknown request.
struct Refusal {
    int status;
    std::string text;
};

using IpcAction = std::variant<ipc::RouterCall, ProtocolCall, Refusal>;

// What a command request asks for. Only POST is accepted; `hv` takes the JSON text
// {"cmd":..,"args":..} as its body, `hv_bin` the headers "x-cmd"/"x-args" and a raw body.
IpcAction ipc_action(IpcRequest request);

// True for the shell commands besides the two carriers (close_ack, opened_paths,
// set_title, dialog_open, ...).
bool is_protocol_name(std::string_view name);

// The entry a system-opened URI adds for the page: a "halvane:" link as it is (the
// scheme in any letter case), a local file URI as its decoded path (invalid UTF-8
// replaced), nothing for anything else.
std::optional<std::string> opened_entry(std::string_view uri);

// The command line handed to GApplication: the program, the options meant for GTK, then
// "--" and every file or link, so that no path is ever read as an option (a second
// launch forwards them to the running instance the same way). Our own options
// (--serve, --port N, --test-routes) are not GTK's and are left out.
std::vector<std::string> application_args(int argc, char** argv);

}  // namespace halvane::desktop
