// The one wording for operations whose subsystem this build does not carry, so the page
// shows a clear reason instead of a silent failure or a pretended success.
#pragma once

#include <string>

#include "core/base/error.hpp"

namespace hvcore {

inline Error unavailable(const std::string& what) {
    return Error(what + " is not available in this build", ErrorKind::unavailable);
}

}  // namespace hvcore
