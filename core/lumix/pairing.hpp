// Pairing with the camera: this installation's identity towards cameras and the request loop
// that waits for the photographer to allow the connection on the camera.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/lumix/camera.hpp"
#include "core/lumix/clock.hpp"

namespace hvcore::lumix {

// A new identity in UUID form (8-4-4-4-12 lowercase hex, third group starting "4", fourth
// "a") from the system's secure generator: a paired camera accepts it without asking again,
// so it must not be guessable.
Result<std::string> new_identity();

// Asks the camera to accept `identity` until it does, refuses, or 45 s pass; a camera that
// does not know identities gets the fallback request at once. Each reply goes to `log`.
Status pair(const Exchange& cam, std::string_view identity, const Clock& clock,
            const std::function<void(const std::string&)>& log);

}  // namespace hvcore::lumix
