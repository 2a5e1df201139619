// The Replayer on the GL Mesa offers here (llvmpipe without a GPU, so the context is forced).
#include <GLES3/gl32.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "gfx/draw.hpp"
#include "gfx/replayer.hpp"
#include "gfx/tests/probe.hpp"

using hvgfx::Bytes;
using hvgfx::Json;
using hvgfx::Replayer;
namespace gl = hvgfx::gl;

namespace {

// An empty source for the calls that want one. No tex or sub op in these tests has a "source"
// field, so there is nothing for it to supply.
const hvgfx::TextureSource kNoSource;

// Takes the floats' bytes as they lie in memory, which is also the order in which GL reads client
// pixels.
Bytes floats_le(std::initializer_list<float> v) {
    Bytes out(v.size() * 4);
    std::size_t i = 0;
    for (float f : v) std::memcpy(out.data() + 4 * i++, &f, 4);
    return out;
}

// Warms as the engine does, under the debug output: the warm-up succeeds and the GL reports no error.
void warm_reporting_nothing(Replayer& r) {
    // Declared outside the block, so the sink outlives the debug output that writes to it. Errors
    // are taken after that output has ended.
    gl::ErrorSink sink;
    {
        gl::DebugOutput debug(sink);
        const auto warmed = r.warm();
        ASSERT_TRUE(warmed) << warmed.error().text();
    }
    const auto errors = sink.take();
    // gtest evaluates the streamed text only on failure, so front() is not called on an empty
    // list.
    EXPECT_TRUE(errors.empty()) << errors.front();
}

// Reads the whole texture as RGBA floats, four a pixel, row 0 first. An unknown id or a failed
// read gives an empty vector and not a test failure, so check the size before indexing where that
// can happen.
std::vector<float> read_all(Replayer& r, std::uint64_t id) {
    const auto* t = r.texture(id);
    if (t == nullptr) return {};
    auto got = r.read(Json{{"source", id}, {"x", 0}, {"y", 0}, {"w", t->w}, {"h", t->h}});
    return got ? got->rgba : std::vector<float>{};
}

// The formats are plain GL enums: 32856 is GL_RGBA8, 34836 GL_RGBA32F, 6408 GL_RGBA, 5121
// GL_UNSIGNED_BYTE, 5126 GL_FLOAT. The op carries no pixels: a caller adds "data", hands bytes to
// apply_upload, or leaves the texture without.
Json tex_op(std::uint64_t id, std::uint32_t w, std::uint32_t h, std::uint32_t internal, std::uint32_t format,
            std::uint32_t type) {
    return Json{{"op", "tex"}, {"tex", id}, {"dim", 2}, {"w", w}, {"h", h}, {"internal", internal},
                {"format", format}, {"type", type}};
}

// A frame's ops with one draw of the probe program: its floats in the binary area.
struct Frame {
    // The draw in the header points into bin by its "u" range, so the two must be passed on
    // together.
    Json header;
    Bytes bin;
};
// The order of the values is fixed by the "unames" list: uGain, uMode, nine for uM, four for uV[1]
// and the unit of uTex, sixteen in all. Fewer may be given, since "u" covers just what is there.
// The default viewport fits a 4 x 2 target.
Frame probe_draw(std::uint64_t target, std::vector<float> values, Json units = Json::object(),
                 Json viewport = Json::array({0, 0, 4, 2})) {
    Frame f;
    f.bin = Bytes(values.size() * 4);
    std::memcpy(f.bin.data(), values.data(), f.bin.size());
    f.header = Json{{"ops",
                     Json::array({Json{{"op", "sources"}, {"list", Json::array({"page text of the probe program"})}},
                                  Json{{"op", "unames"},
                                       {"p", 5},
                                       {"names", Json::array({Json::array({"uGain[0]", 1}), Json::array({"uMode[0]", 1}),
                                                              Json::array({"uM[0]", 9}), Json::array({"uV[1]", 4}),
                                                              Json::array({"uTex[0]", 1})})}},
                                  Json{{"op", "draw"},
                                       {"fs", 0},
                                       {"prog", 5},
                                       {"u", Json::array({0, f.bin.size()})},
                                       {"units", units},
                                       {"target", target},
                                       {"viewport", viewport}}})}};
    return f;
}

}  // namespace

TEST(Replayer, ClearFillsLevelZeroOfTheTarget) {
    OPEN_OR_SKIP(ctx);
    Replayer r(ctx.limits(), {});
    r.apply(tex_op(3, 4, 4, 32856, 6408, 5121), kNoSource);
    EXPECT_FALSE(r.texture(3)->texture) << "storage waits for the first use";
    r.apply(Json::parse(R"({"op": "clear", "target": 0, "color": [0, 1, 0, 1]})"), kNoSource);
    r.apply(Json::parse(R"({"op": "clear", "target": 3, "color": [1, 0, 0, 1]})"), kNoSource);
    const auto px = read_all(r, 3);
    ASSERT_EQ(px.size(), 64u);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        EXPECT_EQ(px[i], 1.0f);
        EXPECT_EQ(px[i + 1], 0.0f);
        EXPECT_EQ(px[i + 3], 1.0f);
    }
    // The clear of target 0 made no texture; the clear of 3 made the one counted here.
    EXPECT_EQ(r.counters().textures_created, 1u);
    // A GL error stays pending until it is asked for, so one check at the end covers the calls
    // before it.
    EXPECT_EQ(gl::take_error(), "");
}

TEST(Replayer, UploadsReadBackInTheirFormat) {
    OPEN_OR_SKIP(ctx);
    Replayer r(ctx.limits(), {});
    // RGBA8 from bytes; rows come back in GL order, row 0 first.
    Json rgba8 = tex_op(1, 2, 2, 32856, 6408, 5121);
    rgba8["data"] = "/wAA/wD/AP8AAP//////fw==";  // red, green / blue, white with alpha 127
    r.apply(rgba8, kNoSource);
    auto px = read_all(r, 1);
    ASSERT_EQ(px.size(), 16u);
    // Pixel n starts at 4n. The indices pick the red of pixel 0, the green of 1, the blue of 2 and
    // the alpha of 3.
    EXPECT_EQ(px[0], 1.0f);
    EXPECT_EQ(px[5], 1.0f);
    EXPECT_EQ(px[10], 1.0f);
    EXPECT_NEAR(px[15], 127.0f / 255, 1e-6);

    // R32F reads (value, 0, 0, 0); RG16F from float data reads (r, g, 0, 0).
    r.apply_upload(tex_op(2, 2, 1, 33326, 6403, 5126), floats_le({0.25f, -3.5f}), kNoSource);
    px = read_all(r, 2);
    ASSERT_EQ(px.size(), 8u);
    // GL itself fills a missing alpha with 1 when a one-channel framebuffer is read as RGBA, so
    // the 0 here is the Replayer's own rule.
    EXPECT_EQ((std::vector<float>(px.begin(), px.end())), (std::vector<float>{0.25f, 0, 0, 0, -3.5f, 0, 0, 0}));
    r.apply_upload(tex_op(4, 1, 1, 33327, 33319, 5126), floats_le({0.5f, 2.0f}), kNoSource);
    px = read_all(r, 4);
    EXPECT_EQ((std::vector<float>(px.begin(), px.end())), (std::vector<float>{0.5f, 2.0f, 0, 0}));

    // RGB half floats land in an RGBA16F texture with alpha 1.
    const Bytes half_rgb{0x00, 0x3c, 0x00, 0x38, 0x00, 0x00};  // 1.0, 0.5, 0.0
    // 34843 is GL_RGB16F, which GLES 3.2 does not require to be renderable. The halves lie low
    // byte first: 0x3c00 is 1.0 and 0x3800 is 0.5.
    r.apply_upload(tex_op(6, 1, 1, 34843, 6407, 5131), half_rgb, kNoSource);
    px = read_all(r, 6);
    EXPECT_EQ((std::vector<float>(px.begin(), px.end())), (std::vector<float>{1.0f, 0.5f, 0.0f, 1.0f}));

    // A sub-region write.
    r.apply(Json::parse(R"({"op": "sub", "tex": 2, "x": 1, "w": 1, "h": 1, "format": 6403, "type": 5126,
                            "data": "AACAPw=="})"), kNoSource);
    // The write at x = 1 replaces the second pixel, and the first keeps its 0.25.
    px = read_all(r, 2);
    EXPECT_EQ(px[4], 1.0f);
    EXPECT_EQ(px[0], 0.25f);
    EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
    EXPECT_EQ(gl::take_error(), "");
}

TEST(Replayer, OpsTheGpuCannotHoldAreWarningsAndChangeNothing) {
    OPEN_OR_SKIP(ctx);
    Replayer r(ctx.limits(), {});
    Json keep = tex_op(1, 2, 1, 32856, 6408, 5121);
    keep["data"] = "AQIDBAUGBwg=";
    r.apply(keep, kNoSource);
    // Too large: refused before the old record goes.
    r.apply(tex_op(1, 4294967295u, 4294967295u, 32856, 6408, 5121), kNoSource);
    // Both sides were the largest 32-bit number, and their product times 4 bytes does not even fit
    // 64 bits. The refusal has to leave the 2 x 1 record in place and add one warning.
    ASSERT_NE(r.texture(1), nullptr);
    EXPECT_EQ(r.texture(1)->w, 2u);
    ASSERT_EQ(r.warnings.size(), 1u);
    // A region outside level 0, and short pixel data.
    r.apply(Json::parse(R"({"op": "sub", "tex": 1, "x": 4294967295, "w": 2, "h": 1, "format": 6408, "type": 5121,
                            "data": "AQIDBAUGBwg="})"), kNoSource);
    // In 32 bits x + w would wrap: 4294967295 + 2 gives 1, which looks like a region inside a
    // width of 2.
    EXPECT_EQ(r.warnings.size(), 2u);
    r.apply(Json::parse(R"({"op": "sub", "tex": 1, "w": 2, "h": 1, "format": 6408, "type": 5121, "data": "CQkJCQkJ"})"),
            kNoSource);
    // Two RGBA8 pixels need 8 bytes and the data holds 6. Unlike the refusals above, this write
    // still happens, with the last two bytes as zero, so the old 7 and 8 are gone as well.
    ASSERT_EQ(r.warnings.size(), 3u);
    EXPECT_NE(r.warnings.back().find("short"), std::string::npos) << r.warnings.back();
    const auto px = read_all(r, 1);
    EXPECT_NEAR(px[0], 9.0f / 255, 1e-6);
    EXPECT_EQ(px[7], 0.0f) << "what the data did not reach is zero";
    // Levels other than 0 change nothing.
    r.apply(Json::parse(R"({"op": "tex", "tex": 1, "level": 1, "w": 8, "h": 8})"), kNoSource);
    EXPECT_EQ(r.texture(1)->w, 2u);
    EXPECT_EQ(gl::take_error(), "");
}

TEST(Replayer, ParamsSurviveATextureRespecifiedAndDeletesEmptyTheGroupCacheOnlyWhenLarge) {
    OPEN_OR_SKIP(ctx);
    Replayer r(ctx.limits(), {});
    r.apply(Json::parse(R"({"op": "param", "tex": 9, "pname": 10241, "value": 9728})"), kNoSource);
    // A param for an unknown id makes a record without a size, which keeps the filter until a tex
    // op brings the rest.
    ASSERT_NE(r.texture(9), nullptr);
    EXPECT_EQ(r.texture(9)->w, 0u);
    EXPECT_EQ(r.texture(9)->dim, "2");
    r.apply(tex_op(9, 4, 4, 32856, 6408, 5121), kNoSource);
    // 10241 is the min filter, set to GL_NEAREST before the texture had a size, and it survives
    // the tex op. The mag filter was not set and has its default, GL_LINEAR.
    EXPECT_EQ(r.texture(9)->min, 9728u);
    EXPECT_EQ(r.texture(9)->mag, 9729u);
    r.apply(Json::parse(R"({"op": "del", "tex": 9})"), kNoSource);
    EXPECT_EQ(r.texture(9), nullptr);
    // A texture without size never gets storage: a clear into it does nothing.
    r.apply(tex_op(10, 0, 4, 32856, 6408, 5121), kNoSource);
    r.apply(Json::parse(R"({"op": "clear", "target": 10, "color": [1, 1, 1, 1]})"), kNoSource);
    EXPECT_FALSE(r.texture(10)->texture);
}

TEST(Replayer, MipBuildsTheWholeChainOfBoxAverages) {
    OPEN_OR_SKIP(ctx);
    Replayer r(ctx.limits(), {});
    // Columns alternate 0 and 1: every level below is 0.5 throughout.
    std::vector<float> v(256 * 100 * 4);
    // A 2 x 2 box covers one even and one odd column, so level 1 averages 0 and 1 to 0.5, and
    // deeper levels average equal values. A level that merely picked single texels would show 0 or
    // 1 instead.
    for (std::size_t y = 0; y < 100; ++y)
        for (std::size_t x = 0; x < 256; ++x)
            for (std::size_t c = 0; c < 4; ++c) v[(y * 256 + x) * 4 + c] = c == 3 ? 1.0f : static_cast<float>(x % 2);
    Bytes bytes(v.size() * 4);
    std::memcpy(bytes.data(), v.data(), bytes.size());
    r.apply_upload(tex_op(1, 256, 100, 34836, 6408, 5126), bytes, kNoSource);
    r.apply(Json::parse(R"({"op": "mip", "tex": 1})"), kNoSource);
    const auto* t = r.texture(1);
    ASSERT_NE(t, nullptr);
    // The chain runs until the longer side is 1: 256, 128, 64, 32, 16, 8, 4, 2, 1 makes nine. The
    // height reaches 1 earlier, after 100, 50, 25, 12, 6 and 3, and stays there.
    EXPECT_EQ(t->levels, 9u);
    EXPECT_EQ(read_all(r, 1)[4], 1.0f) << "level 0 survives the new storage";
    // Level 1 through a framebuffer on it.
    GLuint fbo = 0;
    // read_all has no level to choose, so the lower levels are read with plain GL.
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    // Level 1 is 128 x 50 and level 4 is 16 x 6, so pixel (1, 1) lies inside both.
    for (int level : {1, 4}) {
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->texture->id(), level);
        float px[4] = {};
        glReadPixels(1, 1, 1, 1, GL_RGBA, GL_FLOAT, px);
        EXPECT_NEAR(px[0], 0.5f, 1e-3) << "level " << level;
        EXPECT_NEAR(px[3], 1.0f, 1e-3);
    }
    // The binding is state of the context, which the Replayer goes on using below.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);

    // A 1 x 1 texture keeps one level; a 3D one is not mipmapped.
    r.apply(tex_op(2, 1, 1, 32856, 6408, 5121), kNoSource);
    r.apply(Json::parse(R"({"op": "mip", "tex": 2})"), kNoSource);
    EXPECT_EQ(r.texture(2)->levels, 1u);
    r.apply(Json::parse(R"({"op": "tex", "tex": 3, "dim": "3", "w": 4, "h": 4, "d": 4, "internal": 32856})"), kNoSource);
    r.apply(Json::parse(R"({"op": "mip", "tex": 3})"), kNoSource);
    EXPECT_EQ(r.texture(3)->levels, 1u);
    EXPECT_EQ(gl::take_error(), "");
}

TEST(Replayer, BlitsMirrorOnlyByTheSourceRectangle) {
    OPEN_OR_SKIP(ctx);
    Replayer r(ctx.limits(), {});
    Json src = tex_op(1, 4, 1, 32856, 6408, 5121);
    src["data"] = "/wAA/wD/AP8AAP///////w==";  // red, green, blue, white
    r.apply(src, kNoSource);
    r.apply(tex_op(2, 4, 1, 32856, 6408, 5121), kNoSource);
    // Rectangles are two corners, x0, y0, x1, y1, so x0 > x1 means reversed. The two numbers are
    // the red and blue of the leftmost target pixel: 1, 0 is red, not mirrored; 1, 1 is white,
    // mirrored.
    struct Case {
        const char* src;
        const char* dst;
        float first_red, first_blue;
    };
    // The last case departs from glBlitFramebuffer, which would mirror for a reversed destination
    // too.
    const Case cases[] = {
        {"[0, 0, 4, 1]", "[0, 0, 4, 1]", 1, 0},
        {"[4, 0, 0, 1]", "[0, 0, 4, 1]", 1, 1},  // mirrored: white first
        {"[0, 0, 4, 1]", "[4, 0, 0, 1]", 1, 0},  // a reversed destination is not
    };
    for (const auto& c : cases) {
        // Doubled braces are fmt's way to write single ones; the two {} take the rectangles.
        r.apply(Json::parse(fmt::format(R"({{"op": "blit", "source": 1, "target": 2, "src": {}, "dst": {},
                                             "filter": 9728}})", c.src, c.dst)), kNoSource);
        const auto px = read_all(r, 2);
        ASSERT_EQ(px.size(), 16u);
        EXPECT_EQ(px[0], c.first_red) << c.src << " " << c.dst;
        EXPECT_EQ(px[2], c.first_blue) << c.src << " " << c.dst;
    }
    // Onto itself: nothing.
    r.apply(Json::parse(R"({"op": "blit", "source": 2, "target": 2, "src": [4, 0, 0, 1], "dst": [0, 0, 4, 1]})"),
            kNoSource);
    // The last case left red in front. A mirrored blit onto itself would have brought white there,
    // with blue 1.
    EXPECT_EQ(read_all(r, 2)[2], 0.0f);
    EXPECT_EQ(gl::take_error(), "");
}

TEST(Replayer, TranslatedProgramsKeepTheBlockLayout) {
    const auto t = hvgfx::translate(hvgfx::test::probe_program());
    ASSERT_TRUE(t) << t.error().text();
    const auto& m = t.value().members;
    ASSERT_EQ(m.size(), 5u);
    // The offsets follow std140: uGain at 0, uMode at 4, uM at 16 as three columns of 16 bytes, uV
    // at 64 and uK at 96, both two elements of 16 bytes, which ends the block at 128.
    EXPECT_EQ(m.at("uGain").offset, 0u);
    EXPECT_TRUE(m.at("uMode").integer);
    EXPECT_EQ(m.at("uM").columns, 3u);
    EXPECT_EQ(m.at("uM").offset, 16u);
    EXPECT_EQ(m.at("uV").offset, 64u);
    EXPECT_EQ(m.at("uV").stride, 16u);
    EXPECT_EQ(t.value().block_size, 128u);
    // The shader declares the texture and its sampler apart; they come out as one entry.
    ASSERT_EQ(t.value().textures.size(), 1u);
    EXPECT_EQ(t.value().const_data.at(0).first, "uK");

    // A bad layout and bad GLSL are told apart by the beginning of the error, "probe layout: "
    // against "probe: ".
    auto bad = hvgfx::test::probe_program();
    bad.layout = "{";
    EXPECT_EQ(hvgfx::translate(bad).error().text().rfind("probe layout: ", 0), 0u);
    bad = hvgfx::test::probe_program();
    bad.glsl450 = "#version 450\nvoid main() { nope; }\n";
    EXPECT_EQ(hvgfx::translate(bad).error().text().rfind("probe: ", 0), 0u);
}

TEST(Replayer, DrawsPackUniformsAndBindTextures) {
    OPEN_OR_SKIP(ctx);
    Replayer r(ctx.limits(), {hvgfx::test::probe_program()});
    ASSERT_TRUE(r.warm()) << r.warnings.size();
    // A 32-bit float target, so that values above 1, such as the 9 below, come back unclamped.
    r.apply(tex_op(9, 4, 2, 34836, 6408, 5126), kNoSource);
    Json red = tex_op(7, 1, 1, 32856, 6408, 5121);
    red["data"] = "/wAA/w==";
    r.apply(red, kNoSource);
    // In column order: 1, 2, 3 is column 0 and 7, 8, 9 is column 2.
    const std::vector<float> mat{1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Sends the sixteen floats that probe_draw names, ending with 0 as the unit of uTex. The
    // shader branches on mode, so each call shows one packing or binding rule in the target's
    // pixels.
    const auto draw = [&](float gain, float mode, Json units = Json::object(), std::uint64_t target = 9) {
        std::vector<float> v{gain, mode};
        v.insert(v.end(), mat.begin(), mat.end());
        v.insert(v.end(), {0.1f, 0.2f, 0.3f, 0.4f, 0.0f});
        const auto f = probe_draw(target, v, std::move(units));
        ASSERT_TRUE(r.apply_header_bin(f.header, f.bin, kNoSource));
    };
    // Plain: gain and the coordinates, v = 0 on memory row 0 as in WebGL.
    draw(0.25f, 0);
    auto px = read_all(r, 9);
    ASSERT_EQ(px.size(), 32u);
    // Coordinates are taken at pixel centres of the 4 x 2 target: the first pixel has 0.5 / 4 =
    // 0.125 and 0.5 / 2 = 0.25, the last, index 7, has 3.5 / 4 = 0.875 and 1.5 / 2 = 0.75.
    EXPECT_FLOAT_EQ(px[0], 0.25f);
    EXPECT_FLOAT_EQ(px[1], 0.125f);
    EXPECT_FLOAT_EQ(px[2], 0.25f);
    EXPECT_FLOAT_EQ(px[4 * 7 + 1], 0.875f);
    EXPECT_FLOAT_EQ(px[4 * 7 + 2], 0.75f);
    // The int uniform sent as a float; the mat3 in 16-byte columns; an array element; constants.
    draw(0, 1);
    px = read_all(r, 9);
    // The 1.0 must be converted for the int member. Its raw float bits would equal no mode and end
    // in the shader's last branch.
    EXPECT_EQ((std::vector<float>(px.begin(), px.begin() + 4)), (std::vector<float>{1, 2, 3, 1}));
    draw(0, 4);
    px = read_all(r, 9);
    // Columns 1 and 2 show the padding: with the nine floats packed tightly, column 1 would start
    // at the fifth and read 5, 6, 7.
    EXPECT_EQ((std::vector<float>(px.begin(), px.begin() + 4)), (std::vector<float>{4, 5, 6, 9}));
    draw(0, 3.7f);  // truncates to 3
    px = read_all(r, 9);
    // Mode 3 shows uV[1], which was sent under its own element name and so has to land 16 bytes
    // after the start of uV.
    EXPECT_EQ((std::vector<float>(px.begin(), px.begin() + 4)), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
    draw(0, 5);
    px = read_all(r, 9);
    // No draw sends uK; its values come from constData in the program's layout, one to the x of
    // each element.
    EXPECT_EQ((std::vector<float>(px.begin(), px.begin() + 2)), (std::vector<float>{0.5f, 0.75f}));

    // The texture on unit 0; missing, or the target itself, binds the placeholder.
    draw(0, 2, Json::parse(R"({"0": {"3553": 7}})"));
    // Units map a unit to a binding point and a texture id; 3553 is GL_TEXTURE_2D. uTex was sent
    // as 0, so it samples texture 7, a single red pixel.
    px = read_all(r, 9);
    EXPECT_EQ((std::vector<float>(px.begin(), px.begin() + 4)), (std::vector<float>{1, 0, 0, 1}));
    draw(0, 2, Json::parse(R"({"1": {"3553": 7}})"));
    px = read_all(r, 9);
    // Texture 7 now sits on unit 1, while uTex still asks for 0. The placeholder is opaque black.
    EXPECT_EQ((std::vector<float>(px.begin(), px.begin() + 4)), (std::vector<float>{0, 0, 0, 1}));
    // Sampling a texture while drawing into it is undefined in GL, which is why the target may not
    // be bound.
    draw(0, 2, Json::parse(R"({"0": {"3553": 9}})"));
    px = read_all(r, 9);
    EXPECT_EQ((std::vector<float>(px.begin(), px.begin() + 4)), (std::vector<float>{0, 0, 0, 1}));
    EXPECT_GE(r.counters().cache_hits, 1u);
    EXPECT_EQ(r.counters().draws, 8u);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(gl::take_error(), "");
}

TEST(Replayer, ScissorAndUnknownProgramsLimitWhatIsDrawn) {
    OPEN_OR_SKIP(ctx);
    Replayer r(ctx.limits(), {hvgfx::test::probe_program()});
    r.apply(tex_op(9, 4, 2, 34836, 6408, 5126), kNoSource);
    r.apply(Json::parse(R"({"op": "clear", "target": 9, "color": [0, 0, 0, 0]})"), kNoSource);
    // A viewport over the left half only.
    auto f = probe_draw(9, {0.5f, 0}, Json::object(), Json::array({0, 0, 2, 2}));
    r.apply_header_bin(f.header, f.bin, kNoSource);
    auto px = read_all(r, 9);
    // Columns 0 and 1 lie in the viewport and get the gain of 0.5; column 3 keeps the cleared 0.
    EXPECT_EQ(px[0], 0.5f);
    EXPECT_EQ(px[4 * 3], 0.0f);
    // A draw whose fragment text is not prepared: counted, and the engine's failure once.
    r.apply(Json::parse(R"({"op": "sources", "list": ["something else"]})"), kNoSource);
    r.apply(Json::parse(R"({"op": "draw", "fs": 1, "target": 9, "viewport": [0, 0, 4, 2]})"), kNoSource);
    r.apply(Json::parse(R"({"op": "draw", "fs": 99, "target": 9, "viewport": [0, 0, 4, 2]})"), kNoSource);
    // An index past the list, 99, counts like a text that is not prepared. Neither draw touches
    // the target.
    EXPECT_EQ(r.counters().unknown_programs, 2u);
    EXPECT_EQ(r.failed, "a shader the engine was not built with");
    EXPECT_EQ(read_all(r, 9)[4 * 3], 0.0f);

    // The scissor rule, as a table.
    using SB = hvgfx::ScissorBox;
    // The arguments are the viewport, an optional scissor, both as x, y, w, h, and the target's
    // size. The first viewport reaches from -10 to 90 and is cut to 0 to 50.
    EXPECT_EQ(hvgfx::draw_scissor({-10, -10, 100, 100}, std::nullopt, 50, 50), (SB{0, 0, 50, 50}));
    // The scissor starts at 60 in a target 50 wide; no box means there is nothing to draw.
    EXPECT_EQ(hvgfx::draw_scissor({-10, -10, 100, 100}, std::array<float, 4>{60, 0, 10, 10}, 50, 50), std::nullopt);
    // The scissor spans y from 3 to 103 and the viewport ends at 10, which leaves a height of 7.
    EXPECT_EQ(hvgfx::draw_scissor({0, 0, 10, 10}, std::array<float, 4>{2, 3, 4, 100}, 50, 50), (SB{2, 3, 4, 7}));
    EXPECT_EQ(gl::take_error(), "");
}

TEST(Replayer, ProgramsThatDoNotLoadFailTheEngineOnceAndWarmStopsAtThem) {
    OPEN_OR_SKIP(ctx);
    EXPECT_EQ(Replayer(ctx.limits(), {}).warm().error().text(),
              "no prepared shaders (scripts/native-shaders/gen.sh did not run at build time)");
    auto bad = hvgfx::test::probe_program();
    bad.glsl450 = "#version 450\nvoid main() { nope; }\n";
    Replayer r(ctx.limits(), {bad});
    // warm hands back the program's own error. A draw that meets the same program reports it
    // through failed, with "shader probe: " in front.
    EXPECT_EQ(r.warm().error().text().rfind("probe: ", 0), 0u);
    r.apply(tex_op(9, 1, 1, 32856, 6408, 5121), kNoSource);
    const auto f = probe_draw(9, {});
    r.apply_header_bin(f.header, f.bin, kNoSource);
    // The Replayer stays usable after a failed warm, so the draw runs into the bad program again.
    ASSERT_TRUE(r.failed);
    EXPECT_EQ(r.failed->rfind("shader probe: probe: ", 0), 0u) << *r.failed;
    EXPECT_EQ(r.warnings.size(), 1u);
}

TEST(Replayer, GlErrorsReachTheSink) {
    OPEN_OR_SKIP(ctx);
    gl::ErrorSink sink;
    {
        gl::DebugOutput debug(sink);
        glBindTexture(0x1234, 0);  // not a texture target
        glFlush();
    }
    auto errors = sink.take();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_FALSE(errors[0].empty());
    // The debug message does not clear GL's own error flag; this call does.
    gl::take_error();

    // Each of the 25 messages has eight lines. The sink keeps 20 messages, and of each the first
    // six lines, joined by spaces.
    for (int i = 0; i < 25; ++i) sink.add("line one\nline two\n3\n4\n5\n6\n7\n8");
    errors = sink.take();
    EXPECT_EQ(errors.size(), 20u);
    EXPECT_EQ(errors[0], "line one line two 3 4 5 6");
}

TEST(Replayer, CompilerWarningsAreNoErrors) {
    OPEN_OR_SKIP(ctx);
    // A global read before it is set: Mesa warns, at high severity. The name is new on every
    // run, so the compile is not answered from Mesa's shader cache, which repeats no warnings.
    const auto nonce = std::chrono::steady_clock::now().time_since_epoch().count();
    auto warns = hvgfx::test::probe_program();
    warns.name = "warns";
    warns.glsl450 = fmt::format(R"(#version 450
layout(location = 0) in vec2 vUv;
layout(location = 0) out vec4 outColor;
vec2 unset{};
void main() {{ outColor = vec4(unset{} + vUv, 0.0, 1.0); }}
)",
                                nonce, nonce);
    // Has to match the source above, which declares no uK and no uTex.
    warns.layout = R"({"constData": {}, "textures": []})";
    Replayer r(ctx.limits(), {warns});
    // The debug output must be on for this to prove anything: it is the way by which a warning
    // could arrive as an error.
    warm_reporting_nothing(r);
}

TEST(Replayer, TheViewersProgramsLoadAndDraw) {
    const auto programs = hvgfx::builtin_shaders();
    if (programs.empty()) GTEST_SKIP() << "built without the prepared programs";
    OPEN_OR_SKIP(ctx);
    Replayer r(ctx.limits(), programs);
    // The compiler's warnings on these programs are no errors, or no engine would ever start.
    warm_reporting_nothing(r);
    // Each draws into a texture, with no uniforms and placeholders for every texture.
    r.apply(tex_op(9, 4, 4, 34842, 6408, 5131), kNoSource);
    Json sources = Json::array();
    // es is the page text by which a draw finds its program. The texts go in program order, so
    // index i serves as fs in the loop below.
    for (const auto& p : programs) sources.push_back(p.es);
    r.apply(Json{{"op", "sources"}, {"list", sources}}, kNoSource);
    for (std::size_t i = 0; i < programs.size(); ++i)
        r.apply(Json{{"op", "draw"}, {"fs", i}, {"prog", i + 1}, {"u", Json::array({0, 0})}, {"target", 9},
                     {"viewport", Json::array({0, 0, 4, 4})}},
                kNoSource);
    EXPECT_FALSE(r.failed) << *r.failed;
    // A program whose text was not recognised would be missing from this count.
    EXPECT_EQ(r.counters().draws, programs.size());
    EXPECT_EQ(gl::take_error(), "");
}
