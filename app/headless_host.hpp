// The headless host: the page, the router and the events over HTTP on 127.0.0.1, for
// machines without a display and for end-to-end tests that drive a browser.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/host.hpp"
#include "app/shell_state.hpp"
#include "core/base/error.hpp"

namespace halvane {

namespace ipc {
class Lanes;
}

// What the command line asks of the program: `--serve` picks this host, `--port N`
// (or `--port=N`) its port, 0 meaning any free one, `--test-routes` the routes through
// which end-to-end tests press buttons the headless host has none of. Nothing after
// `--` is an option (a file may well be called "--serve"); other arguments are left alone.
struct ServeArgs {
    bool serve = false;
    std::uint16_t port = 0;
    bool test_routes = false;
};
hvcore::Result<ServeArgs> parse_serve_args(int argc, char** argv);

// What one connection may cost the headless host. The defaults are the program's; tests
// shrink them.
struct ServeLimits {
    // The largest request body, or bridge message, a caller with the token may send: a 16-bit
    // export of a 170-megapixel photo. Larger ones are refused before they are read.
    std::uint64_t max_body = std::uint64_t(1) << 30;
    // A connection whose request (headers or body) stalls this many seconds is closed; the
    // bridge's sockets are exempt, they wait quietly between commands.
    unsigned idle_seconds = 10;
    // Connections open at once from one client address; more are closed as they arrive.
    int per_client = 32;
};

class HeadlessHost final : public Host {
public:
    // Listens on 127.0.0.1:`port` with a fresh launch token. The server lives on the
    // calling thread's default main context; run() must be called where that context
    // can be acquired.
    // With `test_routes`, POST /test/<action> (token-guarded like every request) presses
    // the close button, opens files, clicks menu items, drops files, queues dialog
    // answers and quits; GET /test/state reports the virtual windows.
    // The router's calls run on `lanes` (which must outlive the host) or, without them,
    // on lanes of the host's own. A request the checks refuse is answered at once and its
    // connection closed, its body never read.
    static hvcore::Result<std::unique_ptr<HeadlessHost>> start(ShellState& state, std::uint16_t port,
                                                               bool test_routes = false, ipc::Lanes* lanes = nullptr,
                                                               ServeLimits limits = {});
    ~HeadlessHost() override;
    HeadlessHost(const HeadlessHost&) = delete;
    HeadlessHost& operator=(const HeadlessHost&) = delete;

    // Prints the address line on standard output, then serves until quit().
    int run() override;
    // The windows are virtual: what the page asks of them is recorded, and the viewer is
    // whatever browser page opens a bridge socket for it.
    void show_main() override;
    void hide_main() override;
    // Callable from any thread; delivered on the server's main context. Fails when no
    // socket of that window is open.
    hvcore::Status emit(std::string_view window, std::string_view event, const hvcore::Json& payload) override;
    // A text message {"event", "payload", "frame": byte count}, then the bytes alone as the next
    // binary message on the same socket.
    hvcore::Status emit_frame(std::string_view window, std::string_view event, const hvcore::Json& payload,
                              hvcore::SharedBytes frame) override;
    void quit(int code) override;
    void after(unsigned ms, std::function<void()> fn) override;
    void open_viewer() override;
    bool focus_window(std::string_view label) override;
    hvcore::Status set_title(std::string_view label, const std::string& title) override;
    hvcore::Result<bool> fullscreen(std::string_view label) override;
    hvcore::Status set_fullscreen(std::string_view label, bool on) override;
    hvcore::Status set_zoom(std::string_view label, double zoom) override;
    void set_menu(std::vector<MenuItem> menu) override;
    // Answers from the queue a test fills (POST /test/dialog); cancelled when it is empty.
    hvcore::Result<hvcore::Json> dialog(const DialogRequest& request) override;
    void exit_acknowledged() override;
    // The virtual windows, the menu, the dialogs asked and the exit handshake, as JSON.
    hvcore::Json test_state() const;

    std::uint16_t port() const;
    const std::string& token() const;
    // "http://127.0.0.1:PORT/#t=TOKEN": the page reads the token from the fragment,
    // which the browser never sends to the server or into its history of requests.
    std::string address() const;

    struct Impl;

private:
    explicit HeadlessHost(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace halvane
