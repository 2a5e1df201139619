// The Replayer turns the page's recorded WebGL2 ops into GL work: it mirrors every texture the
// page uses, keeps the fragment texts it linked and the uniform names of its programs, and
// draws with the prepared programs. It belongs to the engine thread, whose context must be
// current whenever it is used; every op that touches the GPU is flushed before the next runs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gfx/gl.hpp"
#include "gfx/ops.hpp"
#include "gfx/shader.hpp"
#include "gfx/sizes.hpp"

namespace hvgfx {

// One WebGL texture and its GL mirror.
struct Tex {
    std::string dim = "2";
    std::optional<gl::Texture> texture;  // none until storage is made
    std::uint32_t target = 0;            // GL_TEXTURE_2D, _2D_ARRAY or _3D, with the texture
    std::uint64_t serial = 0;
    std::uint32_t w = 0, h = 0, d = 0;
    std::uint32_t internal = 32856;
    std::uint32_t levels = 1;
    std::uint32_t min = 9986, mag = 9729;
    std::uint32_t wrap_s = 10497, wrap_t = 10497, wrap_r = 10497;

    std::uint64_t texels() const { return std::uint64_t{w} * h * std::max<std::uint32_t>(d, 1); }
};

// What a texture-source hook may answer for a `tex` op's "source": the size and bytes already
// laid out for the texture's format.
struct Sourced {
    std::uint32_t w = 0, h = 0;
    Bytes bytes;
};
using TextureSource = std::function<std::optional<Sourced>(const Json& source)>;

// A read-back: w x h RGBA floats, rows in GL order.
struct ReadBack {
    std::uint32_t w = 0, h = 0;
    std::vector<float> rgba;
};

struct Counters {
    std::uint64_t draws = 0, unknown_programs = 0, textures_created = 0, cache_hits = 0, groups_built = 0;
};

struct LoadedShader;  // a prepared program made into a GL program (draw.cpp)
struct DrawCaches;    // plans, uniform rings, texture groups, samplers, placeholders, the blitter

class Replayer {
public:
    Replayer(Limits limits, std::vector<ShaderSrc> programs);
    ~Replayer();
    Replayer(const Replayer&) = delete;
    Replayer& operator=(const Replayer&) = delete;

    // The ops of a frame header, their byte ranges into `bin`; false when it has no "ops".
    bool apply_header_bin(const Json& header, ByteView bin, const TextureSource& hook);
    // One texture op whose pixel data came outside a frame.
    void apply_upload(const Json& op, ByteView bytes, const TextureSource& hook);
    // One op; a read gives its result.
    std::optional<ReadBack> apply(const Json& op, const TextureSource& hook);
    std::optional<ReadBack> apply(Op op, const TextureSource& hook);

    // Reads a rectangle of level 0 (already clipped by the caller); none without a source.
    std::optional<ReadBack> read(const Json& op);
    // Loads every prepared program; the first failure's text.
    hvcore::Status warm();

    // (Re)makes a record's GL storage; `ensure` makes it only when missing and w, h are not 0.
    hvcore::Status create(std::uint64_t id, bool mipmapped);
    void ensure(std::uint64_t id);

    const Tex* texture(std::uint64_t id) const;
    const std::map<std::uint64_t, Tex>& textures() const { return textures_; }
    const Counters& counters() const { return counters_; }
    const Limits& limits() const { return limits_; }
    std::size_t cached_groups() const;

    // Set once, by the first draw that cannot find or load its program, or by the engine
    // thread for the first GPU error.
    std::optional<std::string> failed;
    // Program load errors and refused ops; the engine thread moves them into its statistics.
    std::vector<std::string> warnings;

private:
    void tex(TexOp op, const TextureSource& hook);
    void sub(SubOp op);
    void param(const ParamOp& op);
    void mip(std::uint64_t id);
    void del(std::uint64_t id);
    void clear(const ClearOp& op);
    void draw(const DrawOp& op);
    void blit(const Json& op);
    void forget_groups_for(const Tex& t);
    void warn(std::string text);

    Limits limits_;
    std::vector<ShaderSrc> programs_;
    std::map<std::uint64_t, Tex> textures_;
    std::vector<std::string> sources_;
    std::map<std::uint64_t, std::vector<UniformEntry>> unames_;
    std::optional<Bytes> pending_;
    Counters counters_;
    std::unique_ptr<DrawCaches> caches_;
};

// Upload layout of the GL storage for a texel format.
struct GlTexel {
    std::uint32_t internal, format, type;
};
GlTexel gl_texel(Texel t);

}  // namespace hvgfx
