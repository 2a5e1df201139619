// The link state folder holds the device key and the paired phones: it is private to the user.
#pragma once

#include <filesystem>

#include "core/base/error.hpp"

namespace hvlink {

// Creates `dir` with mode 0700 (its missing parents with the process defaults). An existing
// folder is success and keeps its mode.
hvcore::Status create_state_dir(const std::filesystem::path& dir);

}  // namespace hvlink
