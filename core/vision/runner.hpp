// Runs of the vision tool: a fresh child of `halvane-vision` per request, with a time limit,
// both output streams drained while it runs, one app-log line per run that is worth one, and
// the process-wide list of run labels that have answered once (the others carry the first-run
// flag, so the tool allows its slow first stages four times their time).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/error.hpp"

namespace hvcore::vision {

namespace fs = std::filesystem;

// A run's time limit, counted from the child's start.
inline constexpr std::chrono::seconds kRunLimit{120};

extern const char* const kToolMissing;

// How one run of the tool ended: its exit code or the signal that ended it, and everything it
// wrote on its two output streams.
struct ToolRun {
    int exit_code = -1;  // -1 when a signal ended it
    int signal = 0;
    Bytes out;
    Bytes err;

    bool ok() const { return exit_code == 0 && signal == 0; }
    // "exit status: 1", "signal: 9".
    std::string status_text() const;
    std::string err_text() const;  // standard error as UTF-8, invalid bytes replaced
};

// Where the tool may be, in the order they are tried.
struct ToolPlaces {
    std::optional<std::string> env;  // HALVANE_VISION when set and valid UTF-8
    std::string exe_dir;             // the running program's folder; empty when unknown
    std::string dev;                 // the build's own tool; empty in a build without one
};
ToolPlaces default_tool_places();
// The first candidate that exists (of any kind): the variable, "halvane-vision" beside the
// program, "../Resources/halvane-vision" from it, the build's tool. kToolMissing otherwise.
Result<fs::path> find_tool(const ToolPlaces& places);
Result<fs::path> helper();

// <temporary folder>/halvane-<pid>-<nanoseconds since the epoch>-<name>; not created here.
fs::path tmp(std::string_view name);
// Writes a private input of the tool (a photo of the user's) to a new tmp(name): created
// exclusively with mode 0600, so nothing planted under the name is written through and no
// other user reads it. A name already taken is drawn again.
Result<fs::path> write_private(std::string_view name, ByteView bytes);
// Removes a temporary file; a failure changes nothing for the caller.
void remove_quietly(const fs::path& path);

// One run of the tool with `args` (the verb first). A run that is still going at `limit` is
// killed and reaped and fails with the time-limit sentence; the tool's own failure (non-zero
// exit) is a result, not an error. `label` names the run in the log and the answered list.
Result<ToolRun> run_helper(const std::string& label, const std::vector<std::string>& args,
                           std::chrono::seconds limit = kRunLimit);
// Whether a run with this label has completed without a stage time-out in this process.
bool answered(const std::string& label);

// The tool run directly, without limit, flag, log line or answered mark (the feature prints and
// the trash, which the page does not serialise and which must not be cut off midway).
Result<ToolRun> run_plain(const std::vector<std::string>& args);

}  // namespace hvcore::vision
