// Every USB camera operation runs the gphoto2 command-line program as a child: no camera
// library is linked in. This is what they share: finding the program, building its
// command, running it with a time limit, and turning its error text into a sentence.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/proc.hpp"

namespace hvcore::tether {

// The program found, with the variables its driver folders need ("CAMLIBS=...").
struct Gphoto {
    std::string program;
    std::vector<std::string> env;
    std::string label;  // "bundled" or "system"
};

// Where the search looks; the defaults are this process's own places.
struct Places {
    std::vector<std::string> bundles;  // folders holding bin/gphoto2, in order
    std::vector<std::string> system;   // absolute program paths, in order
    bool search_path = true;           // then the program name on PATH
    std::string home;                  // for a private library copy; empty: none
};
Places default_places();

// The first program `places` offer, or none.
std::optional<Gphoto> find_gphoto(const Places& places);
// The program for this process: searched until found, then remembered. Thread-safe.
std::optional<Gphoto> resolve();
// The subfolder whose name is greatest in byte order, or none.
std::optional<std::string> version_dir(const std::string& folder);

// A gphoto2 command not yet started.
struct Command {
    std::vector<std::string> argv;
    std::string cwd;
    std::vector<std::string> env;    // "NAME=value", after the inherited ones
    std::vector<std::string> unset;  // removed from the inherited environment
    Command& arg(std::string a) {
        argv.push_back(std::move(a));
        return *this;
    }
};
Command gp();
// gp() working in "{folder}/.halvane/tether-tmp", which is made when missing; where it cannot
// be made the command keeps gp()'s folder.
Command gp_in(const std::string& folder);
// The folder gp_in works in; every file gphoto2 writes lands there first.
std::string tmp_dir(const std::string& folder);

// Starts the command with its three streams piped, to run beside us.
Result<proc::Piped> spawn_piped(const Command& cmd);
// Reads `fd` to its end, handing over each line without its "\n" or "\r\n", invalid UTF-8
// replaced.
void for_each_line(Fd fd, const std::function<void(std::string)>& on_line);
// Runs to the end within `seconds`, both streams collected whatever the exit status.
Result<proc::Output> output_timeout(const Command& cmd, int seconds);
// The sentence for a start failure, chosen by its system code (kept on the error).
Error spawn_error(const Error& start_failure);
// The sentence for a limit that ran out.
std::string timeout_message(int seconds);

extern const char* const kNoGphoto2;

struct Problem {
    std::string code;  // "busy", "permission", "nocamera", "error"
    std::string msg;
};
Problem classify_error(std::string_view text);
// Whether another process holds the camera's USB interface (narrower than "busy").
bool is_claim_error(std::string_view text);
// The line that names gphoto2's failure: the line after "*** Error ***", else an
// "*** Error (...) ***" line, else the last other line.
std::string error_line(std::string_view text);

// Stops the desktop's own camera mounts, which hold a connected camera; never kills by name.
// Off when HALVANE_NO_PTP_KILL is set at all.
void release_ptp();

// "tether {op}: {text}" to the app log unless it repeats the last such line.
void log_err(std::string_view op, std::string_view text);
// Setting values: three decimals at most, whole numbers without a point.
std::string fmt_num(double x);

struct ConfigItem {
    std::string key, name, label, current;
    std::vector<std::string> choices;
    bool readonly = false;
};
// The blocks of "--get-config" output for the names asked, in order.
std::vector<std::pair<std::string, ConfigItem>> parse_config(std::string_view text, const std::vector<std::string>& names);

// Output bytes as text, invalid UTF-8 replaced.
std::string text_of(const Bytes& b);
// Lines without their "\n" or "\r\n".
std::vector<std::string_view> lines_of(std::string_view text);

}  // namespace hvcore::tether
