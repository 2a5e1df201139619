// The program's entry: settles the process, starts the lanes and the services, builds the
// shell state, picks the host (the desktop window, or the headless server with --serve or
// without a display), schedules the vision warm-up on its loop, hands the updater its quit
// hook, runs until the application exits, then shuts down in order.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "app/headless_host.hpp"
#include "app/lanes.hpp"
#include "app/lifetime.hpp"
#include "app/process.hpp"
#include "app/shell_state.hpp"
#include "core/base/events.hpp"
#include "core/base/fsx.hpp"
#include "core/base/paths.hpp"
#include "core/base/poll.hpp"
#include "core/decode/driver.hpp"
#include "core/link/client.hpp"
#include "core/tether/session.hpp"
#include "core/update/updater.hpp"
#include "core/vision/warmup.hpp"

#ifdef HV_HAVE_DESKTOP
#include "app/desktop_host.hpp"
#endif

namespace {

// The vision tool's warm-up waits this long after start, so it never competes with the
// first folder and photo the user opens.
constexpr unsigned kWarmUpDelayMs = 20000;

bool env_present(const char* name) { return std::getenv(name) != nullptr; }

bool display_available() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* v = std::getenv(name);
        if (v && *v) return true;
    }
    return false;
}

// The start-up failure form: one line on standard error, status 101.
[[noreturn]] void fail_start(const std::string& why) {
    std::fprintf(stderr, "halvane: cannot start: %s\n", why.c_str());
    std::exit(101);
}

std::unique_ptr<halvane::Host> choose_host(halvane::ShellState& state, halvane::ipc::Lanes& lanes, int argc,
                                           char** argv) {
    auto args = halvane::parse_serve_args(argc, argv);
    if (!args) fail_start(args.error().text());
    if (!args->serve) {
#ifdef HV_HAVE_DESKTOP
        if (display_available()) {
            auto host = halvane::make_desktop_host(state, lanes, argc, argv);
            if (!host) fail_start("the desktop window could not be built");
            return host;
        }
        std::fputs("halvane: no display (DISPLAY and WAYLAND_DISPLAY are unset); serving headless instead\n", stderr);
#else
        (void)display_available;
        std::fputs("halvane: this build has no desktop window; serving headless instead\n", stderr);
#endif
    }
    auto host = halvane::HeadlessHost::start(state, args->port, args->test_routes, &lanes);
    if (!host) fail_start(host.error().text());
    return std::move(*host);
}

int run(int argc, char** argv) {
    // Any value, the empty one included, means a performance run: no warm-up competes with it.
    const bool perf = env_present("HALVANE_PERF");

    halvane::ipc::Lanes lanes;
    halvane::Lifetime life(lanes);
    life.add(hvcore::poll::Timers::get());
    life.add(hvcore::decode::prefetch_service());

    // Temporary files left by a process that ended midway (a crash, a power cut) are
    // removed where earlier runs wrote them; this run's folders are noted for the next.
    const auto temp_list = hvcore::paths::state_dir() / "temp-folders";
    hvcore::fsx::record_temp_folders(temp_list);
    lanes.submit(halvane::ipc::Lane::io, [temp_list] { (void)hvcore::fsx::sweep_temps(temp_list); });

    halvane::ShellState state;
    auto host = choose_host(state, lanes, argc, argv);
    if (!perf)
        host->after(kWarmUpDelayMs, [&lanes] { lanes.submit(halvane::ipc::Lane::io, hvcore::vision::warm_up); });

    halvane::Host* h = host.get();
    // What modules publish for the page (live view among it) goes out through the host's emit
    // channel; the subscription ends before the host does.
    auto to_page = hvcore::events::subscribe([h](const hvcore::events::Event& e) {
        if (e.frame.empty()) (void)h->emit(e.window, e.name, e.payload);
        else (void)h->emit_frame(e.window, e.name, e.payload, e.frame);
    });
    hvcore::update::set_quit([h] { h->quit(0); });
    life.add(hvcore::update::service());
    life.add(hvcore::link::service());
    life.add(hvcore::tether::service());

    int code = host->run();
    life.shut_down();

    // What is left (a decode nobody waits for, the host's objects) ends with the process.
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
    halvane::process::settle_openmp(argv);
    halvane::process::settle();
    try {
        return run(argc, argv);
    } catch (const std::system_error&) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
}
