// A small prepared program for the GPU tests, and the engine frames that carry ops to it.
#pragma once

#include <cstring>
#include <string>

#include "gfx/fields.hpp"
#include "gfx/gl.hpp"
#include "gfx/shader.hpp"

// The forced context, or a skip that says why there is none.
#define OPEN_OR_SKIP(ctx)                                                             \
    auto ctx##_r = hvgfx::gl::open(true);                                             \
    if (!ctx##_r) GTEST_SKIP() << "no GLES 3.2 context: " << ctx##_r.error().text(); \
    hvgfx::gl::Context ctx = std::move(ctx##_r).value()

namespace hvgfx::test {

// A program after the rules of the prepared programs: one std140 block U at set 0, binding 0;
// texture k at set 1, binding 2k with its sampler at 2k + 1.
inline hvgfx::ShaderSrc probe_program() {
    return {"probe", "page text of the probe program",
            R"(#version 450
layout(location = 0) in vec2 vUv;
layout(location = 0) out vec4 outColor;
layout(std140, set = 0, binding = 0) uniform U {
    float uGain;
    int uMode;
    mat3 uM;
    vec4 uV[2];
    vec4 uK[2];
};
layout(set = 1, binding = 0) uniform texture2D uTex_t;
layout(set = 1, binding = 1) uniform sampler uTex_s;
void main() {
    vec4 s = texture(sampler2D(uTex_t, uTex_s), vUv);
    if (uMode == 1) outColor = vec4(uM[0], 1.0);
    else if (uMode == 2) outColor = s;
    else if (uMode == 3) outColor = uV[1];
    else if (uMode == 4) outColor = vec4(uM[1], uM[2].z);
    else if (uMode == 5) outColor = vec4(uK[0].x, uK[1].x, 0.0, 1.0);
    else outColor = vec4(uGain, vUv, 1.0);
}
)",
            R"({"constData": {"uK": [0.5, 0.75]}, "textures": [{"name": "uTex", "kind": "sampler2D"}]})"};
}

// An engine frame: the header's length, the header, zeros to a multiple of 4, the binary area.
inline Bytes envelope(const Json& header, const Bytes& bin = {}) {
    const std::string text = header.dump();
    Bytes out(4, 0);
    const auto n = static_cast<std::uint32_t>(text.size());
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(n >> (8 * i));
    out.insert(out.end(), text.begin(), text.end());
    out.resize(out.size() + (4 - text.size() % 4) % 4, 0);
    out.insert(out.end(), bin.begin(), bin.end());
    return out;
}

}  // namespace hvgfx::test
