// Draws with the prepared programs: a prepared program made into a GL program, the uniform
// plans that pack a draw's floats into its std140 block, and the caches a draw reuses.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "gfx/fields.hpp"
#include "gfx/gl.hpp"
#include "gfx/shader.hpp"

namespace hvgfx {

// A GL object name deleted with its owner (program, buffer, sampler, vertex array).
class GlName {
public:
    enum class Kind : std::uint8_t { program, buffer, sampler, vertex_array };
    GlName() = default;
    GlName(Kind k, std::uint32_t id) : kind_(k), id_(id) {}
    GlName(GlName&& o) noexcept : kind_(o.kind_), id_(std::exchange(o.id_, 0)) {}
    GlName& operator=(GlName&& o) noexcept;
    ~GlName();
    std::uint32_t id() const { return id_; }

private:
    Kind kind_ = Kind::program;
    std::uint32_t id_ = 0;
};

// A member of the uniform block as the translated program lays it out.
struct Member {
    std::uint64_t offset = 0;
    std::uint64_t stride = 0;  // array stride, 0 for a non-array
    bool integer = false;
    std::uint32_t columns = 0;  // matrix columns, 0 otherwise
};

struct ShaderTexture {
    std::string name;
    std::string kind;  // "sampler2D", "sampler2DArray" or "sampler3D"
    bool fetch = false;
};

// What the translation gives, before any GL object is made (testable without a GPU).
struct Translated {
    std::string fragment;  // GLSL ES 3.10
    std::map<std::string, Member> members;
    std::uint64_t block_size = 0;
    std::vector<std::pair<std::string, std::vector<double>>> const_data;
    std::vector<ShaderTexture> textures;
};
// The layout file, the GLSL 450 form through glslang and SPIRV-Cross; errors as their texts.
hvcore::Result<Translated> translate(const ShaderSrc& src);

// Our vertex stage: one triangle over the viewport from the vertex index, vUv (0, 0) on
// memory row 0 of the target, as in WebGL.
extern const char* const kVertexStage;

struct LoadedShader {
    Translated t;
    GlName program;
};
hvcore::Result<LoadedShader> load_shader(const ShaderSrc& src);

// One uniform entry resolved against a program's block and textures.
struct Plan {
    bool value_member = false;
    std::uint64_t destination = 0;
    std::optional<std::string> sampler;
    std::uint64_t source = 0;
    std::uint64_t count = 0;
    std::uint32_t columns = 0;
    bool integer = false;
};
std::vector<Plan> make_plans(const std::vector<UniformEntry>& entries, const Translated& t);

// GL sampling values as the sampler state the GL is given; values the GL does not know
// become the nearest valid ones.
struct SamplerState {
    std::uint32_t min, mag, wrap_s, wrap_t, wrap_r;
    float max_lod;
};
SamplerState sampler_state(std::uint32_t min, std::uint32_t mag, std::uint32_t ws, std::uint32_t wt,
                           std::uint32_t wr, std::uint32_t levels);
GlName make_sampler(const SamplerState& s);

// A draw's scissor: the viewport clipped to the target and to the page's scissor. None when
// nothing would be drawn.
struct ScissorBox {
    std::uint32_t x = 0, y = 0, w = 0, h = 0;
    bool operator==(const ScissorBox&) const = default;
};
std::optional<ScissorBox> draw_scissor(const std::array<float, 4>& viewport,
                                       const std::optional<std::array<float, 4>>& scissor, std::uint32_t tw,
                                       std::uint32_t th);

struct Ring {
    std::vector<GlName> buffers;
    std::uint64_t cursor = 0;
};

// One bound texture of a draw: the GL texture, its target and its sampler.
struct Binding {
    std::uint32_t texture = 0, target = 0, sampler = 0;
};

// The texture bound where a draw's texture is missing: one texel (0, 0, 0, 255).
struct Placeholder {
    std::uint32_t target = 0;
    gl::Texture texture;
    GlName sampler;
};

struct DrawCaches {
    std::map<std::string, LoadedShader> loaded;
    std::map<std::pair<std::uint64_t, std::string>, std::vector<Plan>> plans;
    std::map<std::string, Ring> rings;
    std::map<std::pair<std::string, std::vector<std::uint64_t>>, std::vector<Binding>> groups;
    std::map<std::array<std::uint32_t, 6>, GlName> samplers;
    std::map<std::string, Placeholder> placeholders;
    std::optional<GlName> vertex_array;
    std::optional<GlName> blitter;
    std::optional<GlName> blit_linear, blit_nearest;

    void forget_plans(std::uint64_t prog);
};

}  // namespace hvgfx
