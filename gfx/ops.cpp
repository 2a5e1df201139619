/*
 * Turns one JSON op, or a frame header's whole "ops" array, into typed records without making a GL
 * call. read_ops feeds the elements one by one to read_op, which compares the "op" text with the
 * known names and fills the matching record. Texture ops get their pixel data here through
 * texture_data, while draw, blit and read carry a copy of their JSON along. No state is kept
 * between calls.
 */
#include "gfx/ops.hpp"

namespace hvgfx {

namespace {

// Pixel data of a texture op: the outside upload, else the "bytes" range (a bad range is
// empty data, not a fall-back to "data"), else "data" in Base64.
Bytes texture_data(const Json& op, ByteView bin, const std::optional<ByteView>& upload) {
    // Presence decides, not size: an empty upload is still used and yields no fall-back to the
    // op's own fields.
    if (upload) return pixel_data(op, upload);
    if (has_field(op, "bytes")) return pixel_data(op, byte_range(op, "bytes", bin));
    return pixel_data(op, std::nullopt);
}

std::uint32_t depth(const Json& op) {
    const std::uint32_t d = u32_field(op, "d", 1);
    // An explicit 0 counts as one layer, so a 4 by 4 op with "d" 0 still covers 16 texels.
    return d == 0 ? 1 : d;
}

}  // namespace

Op read_op(const Json& op, ByteView bin, const std::optional<ByteView>& upload) {
    if (!op.is_object()) return Ignored{};
    auto it = op.find("op");
    if (it == op.end() || !it->is_string()) return Ignored{};
    const std::string& name = it->get_ref<const std::string&>();
    if (name == "sources") {
        SourcesOp s;
        auto l = op.find("list");
        if (l != op.end() && l->is_array())
            for (const Json& e : *l) s.list.push_back(e.is_string() ? e.get<std::string>() : std::string());
        return s;
    }
    if (name == "unames") {
        auto n = op.find("names");
        // Without "names" the entry list is empty, and applying it replaces whatever the program
        // had before.
        return UnamesOp{u64_field(op, "p"), n == op.end() ? std::vector<UniformEntry>{} : uniform_entries(*n)};
    }
    if (name == "tex") {
        TexOp t;
        t.tex = u64_field(op, "tex");
        t.dim = dim_text(op);
        t.level = u32_field(op, "level");
        t.w = u32_field(op, "w");
        t.h = u32_field(op, "h");
        t.d = depth(op);
        t.internal = u32_field(op, "internal");
        t.format = u32_field(op, "format");
        t.type = u32_field(op, "type");
        if (has_field(op, "source")) t.source = op.at("source");
        // Read even when "source" is present, because the hook may give nothing and the replayer
        // then uses this data.
        t.data = texture_data(op, bin, upload);
        return t;
    }
    if (name == "sub") {
        SubOp s;
        s.tex = u64_field(op, "tex");
        s.level = u32_field(op, "level");
        s.x = u32_field(op, "x");
        s.y = u32_field(op, "y");
        s.z = u32_field(op, "z");
        s.w = u32_field(op, "w");
        s.h = u32_field(op, "h");
        s.d = depth(op);
        s.format = u32_field(op, "format");
        s.type = u32_field(op, "type");
        s.data = texture_data(op, bin, upload);
        return s;
    }
    if (name == "param") {
        ParamOp p;
        p.tex = u64_field(op, "tex");
        auto pn = op.find("pname");
        // A value such as -1 or "10241" leaves pname unset, which the replayer treats differently
        // from an unknown number only in that it returns earlier.
        if (pn != op.end() && (pn->is_number_unsigned() || (pn->is_number_integer() && pn->get<std::int64_t>() >= 0)))
            p.pname = u32_field(op, "pname");
        p.value = u32_field(op, "value");
        return p;
    }
    if (name == "mip") return MipOp{u64_field(op, "tex")};
    if (name == "del") return DelOp{u64_field(op, "tex")};
    if (name == "clear") {
        ClearOp c;
        c.target = u64_field(op, "target");
        // Without a usable "color" the zeros of ClearOp stay; of five numbers the first four
        // count.
        if (auto col = f64_array(op, "color")) {
            // The page always sends four; a shorter colour is skipped like any malformed op.
            if (col->size() < 4) return Ignored{};
            std::copy_n(col->begin(), 4, c.color.begin());
        }
        return c;
    }
    if (name == "draw") {
        DrawOp d{op, u64_field(op, "prog"), std::nullopt};
        if (has_field(op, "u")) d.floats = range_floats(op, "u", bin);
        return d;
    }
    if (name == "blit") return BlitOp{op};
    if (name == "read") return ReadOp{op};
    return Ignored{};
}

std::optional<std::vector<Op>> read_ops(const Json& header, ByteView bin) {
    if (!header.is_object()) return std::nullopt;
    auto it = header.find("ops");
    if (it == header.end() || !it->is_array()) return std::nullopt;
    std::vector<Op> out;
    out.reserve(it->size());
    // Ignored ops are kept too, so the result has one record per array element, in the same order.
    for (const Json& op : *it) out.push_back(read_op(op, bin));
    return out;
}

}  // namespace hvgfx
