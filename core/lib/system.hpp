// Router-run commands about the application itself and the desktop.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/error.hpp"
#include "core/base/json.hpp"

namespace hvcore::sys {

// {open, perf, perfScenario, selftest} from the environment and the command line.
// `argv` is the process's arguments after the program name.
Json startup(const std::vector<std::string>& argv);
// The process's own arguments after the program name, as the kernel holds them.
std::vector<std::string> process_args();
// Appends the page's line (already time-stamped by the page) to the app log file (HALVANE_LOG,
// else the default; nothing when HALVANE_LOG is empty); a CR or LF inside it is written as a
// backslash followed by "r" or "n".
Status page_log(std::string_view msg);
// Creates the folder and all missing parents.
Status make_dirs(std::string_view path);

// The address rule of open_url and the HTTP helper: "https://...", or "http://" whose
// host as libcurl parses it is exactly 127.0.0.1 or localhost; never a user part.
// Case-sensitive.
bool web_address_allowed(std::string_view url);

// Shows the item in the file manager (FileManager1 over D-Bus, else its folder).
Status reveal(std::string_view path);
// Opens an allowed web address in the default browser; "refusing to open non-http url".
Status open_url(std::string_view url);
// Opens files (variant addresses reduced) with an application installed in the XDG
// application folders, given by its desktop id ("org.gnome.eog.desktop"); any other text,
// a path to a .desktop file included, is "not an application: {}"; "file not found".
Status open_with(const std::vector<std::string>& paths, std::string_view app);
// One element per path: its modification time in nanoseconds since the epoch, or
// empty; joined with "," in request order.
std::string folder_stamp(const std::vector<std::string>& paths);

// Puts text on the desktop clipboard.
Status copy_text(std::string_view text);
// A PNG image onto the clipboard, for web views whose own clipboard refuses images.
Status copy_image(ByteView png);

}  // namespace hvcore::sys
