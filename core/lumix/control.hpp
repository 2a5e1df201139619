// Connecting to the camera, letting it go, and what the page is told about the remote.
#pragma once

#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "core/lumix/state.hpp"

namespace hvcore::lumix {

// The identity presented to cameras: the settings entry "lumix"'s "uuid", or a new one
// stored there (the entry's other keys kept; a failed write only costs a new prompt later).
Result<std::string> identity();

// Checks the address, records host, folder and raw, pairs, and marks the pictures already
// on the card as known. {"host", "items", "ok": true}.
Result<Json> connect(State& st, const Links& links, const std::string& host, const std::string& folder, bool raw);

// Ends live view and clears "connected"; nothing is sent to the camera from here.
void disconnect(State& st);

// {"connected", "folder", "host", "log", "raw", "streaming"}, without asking the camera.
Json status(State& st);

// The card's pictures, with live view resumed after when it was on.
Result<std::vector<Item>> list_items(State& st, const Links& links);

}  // namespace hvcore::lumix
