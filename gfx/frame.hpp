// The engine frame: what `/frame` carries. A 32-bit little-endian header length n, n bytes of
// JSON header {rect, t, ops}, zero padding to a multiple of 4, then the binary area the ops'
// byte ranges point into. A malformed frame is a frame without ops, never an error: the page
// is answered and the engine keeps its state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "gfx/fields.hpp"

namespace hvgfx::live {

struct Envelope {
    Json header;  // null when the frame is malformed
    ByteView bin;  // points into the body
};
Envelope unpack(ByteView body);

// Where the canvas lies in the layer, in physical pixels.
struct Rect {
    float left = 0, top = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};
// The header's "rect" when it is 4 elements with a width above 0 (a non-number element counts
// as 0); none keeps the previous rect.
std::optional<Rect> header_rect(const Json& header);
// The header's "t" when it is a number, else 0.
double header_time(const Json& header);

// The canvas texture's size for a rect, and the op that (re)specifies it: RGBA 8-bit, no data.
std::array<std::uint32_t, 2> canvas_size(const Rect& r);
Json canvas_op(std::uint32_t w, std::uint32_t h);

// The page's name for its canvas is 0: in a draw's, blit's or clear's "target" and a read's or
// blit's "source" it becomes the canvas texture's id. True when the op draws into the canvas,
// which then needs presenting.
bool retarget(Json& op);

}  // namespace hvgfx::live
