// What the shell needs of a host for the page: the desktop window or the headless server.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/error.hpp"
#include "core/base/json.hpp"

namespace halvane {

// One entry of the application menu the page builds. A separator has only `separator`;
// a sub-menu has `label` and its `items`; an action item has `id`, `label`, an optional
// accelerator in GTK's form ("<Primary><Shift>z") and whether it can be chosen.
struct MenuItem {
    std::string id;
    std::string label;
    std::string accel;
    bool enabled = true;
    bool separator = false;
    bool submenu = false;
    std::vector<MenuItem> items;
};

// A native dialog the page asks for.
struct DialogRequest {
    enum class Kind { open_file, open_folder, message, ask, confirm };
    Kind kind = Kind::message;
    std::string window = "main";  // the window the dialog belongs to
    std::string title;
    std::string message;
    std::string level = "info";  // message, ask, confirm: "info", "warning" or "error"
    bool multiple = false;       // open_file, open_folder
    std::string default_path;    // open_file, open_folder: where the chooser starts
    // open_file: named lists of extensions without the dot ("Photos", {"jpg", "arw"}).
    std::vector<std::pair<std::string, std::vector<std::string>>> filters;
};

class Host {
public:
    virtual ~Host() = default;
    // Runs the event loop until the application exits; returns the exit status.
    virtual int run() = 0;
    // Brings window "main" back: leaves the minimised state, shows it, focuses it.
    virtual void show_main() = 0;
    // Hides window "main", leaving full screen first. Callable from any thread.
    virtual void hide_main() = 0;
    // Sends an event to the page in one window ("main" or "viewer"), or every window when
    // empty. Fails when no page is there to receive it. Callable from any thread.
    virtual hvcore::Status emit(std::string_view window, std::string_view event, const hvcore::Json& payload) = 0;
    // The same for an event that carries bytes (a live-view frame): the page's listeners get
    // the payload and the bytes, which reach the page without a copy made per frame.
    virtual hvcore::Status emit_frame(std::string_view window, std::string_view event, const hvcore::Json& payload,
                                      hvcore::SharedBytes frame) = 0;
    // Asks the application to exit with `code`: the page is asked first and given a
    // short while to write what it still holds. Callable from any thread.
    virtual void quit(int code) = 0;
    // Runs `fn` on the event loop's thread after `ms` milliseconds: the watchdogs and the
    // delayed start-up work, which so need no thread of their own. Callable from any
    // thread; never runs once the loop has ended.
    virtual void after(unsigned ms, std::function<void()> fn) = 0;

    // ---- operations the page asks for; callable from any thread

    // Creates window "viewer" with the viewer page, or focuses it when it exists.
    virtual void open_viewer() = 0;
    // Shows and focuses the window labelled `label`; false when there is none.
    virtual bool focus_window(std::string_view label) = 0;
    virtual hvcore::Status set_title(std::string_view label, const std::string& title) = 0;
    virtual hvcore::Result<bool> fullscreen(std::string_view label) = 0;
    virtual hvcore::Status set_fullscreen(std::string_view label, bool on) = 0;
    // The web view's zoom factor (1 = 100 %).
    virtual hvcore::Status set_zoom(std::string_view label, double zoom) = 0;
    // Replaces the application menu; a click on an item sends its id to the page.
    virtual void set_menu(std::vector<MenuItem> menu) = 0;
    // Shows a dialog and waits for the answer: for the choosers the chosen path (or a list
    // with `multiple`), null when cancelled; true/false for ask and confirm; null for a
    // message. Never called on the thread that runs the event loop.
    virtual hvcore::Result<hvcore::Json> dialog(const DialogRequest& request) = 0;
    // The page has written what it held and lets the application exit.
    virtual void exit_acknowledged() = 0;
};

}  // namespace halvane
