// On the GPU Mesa offers here: llvmpipe when the machine has none, so the context is forced.
#include <GLES3/gl32.h>
#include <gtest/gtest.h>

#include "gfx/gl.hpp"
#include "gfx/tests/probe.hpp"

namespace gl = hvgfx::gl;

TEST(Gl, OnlyErrorsOfTheDebugOutputCount) {
    struct Case {
        // `error` is the expected answer. The table varies severity within one type, and type
        // within one source, to show that the type decides: an error of low severity counts, a
        // shader compiler message of high severity but another type does not.
        GLenum source, type, severity;
        bool error;
    } cases[] = {
        {GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_ERROR, GL_DEBUG_SEVERITY_HIGH, true},
        {GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_ERROR, GL_DEBUG_SEVERITY_LOW, true},
        {GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR, GL_DEBUG_SEVERITY_HIGH, true},
        {GL_DEBUG_SOURCE_SHADER_COMPILER, GL_DEBUG_TYPE_ERROR, GL_DEBUG_SEVERITY_HIGH, true},
        // Mesa's compiler warnings ("used uninitialized") come at high severity, type other.
        {GL_DEBUG_SOURCE_SHADER_COMPILER, GL_DEBUG_TYPE_OTHER, GL_DEBUG_SEVERITY_HIGH, false},
        {GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_PERFORMANCE, GL_DEBUG_SEVERITY_MEDIUM, false},
        {GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_MARKER, GL_DEBUG_SEVERITY_NOTIFICATION, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gl::counts_as_error(c.source, c.type, c.severity), c.error)
            << std::hex << c.source << " " << c.type << " " << c.severity;
}

TEST(Gl, SoftwareRasterizersAreRefusedUnlessForced) {
    EXPECT_TRUE(gl::is_software("llvmpipe (LLVM 15.0.6, 256 bits)"));
    EXPECT_TRUE(gl::is_software("softpipe"));
    // Hardware drivers may name LLVM in their renderer text too, so a search for "LLVM" alone
    // would refuse this one.
    EXPECT_FALSE(gl::is_software("AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)"));
    EXPECT_FALSE(gl::is_software("Mesa Intel(R) UHD Graphics 620 (KBL GT2)"));

    // Declared outside the inner scope because the name is still needed after ctx has gone out of
    // scope.
    std::string renderer;
    {
        OPEN_OR_SKIP(ctx);
        renderer = ctx.renderer();
        EXPECT_FALSE(renderer.empty());
        EXPECT_GE(ctx.limits().max_texture, 2048u);
    }
    // The refusal can only be seen on a software rasterizer, so a machine with a hardware GPU
    // skips the rest.
    if (!gl::is_software(renderer)) GTEST_SKIP() << "a hardware GPU: " << renderer;
    const auto refused = gl::open(false);
    ASSERT_FALSE(refused);
    // rfind from position 0 matches only at the start, so this tests for a prefix.
    EXPECT_EQ(refused.error().text().rfind("not a hardware GPU (", 0), 0u) << refused.error().text();
    EXPECT_NE(refused.error().text().find("llvmpipe"), std::string::npos);
}

TEST(Gl, ClearedTextureReadsBackAndReadsAreClipped) {
    OPEN_OR_SKIP(ctx);
    auto tex = gl::make_rgba8(ctx, 4, 4);
    ASSERT_TRUE(tex) << tex.error().text();
    gl::clear(tex.value(), 1, 0, 0, 1);
    const auto px = gl::read_rgba(tex.value(), 0, 0, 4, 4);
    // 4x4 pixels of 4 floats each; the loop below indexes by this size, so a mismatch ends the
    // test.
    ASSERT_EQ(px.size(), 64u);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        // Exact comparison works because 0 and 1 survive the trip through 8-bit channels
        // unchanged.
        EXPECT_EQ(px[i], 1.0f);
        EXPECT_EQ(px[i + 1], 0.0f);
        EXPECT_EQ(px[i + 2], 0.0f);
        EXPECT_EQ(px[i + 3], 1.0f);
    }
    EXPECT_EQ(gl::take_error(), "");

    // A read hanging over the corner reads only the overlap from the GPU.
    const auto plan = hvgfx::plan_read(hvgfx::Json::parse(R"({"x": -2, "y": -2, "w": 4, "h": 4})"), {4, 4, 1},
                                       ctx.limits());
    ASSERT_TRUE(plan);
    const auto& p = plan.value();
    // The plan for x = y = -2 and size 4 is the rectangle 0..2 in both directions, so only 2x2
    // texels are read.
    const auto part = gl::read_rgba(tex.value(), p.x0, p.y0, p.x1 - p.x0, p.y1 - p.y0);
    const auto out = hvgfx::place_read(p, p.x1 - p.x0, p.y1 - p.y0, part);
    // The op has no "type", so the reply holds bytes: the 4x4 pixels asked for at 4 bytes each,
    // though only 4 pixels carry data.
    ASSERT_EQ(out.size(), 64u);
    EXPECT_EQ(out[(0 * 4 + 0) * 4 + 3], 0);    // outside the texture
    // Indices are (row * 4 + column) * 4 + channel. The offset of -2 moves the first texel to row
    // 2, column 2, where the red of the clear shows as 255.
    EXPECT_EQ(out[(2 * 4 + 2) * 4 + 0], 255);  // texture texel (0, 0)
    EXPECT_EQ(out[(3 * 4 + 3) * 4 + 3], 255);
}

TEST(Gl, TexturesBeyondTheLimitsAreRefusedBeforeTheGpuSeesThem) {
    OPEN_OR_SKIP(ctx);
    const auto max = ctx.limits().max_texture;
    // One over the limit in one direction only, so the small total size cannot be the reason for
    // the refusal.
    const auto wide = gl::make_rgba8(ctx, max + 1, 1);
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error().kind, hvcore::ErrorKind::too_large);
    EXPECT_FALSE(gl::make_rgba8(ctx, 4294967295u, 4294967295u));
    // make_rgba8 refuses a width of 0, although texture_bytes accepts one.
    EXPECT_FALSE(gl::make_rgba8(ctx, 0, 4));
    // No GL error may be left behind by the refused calls.
    EXPECT_EQ(gl::take_error(), "");
}
