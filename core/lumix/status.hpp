// The camera's state and its one-shot autofocus, over any command exchange.
#pragma once

#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "core/lumix/camera.hpp"

namespace hvcore::lumix {

// {"ok", "batt", "mode", "remain", "sd", "rec", "raw"}: the tags of a getstate reply (null
// when missing), the "ok" test and the whole reply.
Result<Json> read_state(const Exchange& cam);

// {"ok": true}, or "자동 초점 실패: <reply>".
Result<Json> run_autofocus(const Exchange& cam);

}  // namespace hvcore::lumix
