// Prepared programs: for each fragment program the page can link, its GLSL ES text exactly as
// the page links it (by which draws recognise it), a GLSL 4.50 form with explicit bindings and a
// layout file. The engine turns the 4.50 form into GLSL ES 3.10 for the GL it runs on (glslang
// to SPIR-V, SPIRV-Cross back to GLSL) and pairs it with its own vertex stage.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/base/error.hpp"

namespace hvgfx {

struct ShaderSrc {
    std::string name;
    std::string es;      // the page's fragment text
    std::string glsl450;
    std::string layout;  // JSON
};

// The programs built into the binary, in the page's order. Empty when the build had none.
std::vector<ShaderSrc> builtin_shaders();
// Every complete triple base.glsl, base.frag, base.layout.json in the folder, sorted by name;
// an unreadable folder or file leaves programs out, never fails.
std::vector<ShaderSrc> shaders_in(const std::filesystem::path& folder);

}  // namespace hvgfx
