// Installing a checked update: streamed and hashed download beside the install folder,
// unpack, checks of the new folder, the page's go-ahead, the swap with roll-back, relaunch.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/base/bytes.hpp"
#include "core/base/error.hpp"
#include "core/update/config.hpp"
#include "core/update/manifest.hpp"
#include "core/update/state.hpp"

namespace hvcore::update {

namespace fs = std::filesystem;

// The two renames the swap needs; each answers 0 or an errno value. Tests replace them.
struct SwapOps {
    std::function<int(const fs::path& a, const fs::path& b)> exchange;  // a and b trade places
    std::function<int(const fs::path& from, const fs::path& to)> rename;
};
SwapOps system_swap_ops();

// Installs `m` in place of the install folder `folder`; on success the new build is there.
// When the program quits meanwhile it stops before the swap with a `cancelled` error.
Status install(Slot& s, const Config& c, const fs::path& folder, const Manifest& m,
               const SwapOps& ops = system_swap_ops());

// The one folder in `dir` that holds an identifier file.
Result<fs::path> single_app(const fs::path& dir);
// The new folder's program, identifier, build file, permission bits and tree.
Status check_unpacked(const fs::path& folder, const Manifest& m);
// Puts `fresh` at `folder` and the running folder at `parked`; on failure `folder` is as before.
Status swap(const fs::path& folder, const fs::path& fresh, const fs::path& parked, const SwapOps& ops);

// Lower-case hexadecimal, two digits per byte.
std::string hex(ByteView bytes);

// The text for the user: the first user message in the chain, else the general one with the top message.
std::string user_message(const Error& e);
// Logs a failed install, clears its work folder when the install folder is intact, and shows the error.
void report_failure(Slot& s, const fs::path& folder, const Manifest& m, const Error& e);
// Removes the install's work folder, unless the install folder is gone: then it may hold the only old copy.
void discard_work(const fs::path& folder, const Manifest& m);

// Starts the detached script that waits for `pid` to end and then starts the new program.
Status relaunch(const fs::path& folder, pid_t pid);
// After a successful install: relaunch, quit through the shell's hook, and end the process
// unless the shell is already ending it (then it returns).
void restart(Slot& s, const fs::path& folder);

}  // namespace hvcore::update
