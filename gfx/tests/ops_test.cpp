/*
 * Checks how the JSON header of a frame becomes typed ops, with no GL involved. read_ops turns a
 * whole header into a list, and read_op turns one entry into one alternative of a variant, given
 * the frame's binary area and, for texture data, optionally an upload. Malformed input raises no
 * error at this level: an entry comes back as Ignored, or a field takes its default. The tests
 * build their input by hand and share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "gfx/ops.hpp"

using hvgfx::Bytes;
using hvgfx::Json;

// No list and an empty list are different answers. An object in place of the array, or a null
// header, gives no list, while an empty array gives a list of zero ops.
TEST(Ops, HeadersWithoutAnOpsArrayHaveNoOps) {
    EXPECT_FALSE(hvgfx::read_ops(Json::parse(R"({"rect": [0, 0, 1, 1]})"), {}));
    EXPECT_FALSE(hvgfx::read_ops(Json::parse(R"({"ops": {}})"), {}));
    EXPECT_FALSE(hvgfx::read_ops(Json(), {}));
    const auto empty = hvgfx::read_ops(Json::parse(R"({"ops": []})"), {});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(Ops, UnknownOpsAreIgnored) {
    // In turn: an unknown name, a name that is no string, no name, an entry that is no object, and
    // a known name in capitals. Names are matched exactly.
    for (const char* op : {R"({"op": "flush"})", R"({"op": 3})", R"({})", R"([1])", R"({"op": "TEX"})"})
        EXPECT_TRUE(std::holds_alternative<hvgfx::Ignored>(hvgfx::read_op(Json::parse(op), {}))) << op;
}

TEST(Ops, TextureOpsTakeTheirDataFromTheRightPlace) {
    // Each byte is its offset plus one, so the expected data shows where it was read from.
    const Bytes bin{1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char* op;
        Bytes data;
    };
    // "bytes" is an offset and a length in the binary area: [4, 4] ends exactly at byte 8, [4, 5]
    // would need a ninth. A null "bytes" lets the base64 "data" count, here 9, 9. A range out of
    // bounds does not: it leaves the op without data.
    const Case cases[] = {
        {R"({"op": "tex", "bytes": [4, 4], "data": "CQk="})", {5, 6, 7, 8}},
        {R"({"op": "tex", "bytes": [4, 5], "data": "CQk="})", {}},  // one byte past: no data
        {R"({"op": "tex", "bytes": null, "data": "CQk="})", {9, 9}},
        {R"({"op": "tex"})", {}},
        {R"({"op": "sub", "bytes": [0, 2]})", {1, 2}},
    };
    for (const auto& c : cases) {
        const auto op = hvgfx::read_op(Json::parse(c.op), bin);
        if (const auto* t = std::get_if<hvgfx::TexOp>(&op)) EXPECT_EQ(t->data, c.data) << c.op;
        else if (const auto* s = std::get_if<hvgfx::SubOp>(&op)) EXPECT_EQ(s->data, c.data) << c.op;
        else ADD_FAILURE() << c.op;
    }
    // Data that came through `/tex` wins over the frame's.
    const Bytes up{42};
    // The range [0, 4] is valid and would give 1 to 4, so getting 42 shows that the third argument
    // takes precedence.
    const auto op = hvgfx::read_op(Json::parse(R"({"op": "tex", "bytes": [0, 4]})"), bin, hvgfx::ByteView(up));
    EXPECT_EQ(std::get<hvgfx::TexOp>(op).data, up);
}

TEST(Ops, TextureFieldsFollowTheFieldRules) {
    const auto op = hvgfx::read_op(Json::parse(R"({"op": "tex", "tex": 12, "dim": 3, "level": 0, "w": 4294967297,
        "h": -1, "d": 0, "internal": 34842, "format": 6408, "type": 5131, "source": {"id": 1}})"), {});
    const auto& t = std::get<hvgfx::TexOp>(op);
    EXPECT_EQ(t.tex, 12u);
    // dim is kept as text: a number becomes its digits, and in the bare op below a missing one
    // becomes "null".
    EXPECT_EQ(t.dim, "3");
    EXPECT_EQ(t.w, 1u);   // low 32 bits
    EXPECT_EQ(t.h, 0u);   // a negative number is the default
    EXPECT_EQ(t.d, 1u);   // 0 counts as 1
    EXPECT_EQ(t.internal, 34842u);
    EXPECT_EQ(t.type, 5131u);
    ASSERT_TRUE(t.source);
    EXPECT_EQ((*t.source)["id"], 1);
    const auto bare = std::get<hvgfx::TexOp>(hvgfx::read_op(Json::parse(R"({"op": "tex", "source": null})"), {}));
    EXPECT_EQ(bare.dim, "null");
    EXPECT_EQ(bare.d, 1u);
    // A "source" of null counts as absent, unlike the object above.
    EXPECT_FALSE(bare.source);

    const auto sub = std::get<hvgfx::SubOp>(
        hvgfx::read_op(Json::parse(R"({"op": "sub", "tex": 2, "x": 3, "y": 4, "z": 1, "w": 5, "h": 6, "d": 2})"), {}));
    // Six different values, so that two swapped fields would show.
    EXPECT_EQ((std::array{sub.x, sub.y, sub.z, sub.w, sub.h, sub.d}), (std::array<std::uint32_t, 6>{3, 4, 1, 5, 6, 2}));
}

TEST(Ops, SimpleOpsReadTheirFields) {
    const auto sources = std::get<hvgfx::SourcesOp>(
        hvgfx::read_op(Json::parse(R"({"op": "sources", "list": ["a", 3, "b"]})"), {}));
    // An entry that is no string becomes an empty one and is not dropped: draws name a source by
    // index, so "b" has to stay at 2.
    EXPECT_EQ(sources.list, (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(std::get<hvgfx::SourcesOp>(hvgfx::read_op(Json::parse(R"({"op": "sources", "list": "a"})"), {})).list.empty());

    const auto un = std::get<hvgfx::UnamesOp>(
        hvgfx::read_op(Json::parse(R"({"op": "unames", "p": 9, "names": [["uA[2]", 4], ["uB", 1]]})"), {}));
    EXPECT_EQ(un.prog, 9u);
    // The name is split at the bracket: "uA[2]" with 4 becomes uA, element 2, four floats. "uB"
    // has no bracket and is left out.
    EXPECT_EQ(un.entries, (std::vector<hvgfx::UniformEntry>{{"uA", 2, 4}}));

    struct ParamCase {
        const char* op;
        // Optional, so that a missing or malformed pname stays apart from a real 0. The value has
        // no such state and falls back to 0.
        std::optional<std::uint32_t> pname;
        std::uint32_t value;
    };
    const ParamCase params[] = {
        {R"({"op": "param", "tex": 1, "pname": 10240, "value": 9728})", 10240u, 9728},
        {R"({"op": "param", "tex": 1, "pname": "10240", "value": 9728})", std::nullopt, 9728},
        {R"({"op": "param", "tex": 1, "pname": -1})", std::nullopt, 0},
        {R"({"op": "param", "tex": 1})", std::nullopt, 0},
    };
    for (const auto& c : params) {
        const auto p = std::get<hvgfx::ParamOp>(hvgfx::read_op(Json::parse(c.op), {}));
        EXPECT_EQ(p.tex, 1u) << c.op;
        EXPECT_EQ(p.pname, c.pname) << c.op;
        EXPECT_EQ(p.value, c.value) << c.op;
    }

    const auto clear = std::get<hvgfx::ClearOp>(
        hvgfx::read_op(Json::parse(R"({"op": "clear", "target": 3, "color": [1, 0.5, "x", 1]})"), {}));
    EXPECT_EQ(clear.target, 3u);
    // A component that is no number is 0 and leaves its neighbours alone.
    EXPECT_EQ(clear.color, (std::array<double, 4>{1, 0.5, 0, 1}));
    EXPECT_EQ(std::get<hvgfx::ClearOp>(hvgfx::read_op(Json::parse(R"({"op": "clear"})"), {})).color,
              (std::array<double, 4>{}));
    // A colour of fewer than four values is skipped, like any malformed op.
    EXPECT_TRUE(std::holds_alternative<hvgfx::Ignored>(
        hvgfx::read_op(Json::parse(R"({"op": "clear", "target": 3, "color": [1, 0]})"), {})));

    EXPECT_EQ(std::get<hvgfx::MipOp>(hvgfx::read_op(Json::parse(R"({"op": "mip", "tex": 5})"), {})).tex, 5u);
    // A fraction is no id: the field takes its default 0 and is not cut to 1.
    EXPECT_EQ(std::get<hvgfx::DelOp>(hvgfx::read_op(Json::parse(R"({"op": "del", "tex": 1.5})"), {})).tex, 0u);
}

TEST(Ops, DrawsCarryTheirUniformFloats) {
    Bytes bin(12);
    const float v[3] = {1, 2, 3};
    std::memcpy(bin.data(), v, 12);
    // "u" is an offset and a length in bytes. Ten bytes hold two whole floats, and the two bytes
    // left over are dropped.
    const auto d = std::get<hvgfx::DrawOp>(hvgfx::read_op(Json::parse(R"({"op": "draw", "prog": 7, "u": [0, 10]})"), bin));
    EXPECT_EQ(d.prog, 7u);
    ASSERT_TRUE(d.floats);
    EXPECT_EQ(*d.floats, (std::vector<float>{1, 2}));
    // From 8 for 8 bytes ends at 16, past the 12 there are.
    const auto bad = std::get<hvgfx::DrawOp>(hvgfx::read_op(Json::parse(R"({"op": "draw", "u": [8, 8]})"), bin));
    ASSERT_TRUE(bad.floats);  // a draw with "u" never falls back to "uniforms"
    EXPECT_TRUE(bad.floats->empty());
    const auto named = std::get<hvgfx::DrawOp>(
        hvgfx::read_op(Json::parse(R"({"op": "draw", "uniforms": {"uX[0]": [1]}})"), bin));
    // Without "u" the floats stay absent, and the op keeps its JSON so that the named uniforms can
    // still be found in it.
    EXPECT_FALSE(named.floats);
    EXPECT_TRUE(named.op.contains("uniforms"));
}
