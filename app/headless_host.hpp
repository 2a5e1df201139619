// The headless host: the page, the router and the events over HTTP on 127.0.0.1, for
// machines without a display and for end-to-end tests that drive a browser.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/host.hpp"
#include "app/shell_state.hpp"
#include "core/error.hpp"

namespace halvane {

// What the command line asks of the program: `--serve` picks this host, `--port N`
// (or `--port=N`) its port, 0 meaning any free one. Other arguments are left alone.
struct ServeArgs {
    bool serve = false;
    std::uint16_t port = 0;
};
hvcore::Result<ServeArgs> parse_serve_args(int argc, char** argv);

class HeadlessHost final : public Host {
public:
    // Listens on 127.0.0.1:`port` with a fresh launch token. The server lives on the
    // calling thread's default main context; run() must be called where that context
    // can be acquired.
    static hvcore::Result<std::unique_ptr<HeadlessHost>> start(ShellState& state, std::uint16_t port);
    ~HeadlessHost() override;
    HeadlessHost(const HeadlessHost&) = delete;
    HeadlessHost& operator=(const HeadlessHost&) = delete;

    // Prints the address line on standard output, then serves until quit().
    int run() override;
    // There is no window to show or hide.
    void show_main() override {}
    void hide_main() override {}
    // Callable from any thread; delivered on the server's main context.
    void emit(std::string_view window, std::string_view event, const hvcore::Json& payload) override;
    void quit(int code) override;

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
