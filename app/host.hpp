// What the shell needs of a host for the page: the desktop window or the headless server.
#pragma once

#include <string_view>

#include "core/json.hpp"

namespace halvane {

class Host {
public:
    virtual ~Host() = default;
    // Runs the event loop until the application exits; returns the exit status.
    virtual int run() = 0;
    // Brings window "main" back: leaves the minimised state, shows it, focuses it.
    virtual void show_main() = 0;
    // Hides window "main", leaving full screen first. Callable from any thread.
    virtual void hide_main() = 0;
    // Sends an event to the page in one window ("main" or "viewer"), or every window when empty.
    virtual void emit(std::string_view window, std::string_view event, const hvcore::Json& payload) = 0;
    // Asks the application to exit with `code`. Callable from any thread.
    virtual void quit(int code) = 0;
};

}  // namespace halvane
