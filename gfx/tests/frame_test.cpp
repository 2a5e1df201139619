/*
 * Checks the path of a frame from its raw bytes to ops aimed at the canvas. The frame helper
 * builds the envelope: a length word, the JSON header, zero padding and the binary area. The tests
 * unpack such bodies, read the rect and time from headers, turn a rect into the canvas texture op,
 * and rewrite canvas references in ops. Malformed input is expected to give null, empty or no
 * values.
 */
#include <gtest/gtest.h>

#include <string>

#include "gfx/frame.hpp"
#include "gfx/ops.hpp"

using hvgfx::Bytes;
using hvgfx::Json;
namespace live = hvgfx::live;

namespace {
// An engine frame as the page writes it.
Bytes frame(std::string_view header, const Bytes& bin = {}, std::size_t pad = std::string::npos) {
    // The length counts only the header text, not the padding, and is written low byte first by
    // the loop below.
    const auto n = static_cast<std::uint32_t>(header.size());
    Bytes b;
    b.reserve(4 + header.size() + 3 + bin.size());
    for (int shift = 0; shift < 32; shift += 8) b.push_back(static_cast<std::uint8_t>(n >> shift));
    b.insert(b.end(), header.begin(), header.end());
    // By default pads to the next multiple of 4: a header of 5 bytes gets 3 and one of 4 gets
    // none. A given `pad` replaces this, which lets a test build a body that ends too early.
    b.resize(b.size() + (pad == std::string::npos ? (4 - n % 4) % 4 : pad), 0);
    b.insert(b.end(), bin.begin(), bin.end());
    return b;
}
}  // namespace

TEST(Frame, MalformedEnvelopesHaveNoHeader) {
    const Bytes cases[] = {
        Bytes{1, 0, 0},                                  // shorter than the length word
        Bytes{9, 0, 0, 0, '{', '}'},                     // header length beyond the body
        Bytes{0xff, 0xff, 0xff, 0xff, '{', '}'},         // a length near 4 GiB must not wrap
        frame("{\"ops\": ["),                            // not JSON
        frame(std::string(300, '[') + std::string(300, ']')),  // nested beyond the reader's depth
    };
    for (const auto& body : cases) {
        const auto e = live::unpack(body);
        EXPECT_TRUE(e.header.is_null());
        EXPECT_TRUE(e.bin.empty());
        // read_ops must also cope with the null header that a failed unpack leaves, so a caller
        // can pass the result straight on.
        EXPECT_FALSE(hvgfx::read_ops(e.header, e.bin));
    }
}

TEST(Frame, TheBinaryAreaStartsAfterThePadding) {
    // Header length 5: the area starts at byte 12.
    const Bytes five = frame("[1,2]", Bytes{7, 8, 9});
    const auto e = live::unpack(five);
    EXPECT_EQ(e.header, Json::parse("[1,2]"));
    ASSERT_EQ(e.bin.size(), 3u);
    // The address proves that the area is a view into the body: 4 length bytes, 5 header bytes and
    // 3 of padding make 12.
    EXPECT_EQ(e.bin.data(), five.data() + 12);
    // Padding missing at the very end: the area is empty, the header still counts.
    const auto cut = live::unpack(frame("[1,2]", {}, 1));
    // This body has 10 bytes, so the area would start at byte 12, past its end.
    EXPECT_EQ(cut.header, Json::parse("[1,2]"));
    EXPECT_TRUE(cut.bin.empty());
}

TEST(Frame, RectAndTimeFollowTheHeaderRules) {
    using R = std::optional<live::Rect>;
    struct Case {
        const char* header;
        R rect;
    };
    // Elements that are not numbers read as 0. That is accepted for y and the height in the second
    // case, but a width that reads as 0 gives no rect, as with "640" in text. An array of any
    // length but four is refused as well.
    const Case cases[] = {
        {R"({"rect": [10, 20, 640, 480]})", live::Rect{10, 20, 640, 480}},
        {R"({"rect": [0.5, "x", 640.5, null]})", live::Rect{0.5f, 0, 640.5f, 0}},
        {R"({"rect": [0, 0, 0, 0]})", std::nullopt},  // keeps the previous rect
        {R"({"rect": [0, 0, "640", 480]})", std::nullopt},
        {R"({"rect": [0, 0, 640]})", std::nullopt},
        {R"({"rect": [0, 0, 640, 480, 1]})", std::nullopt},
        {R"([1, 2, 3, 4])", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(live::header_rect(Json::parse(c.header)), c.rect) << c.header;
    EXPECT_EQ(live::header_time(Json::parse(R"({"t": 1766832000123.5})")), 1766832000123.5);
    // A time that is not a number reads as 0.
    EXPECT_EQ(live::header_time(Json::parse(R"({"t": "now"})")), 0);
}

TEST(Frame, CanvasSizeIsBoundedBeforeItBecomesATexture) {
    EXPECT_EQ(live::canvas_size({0, 0, 1920.7f, 1080}), (std::array<std::uint32_t, 2>{1920, 1080}));
    // An empty rect still gives a 1x1 canvas, so the size is never 0.
    EXPECT_EQ(live::canvas_size({}), (std::array<std::uint32_t, 2>{1, 1}));
    // The rect's width from the page reaches 4294967295 at most; the texture check refuses it.
    const auto huge = live::canvas_size({0, 0, 1e30f, 1e30f});
    EXPECT_EQ(huge[0], 4294967295u);
    // The op is built even for a size no GPU can hold; the canvas goes through the same fields as
    // a page texture.
    const Json op = live::canvas_op(huge[0], huge[1]);
    EXPECT_EQ(op["tex"].get<std::uint64_t>(), hvgfx::kCanvasId);
    EXPECT_EQ(op["internal"], 32856);
    EXPECT_EQ(op["format"], 6408);
    EXPECT_EQ(op["type"], 5121);
}

TEST(Frame, CanvasZeroBecomesTheCanvasTexture) {
    struct Case {
        const char* op;
        bool present;
        const char* target_after;  // key checked for the canvas id, or ""
        const char* source_after;
    };
    // `present` is the expected return value, true only when the target was the canvas. A blit
    // from the canvas into texture 5 has its source rewritten and still returns false. Other ops,
    // such as "tex", keep their zeros.
    const Case cases[] = {
        {R"({"op": "draw", "target": 0})", true, "target", ""},
        {R"({"op": "clear", "target": 0})", true, "target", ""},
        {R"({"op": "blit", "target": 0, "source": 0})", true, "target", "source"},
        {R"({"op": "blit", "target": 5, "source": 0})", false, "", "source"},
        {R"({"op": "read", "source": 0})", false, "", "source"},
        {R"({"op": "draw", "target": 3})", false, "", ""},
        {R"({"op": "draw", "target": 0.0})", false, "", ""},  // only the integer 0 names the canvas
        {R"({"op": "draw"})", false, "", ""},
        {R"({"op": "tex", "target": 0, "source": 0})", false, "", ""},
        {R"({"op": 4, "target": 0})", false, "", ""},
    };
    for (const auto& c : cases) {
        Json op = Json::parse(c.op);
        // retarget changes the op in place, so the checks below look at the same object.
        EXPECT_EQ(live::retarget(op), c.present) << c.op;
        for (const char* key : {"target", "source"}) {
            // Checked in both directions: a key the case does not name must not hold the canvas
            // id, which catches a rewrite of the wrong field.
            const bool want = std::string_view(c.target_after) == key || std::string_view(c.source_after) == key;
            const bool is_canvas = op.contains(key) && op[key].is_number_unsigned() &&
                                   op[key].get<std::uint64_t>() == hvgfx::kCanvasId;
            EXPECT_EQ(is_canvas, want) << c.op << " " << key;
        }
    }
}
