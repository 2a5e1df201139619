/*
 * Takes a frame's body apart and fits its ops to the replayer. unpack splits the bytes into a JSON
 * header and a view of the binary area; the rect and time are then read from that header, and the
 * rect gives the size for the op that specifies the canvas texture. retarget rewrites one op in
 * place. Nothing is kept between calls.
 */
#include "gfx/frame.hpp"

#include <cstring>

#include "gfx/sizes.hpp"

namespace hvgfx::live {

namespace {

// An absent field, null, text or 0.0 does not count as zero, so such an op keeps its target.
bool is_zero(const Json& op, const char* key) {
    auto it = op.find(key);
    return it != op.end() && it->is_number_integer() && it->get<std::int64_t>() == 0;
}

}  // namespace

Envelope unpack(ByteView body) {
    Envelope e;
    if (body.size() < 4) return e;
    const std::uint64_t n = std::uint64_t{body[0]} | std::uint64_t{body[1]} << 8 |
                            std::uint64_t{body[2]} << 16 | std::uint64_t{body[3]} << 24;
    // n is held in 64 bits, so 4 + n cannot wrap even for a length near 2^32.
    if (4 + n > body.size()) return e;
    auto parsed = hvcore::parse_json(hvcore::as_text(body.subspan(4, static_cast<std::size_t>(n))));
    if (!parsed) return e;
    e.header = std::move(parsed).value();
    // The padding is 0 to 3 bytes: n = 5 gives 4 + 5 + 3 = 12, and n = 8 gives 4 + 8 + 0 = 12.
    const std::uint64_t start = 4 + n + (4 - n % 4) % 4;
    if (start < body.size()) e.bin = body.subspan(static_cast<std::size_t>(start));
    return e;
}

std::optional<Rect> header_rect(const Json& header) {
    if (!header.is_object()) return std::nullopt;
    auto it = header.find("rect");
    if (it == header.end() || !it->is_array() || it->size() != 4) return std::nullopt;
    if (!(*it)[2].is_number() || !((*it)[2].get<double>() > 0)) return std::nullopt;
    const auto v = f32_array(header, "rect").value();
    return Rect{v[0], v[1], v[2], v[3]};
}

double header_time(const Json& header) {
    if (!header.is_object()) return 0;
    auto it = header.find("t");
    return it != header.end() && it->is_number() ? it->get<double>() : 0;
}

std::array<std::uint32_t, 2> canvas_size(const Rect& r) {
    return {canvas_extent(r.width), canvas_extent(r.height)};
}

Json canvas_op(std::uint32_t w, std::uint32_t h) {
    return Json{{"op", "tex"},   {"tex", kCanvasId}, {"dim", 2},      {"level", 0},
                {"internal", 32856}, {"w", w},       {"h", h},        {"d", 1},
                {"format", 6408}, {"type", 5121}};
}

bool retarget(Json& op) {
    if (!op.is_object()) return false;
    auto it = op.find("op");
    if (it == op.end() || !it->is_string()) return false;
    const std::string& name = it->get_ref<const std::string&>();
    bool present = false;
    if ((name == "draw" || name == "blit" || name == "clear") && is_zero(op, "target")) {
        // is_zero has found the key, so this replaces a value and inserts nothing; name still
        // refers to the op's text.
        op["target"] = kCanvasId;
        present = true;
    }
    if ((name == "read" || name == "blit") && is_zero(op, "source")) op["source"] = kCanvasId;
    return present;
}

}  // namespace hvgfx::live
