// The camera's live view: UDP datagrams, each a JPEG behind a header of the camera's, kept
// newest only in the record while the page polls for it.
#pragma once

#include <memory>
#include <optional>

#include "core/base/bytes.hpp"
#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "core/lumix/state.hpp"

namespace hvcore::lumix {

// The JPEG in a datagram: from its first start-of-image marker to the end of its last
// end-of-image marker; none when that is not at least a few bytes of picture.
std::optional<ByteView> jpeg_in(ByteView datagram);

// Binds links.live_port (0: any, for tests) without address reuse, asks the camera to stream
// there, and starts the receiver, which runs until `streaming` turns false and then tells
// the camera to stop. {"ok": true} at once when live view runs or is starting already.
Result<Json> start_stream(const std::shared_ptr<State>& st, const Links& links);

// The newest frame, while it is less than 3 s old.
std::optional<Bytes> frame(State& st, const Clock& clock);

}  // namespace hvcore::lumix
