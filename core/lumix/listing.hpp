// The whole card listing: the camera in playback mode, Browse page after page, then back to
// recording (and to live view when it was on).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/error.hpp"
#include "core/lumix/browse.hpp"
#include "core/lumix/camera.hpp"
#include "core/lumix/clock.hpp"
#include "core/lumix/replies.hpp"

namespace hvcore::lumix {

// One Browse page from `start`: browse_at bound to the camera, or a stand-in in tests.
using BrowsePage = std::function<Result<BrowseReply>(std::uint64_t start)>;

// Every item on the card, in listing order. The first status 500 of a listing is retried
// once after 1.2 s; any other failure fails with "사진 목록을 못 받았어요: <why>" or the
// parser's "bad DIDL: <why>". Recording mode is asked for again either way.
Result<std::vector<Item>> list_items_with(const Exchange& cam, const BrowsePage& browse, const Clock& clock,
                                          bool was_streaming);

}  // namespace hvcore::lumix
