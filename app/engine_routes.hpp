// The routes of the native viewer engine (/start, /stop, /info, /bg, /tex, /frame), the same on
// the desktop's `hvengine` scheme and under the headless host's /engine/. The router never waits
// for the engine: every request is answered by whoever comes first (the engine's reply, an
// error path, the watchdog after about 4 s), through a slot that holds its responder once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/error.hpp"
#include "gfx/live.hpp"

namespace halvane::engine {

// Completes one request: the status and the body. Called at most once, from any thread.
using Respond = std::function<void(int status, hvcore::Bytes body)>;

// The layer beneath the page: where the engine's picture goes, and its size in pixels. The
// headless host has none: the engine replays and reads back only.
struct Layer {
    hvgfx::live::Present present;
    std::uint32_t w = 0, h = 0;
};

// What the router needs of the shell it runs in.
struct Shell {
    // Runs a job on the main thread; false when the event loop has gone.
    std::function<bool(std::function<void()>)> post_main;
    // On the main thread: the layer, or an error text ("no main window", ...).
    std::function<hvcore::Result<Layer>()> make_layer;
    // On the main thread: the page's background transparent (true) or painted.
    std::function<void(bool)> see_through;
};

using Spawn = std::function<hvcore::Result<hvgfx::live::Engine>(hvgfx::live::Options)>;
using Clock = std::function<std::chrono::steady_clock::time_point()>;

struct RouterOptions {
    Shell shell;
    Spawn spawn;                                              // none: hvgfx::live::spawn
    std::function<std::vector<hvgfx::ShaderSrc>()> programs;  // none: `shaders`
    Clock clock;                                              // the watchdog's; none: steady_clock
    bool watchdog_thread = true;                              // false: only `tick` answers late requests
};

// How long a waiting frame may wait for the engine.
inline constexpr std::chrono::milliseconds kAnswerWithin{4000};

class Router {
public:
    explicit Router(RouterOptions o);
    ~Router();
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    // One request: the path with its query ("/frame?wait=1"), the body, its responder.
    void handle(std::string_view path_and_query, hvcore::Bytes body, Respond respond);
    // The layer's pixel size changed.
    void resized(std::uint32_t w, std::uint32_t h);
    // One pass of the watchdog: answers the requests waiting longer than kAnswerWithin.
    void tick();

    struct State;

private:
    std::shared_ptr<State> s_;
};

// The prepared programs: the folder HALVANE_NATIVE_SHADERS names, else the built-in ones.
std::vector<hvgfx::ShaderSrc> shaders();

// The value of the first "key=value" piece of a query, percent-decoded ("+" stays "+"); not
// UTF-8 gives the empty text; none when absent ("key" without "=" does not count).
std::optional<std::string> query(std::string_view query, std::string_view key);

}  // namespace halvane::engine
