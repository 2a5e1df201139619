// New pictures from the camera's card into the capture folder, and the remote shutter.
#pragma once

#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "core/lumix/state.hpp"

namespace hvcore::lumix {

// Lists the card and saves every picture not seen yet, in listing order; the saved paths.
// Each picture handled is seen from then on, so it is never looked at again until the next
// connect; one that failed to arrive is tried again next time, one too long is not.
Result<std::vector<std::string>> download_new(State& st, const Links& links);

// Releases the shutter, waits for the card to be written, then fetches until the new
// picture is in: {"files", "ok": true}, the files possibly none.
Result<Json> capture(State& st, const Links& links);

}  // namespace hvcore::lumix
