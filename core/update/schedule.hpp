// The updater thread's schedule: a check every three hours, every fifteen minutes after a
// failed check, and after a failed install a pause the page's retry can end.
#pragma once

#include <filesystem>

#include "core/update/config.hpp"
#include "core/update/state.hpp"

namespace hvcore::update {

// Reports the last update, clears its leftovers, then checks and installs until a new build
// is in place at `folder` (true: the caller relaunches) or the program quits (false).
bool run_until_installed(Slot& s, const Config& c, const std::filesystem::path& folder);

}  // namespace hvcore::update
