// What the service reads before it starts: its command line, its configuration file, the
// environment's test seams and the facts of this computer.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.hpp"

namespace hvlink::service {

namespace fs = std::filesystem;

struct Options {
    std::optional<fs::path> state;
    bool enable = false;
    bool agent = false;
    std::optional<std::string> name;
    // --register: the registrar's verb ("status" when the option is last).
    std::optional<std::string> register_verb;
};

// Scans left to right; unknown arguments are ignored, and so is an option whose value is
// missing because it is the last argument (--no-p2p among the ignored: there is no multipeer
// here). Nothing after --register is looked at.
Options parse_options(const std::vector<std::string>& args);

// config.json of the link state folder; every field is optional.
struct Config {
    std::optional<std::string> default_session_dir;
    std::optional<std::string> name;
    std::optional<bool> enabled;
    std::optional<std::string> cert;
};

// A missing file, text that is not a JSON object, or any known key of the wrong type gives
// a Config with every field absent.
Config read_config(const fs::path& file);
// Only the present keys; the folder is made when missing. Failures are silent: the
// configuration in memory stays in force.
void save_config(const fs::path& file, const Config& config);

// How long a connection may wait: for the photographer's answer once a code shows, and for
// its admission otherwise.
struct Timeouts {
    std::chrono::milliseconds pairing{120'000};
    std::chrono::milliseconds handshake{30'000};
};
// HALVANE_LINK_TIMEOUTS="pairing=MS,handshake=MS" shortens them for tests; anything it does
// not name, or names with a value that is not a whole positive number, keeps its default.
Timeouts timeouts_from(const char* text);

// The link state folder when --state is not given: <config folder>/link.
fs::path default_state_dir();
// The name phones show: the pretty host name of /etc/machine-info, else the host name.
std::string computer_name();
// 16 hex digits, stable for this computer: SHA-256 of "hvlink host " and the machine id
// (else the host name, else "mac"), first 8 bytes.
std::string host_key();
// The running program's own path, links resolved; `argv0` when the system cannot tell.
std::string self_exe(const std::string& argv0);

}  // namespace hvlink::service
