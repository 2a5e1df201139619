/*
 * Carries out the replayer's draws and blits on OpenGL ES. Prepared shaders in Vulkan GLSL are
 * compiled to SPIR-V, rewritten as GLSL ES 3.10, linked with a shared vertex stage and kept by
 * name in DrawCaches. A draw finds its shader by the page's text, fills a uniform block from the
 * shader's constants and then the draw's own values, resolves its textures to a cached group of
 * bindings, and paints one large triangle cut by a scissor box. A blit takes the same last steps
 * with a small program of its own. Work on GL objects needs the context current, including the
 * destruction of a GlName.
 */
#include "gfx/draw.hpp"

#include <GLES3/gl32.h>

#include <fmt/format.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv_cross/spirv_glsl.hpp>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "core/base/json.hpp"
#include "gfx/replayer.hpp"

namespace hvgfx {

using hvcore::Error;

// The old name moves into `gone`, whose destructor deletes it at the end of the block. The source
// is left with id 0, which the destructor skips, so one object has one owner. Assigning to itself
// changes nothing.
GlName& GlName::operator=(GlName&& o) noexcept {
    if (this != &o) {
        GlName gone(std::move(*this));
        kind_ = o.kind_;
        id_ = std::exchange(o.id_, 0);
    }
    return *this;
}

GlName::~GlName() {
    if (id_ == 0) return;
    switch (kind_) {
        case Kind::program: glDeleteProgram(id_); break;
        case Kind::buffer: glDeleteBuffers(1, &id_); break;
        case Kind::sampler: glDeleteSamplers(1, &id_); break;
        case Kind::vertex_array: glDeleteVertexArrays(1, &id_); break;
    }
}

// Vertices 0, 1 and 2 land on (-1,-1), (3,-1) and (-1,3): a single triangle that covers the whole
// viewport without a vertex buffer. vUv reaches 2 at the far corners, so it runs from 0 to 1
// across the visible part.
const char* const kVertexStage = R"(#version 310 es
layout(location = 0) out highp vec2 vUv;
void main() {
    int i = gl_VertexID;
    vec2 c = vec2(float(((i << 1) & 2) * 2 - 1), float((i & 2) * 2 - 1));
    gl_Position = vec4(c, 0.0, 1.0);
    vUv = vec2(c.x * 0.5 + 0.5, c.y * 0.5 + 0.5);
}
)";

namespace {

// Failure is told through `error`; the returned words are then empty. A caller must look at
// `error`, prefixed with the shader's name, before using the result.
std::vector<std::uint32_t> to_spirv(const ShaderSrc& src, std::string& error) {
    static std::once_flag once;
    // glslang needs its process-wide setup before the first compile, and the flag keeps that to
    // one run even with several threads.
    std::call_once(once, [] { glslang::InitializeProcess(); });
    glslang::TShader shader(EShLangFragment);
    const char* text = src.glsl450.c_str();
    const int length = static_cast<int>(src.glsl450.size());
    shader.setStringsWithLengths(&text, &length, 1);
    // Separate textures and samplers with set and binding are Vulkan GLSL.
    shader.setEnvInput(glslang::EShSourceGlsl, EShLangFragment, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    shader.setEntryPoint("main");
    const auto messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules);
    if (!shader.parse(GetDefaultResources(), 450, false, messages)) {
        error = fmt::format("{}: {}", src.name, shader.getInfoLog());
        return {};
    }
    // Declared after the shader so that it is destroyed first; glslang wants the shader to outlive
    // the program it was added to.
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(messages)) {
        error = fmt::format("{}: {}", src.name, program.getInfoLog());
        return {};
    }
    std::vector<std::uint32_t> spirv;
    glslang::GlslangToSpv(*program.getIntermediate(EShLangFragment), spirv);
    return spirv;
}

// Compiles both stages and links them, reporting the first failure as "<what>: <log>". The
// fragment stage is not compiled when the vertex stage has failed.
hvcore::Result<GlName> link(const std::string& vertex, const std::string& fragment, std::string_view what) {
    const GLuint vs = glCreateShader(GL_VERTEX_SHADER), fs = glCreateShader(GL_FRAGMENT_SHADER);
    const auto build = [](GLuint s, const std::string& text) {
        const char* p = text.c_str();
        glShaderSource(s, 1, &p, nullptr);
        glCompileShader(s);
        GLint ok = 0;
        glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
        if (ok != 0) return std::string();
        std::string log(4096, '\0');
        GLsizei n = 0;
        glGetShaderInfoLog(s, static_cast<GLsizei>(log.size()), &n, log.data());
        log.resize(static_cast<std::size_t>(std::max(n, 0)));
        // An empty string means success here, so a failure with an empty log must be given some
        // text. The link step below does the same.
        return log.empty() ? std::string("does not compile") : log;
    };
    std::string err = build(vs, vertex);
    if (err.empty()) err = build(fs, fragment);
    GLuint prog = 0;
    if (err.empty()) {
        prog = glCreateProgram();
        glAttachShader(prog, vs);
        glAttachShader(prog, fs);
        glLinkProgram(prog);
        GLint ok = 0;
        glGetProgramiv(prog, GL_LINK_STATUS, &ok);
        if (ok == 0) {
            std::string log(4096, '\0');
            GLsizei n = 0;
            glGetProgramInfoLog(prog, static_cast<GLsizei>(log.size()), &n, log.data());
            log.resize(static_cast<std::size_t>(std::max(n, 0)));
            err = log.empty() ? std::string("does not link") : log;
            glDeleteProgram(prog);
            prog = 0;
        }
    }
    // Runs on success and failure alike. A shader still attached to a program is only marked and
    // lives on until the program is deleted.
    glDeleteShader(vs);
    glDeleteShader(fs);
    if (!err.empty()) return Error(fmt::format("{}: {}", what, err));
    return GlName(GlName::Kind::program, prog);
}

}  // namespace

// Turns one prepared shader into ES text plus what a draw needs to feed it: the uniform block's
// size and member offsets, the constants and the list of textures. No GL call is made. The layout
// is parsed first, so broken JSON is reported without compiling anything.
hvcore::Result<Translated> translate(const ShaderSrc& src) {
    Translated out;
    auto layout = hvcore::parse_json(src.layout);
    if (!layout) return Error(fmt::format("{} layout: {}", src.name, layout.error().text()));
    std::string error;
    auto spirv = to_spirv(src, error);
    if (!error.empty()) return Error(error);
    // SPIRV-Cross reports what it cannot translate by throwing; the exception ends here as an
    // ordinary error.
    try {
        spirv_cross::CompilerGLSL c(std::move(spirv));
        auto opts = c.get_common_options();
        opts.version = 310;
        opts.es = true;
        opts.vulkan_semantics = false;
        opts.fragment.default_float_precision = spirv_cross::CompilerGLSL::Options::Highp;
        opts.fragment.default_int_precision = spirv_cross::CompilerGLSL::Options::Highp;
        c.set_common_options(opts);
        // GLSL ES has only combined samplers: texture k and its sampler become unit k; a
        // fetch-only texture keeps its own unit whatever sampler it was paired with.
        c.build_dummy_sampler_for_combined_images();
        // The dummy sampler must exist before this call, since a texture that is only fetched from
        // has no sampler to be combined with.
        c.build_combined_image_samplers();
        for (const auto& cis : c.get_combined_image_samplers()) {
            const std::uint32_t binding = c.get_decoration(cis.image_id, spv::DecorationBinding);
            // Halving turns the texture's binding into its unit: 0, 2 and 4 become 0, 1 and 2.
            c.set_decoration(cis.combined_id, spv::DecorationBinding, binding / 2);
        }
        const auto resources = c.get_shader_resources();
        for (const auto& ub : resources.uniform_buffers) {
            // Binding 0 is where draw() attaches its buffer. Only the first block is taken; the
            // loop ends after it.
            c.set_decoration(ub.id, spv::DecorationBinding, 0);
            const auto& type = c.get_type(ub.base_type_id);
            out.block_size = c.get_declared_struct_size(type);
            for (std::uint32_t i = 0; i < type.member_types.size(); ++i) {
                const auto& mt = c.get_type(type.member_types[i]);
                Member m;
                m.offset = c.type_struct_member_offset(type, i);
                // A stride of 0 marks a member that is no array, so an index adds nothing to its
                // offset.
                m.stride = mt.array.empty() ? 0 : c.type_struct_member_array_stride(type, i);
                m.integer = mt.basetype == spirv_cross::SPIRType::Int || mt.basetype == spirv_cross::SPIRType::UInt;
                // Vectors and scalars get 0 here; only a matrix keeps its number of columns.
                m.columns = mt.columns > 1 ? mt.columns : 0;
                out.members[c.get_member_name(ub.base_type_id, i)] = m;
            }
            break;
        }
        out.fragment = c.compile();
    } catch (const std::exception& e) {
        return Error(fmt::format("{}: {}", src.name, e.what()));
    }
    const Json& l = layout.value();
    if (auto cd = l.find("constData"); l.is_object() && cd != l.end() && cd->is_object()) {
        for (auto it = cd->begin(); it != cd->end(); ++it) {
            std::vector<double> values;
            // A value that is not a number becomes 0 rather than being dropped, so those after it
            // keep their positions.
            if (it->is_array())
                for (const Json& v : *it) values.push_back(v.is_number() ? v.get<double>() : 0.0);
            out.const_data.emplace_back(it.key(), std::move(values));
        }
    }
    if (auto tx = l.find("textures"); l.is_object() && tx != l.end() && tx->is_array()) {
        // An entry of the wrong type is still added, with its defaults, because the position in
        // this list is the texture unit that draw() binds.
        for (const Json& t : *tx) {
            ShaderTexture st;
            if (t.is_object()) {
                if (auto n = t.find("name"); n != t.end() && n->is_string()) st.name = n->get<std::string>();
                if (auto k = t.find("kind"); k != t.end() && k->is_string()) st.kind = k->get<std::string>();
                if (auto f = t.find("fetch"); f != t.end() && f->is_boolean()) st.fetch = f->get<bool>();
            }
            out.textures.push_back(std::move(st));
        }
    }
    return out;
}

// Needs a current GL context for the link, unlike translate() alone.
hvcore::Result<LoadedShader> load_shader(const ShaderSrc& src) {
    auto t = translate(src);
    if (!t) return std::move(t).error();
    auto prog = link(kVertexStage, t.value().fragment, src.name);
    if (!prog) return std::move(prog).error();
    return LoadedShader{std::move(t).value(), std::move(prog).value()};
}

// Works out where each run of a draw's flat float list goes. The source position advances over
// uniforms the shader does not have as well: counts of 4, 1 and 9 start at 0, 4 and 5 whether or
// not the middle one is used. A plan for such a uniform is neither sampler nor member, and draw()
// writes nothing for it.
std::vector<Plan> make_plans(const std::vector<UniformEntry>& entries, const Translated& t) {
    std::vector<Plan> out;
    std::uint64_t source = 0;
    for (const UniformEntry& e : entries) {
        Plan p;
        p.source = source;
        p.count = e.count;
        source += e.count;
        const bool is_texture =
            std::any_of(t.textures.begin(), t.textures.end(), [&](const ShaderTexture& s) { return s.name == e.base; });
        if (is_texture) {
            p.sampler = e.base;
        } else if (auto m = t.members.find(e.base); m != t.members.end()) {
            p.value_member = true;
            // With offset 32 and stride 16, element 2 lands at 32 + 2 * 16 = 64.
            p.destination = m->second.offset + std::uint64_t{e.index} * m->second.stride;
            p.columns = m->second.columns;
            p.integer = m->second.integer;
        }
        out.push_back(std::move(p));
    }
    return out;
}

// Maps the page's filter and wrap numbers to sampler settings. Mipmap filtering is kept only when
// the texture has at least two levels: 9987 with one level becomes GL_LINEAR and a top level of
// detail of 0, with five levels GL_LINEAR_MIPMAP_LINEAR and 32. Wrap values other than the two
// tested become GL_REPEAT.
SamplerState sampler_state(std::uint32_t min, std::uint32_t mag, std::uint32_t ws, std::uint32_t wt,
                           std::uint32_t wr, std::uint32_t levels) {
    const auto nearest = [](std::uint32_t f) { return f == 9728 || f == 9984 || f == 9986; };
    const auto wrap = [](std::uint32_t w) -> std::uint32_t {
        return w == 33071 ? GL_CLAMP_TO_EDGE : w == 33648 ? GL_MIRRORED_REPEAT : GL_REPEAT;
    };
    const bool mip = levels >= 2 && min >= 9984 && min <= 9987;
    const bool mip_linear = min == 9986 || min == 9987;
    std::uint32_t gl_min = 0;
    if (!mip)
        gl_min = nearest(min) ? GL_NEAREST : GL_LINEAR;
    else if (nearest(min))
        gl_min = mip_linear ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
    else
        gl_min = mip_linear ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST;
    return {gl_min, nearest(mag) ? GL_NEAREST : static_cast<std::uint32_t>(GL_LINEAR), wrap(ws), wrap(wt), wrap(wr),
            mip ? 32.0f : 0.0f};
}

// The returned name owns the sampler, so whoever holds it decides how long the sampler lives.
GlName make_sampler(const SamplerState& s) {
    GLuint id = 0;
    glGenSamplers(1, &id);
    glSamplerParameteri(id, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(s.min));
    glSamplerParameteri(id, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(s.mag));
    glSamplerParameteri(id, GL_TEXTURE_WRAP_S, static_cast<GLint>(s.wrap_s));
    glSamplerParameteri(id, GL_TEXTURE_WRAP_T, static_cast<GLint>(s.wrap_t));
    glSamplerParameteri(id, GL_TEXTURE_WRAP_R, static_cast<GLint>(s.wrap_r));
    glSamplerParameterf(id, GL_TEXTURE_MIN_LOD, 0.0f);
    glSamplerParameterf(id, GL_TEXTURE_MAX_LOD, s.max_lod);
    return GlName(GlName::Kind::sampler, id);
}

namespace {

// A corner to unsigned 32-bit: negative 0, saturating.
std::uint32_t corner_u32(double v) {
    // Written as a negation so that NaN ends up as 0 as well. Both ends are cut off before the
    // cast, which is undefined for values outside the target type.
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

// Sizes are rounded while corners are cut down: 10.7 gives a size of 11 but a corner of 10.
std::uint32_t size_u32(double v) { return corner_u32(std::round(v)); }

// Fewer than four numbers count as no rectangle at all; extra ones are ignored.
std::optional<std::array<float, 4>> four(const Json& op, const char* key) {
    auto v = f32_array(op, key);
    if (!v || v->size() < 4) return std::nullopt;
    return std::array<float, 4>{(*v)[0], (*v)[1], (*v)[2], (*v)[3]};
}

}  // namespace

// Intersects viewport, optional scissor and target; nullopt means there is nothing to draw. A
// viewport {-10, 0, 110, 50} on an 80 x 40 target gives {0, 0, 80, 40}; with a scissor {20, 10,
// 30, 100} it becomes {20, 10, 30, 30}.
std::optional<ScissorBox> draw_scissor(const std::array<float, 4>& vp, const std::optional<std::array<float, 4>>& sc,
                                       std::uint32_t tw, std::uint32_t th) {
    double lox = std::max<double>(vp[0], 0), loy = std::max<double>(vp[1], 0);
    // Summed in double, so a far corner does not lose digits to float rounding.
    double hix = std::min<double>(double{vp[0]} + vp[2], tw), hiy = std::min<double>(double{vp[1]} + vp[3], th);
    if (sc) {
        lox = std::max<double>(lox, (*sc)[0]);
        loy = std::max<double>(loy, (*sc)[1]);
        hix = std::min<double>(hix, double{(*sc)[0]} + (*sc)[2]);
        hiy = std::min<double>(hiy, double{(*sc)[1]} + (*sc)[3]);
    }
    // The negated comparison also turns away NaN, which compares false with everything.
    if (!(hix - lox > 0) || !(hiy - loy > 0)) return std::nullopt;
    return ScissorBox{corner_u32(lox), corner_u32(loy), size_u32(hix - lox), size_u32(hiy - loy)};
}

// Plans are keyed by program and shader name, so one program may own several. They are built from
// the program's uniform list and are out of date once that list changes. erase() hands back the
// next iterator, which keeps the walk valid.
void DrawCaches::forget_plans(std::uint64_t prog) {
    for (auto it = plans.begin(); it != plans.end();) it = it->first.first == prog ? plans.erase(it) : std::next(it);
}

namespace {

// The scissor rectangle, each value within what the GL takes.
void set_scissor(const ScissorBox& box) {
    // The GL takes signed values, so anything above 2147483647 is cut to that instead of turning
    // negative.
    const auto gl_int = [](std::uint32_t v) { return static_cast<GLint>(std::min<std::uint32_t>(v, 2147483647u)); };
    glEnable(GL_SCISSOR_TEST);
    glScissor(gl_int(box.x), gl_int(box.y), gl_int(box.w), gl_int(box.h));
}

std::uint32_t gl_target_of(const std::string& kind) {
    return kind == "sampler2DArray" ? GL_TEXTURE_2D_ARRAY : kind == "sampler3D" ? GL_TEXTURE_3D : GL_TEXTURE_2D;
}

// The same choice as gl_target_of, as the decimal key under which a draw's "units" snapshot lists
// the texture. The two must agree, or a texture would be looked up under one target and checked
// against another.
const char* target_key(const std::string& kind) {
    return kind == "sampler2DArray" ? "35866" : kind == "sampler3D" ? "32879" : "3553";
}

// Stands in for a texture a draw cannot use, so that the shader reads opaque black. One is made
// per kind at first need and then reused.
Placeholder& placeholder(DrawCaches& c, const std::string& kind) {
    auto it = c.placeholders.find(kind);
    if (it != c.placeholders.end()) return it->second;
    Placeholder p;
    p.target = gl_target_of(kind);
    glBindTexture(p.target, p.texture.id());
    const std::uint8_t texel[4] = {0, 0, 0, 255};
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (p.target == GL_TEXTURE_2D) {
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 1, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    } else {
        glTexStorage3D(p.target, 1, GL_RGBA8, 1, 1, 1);
        glTexSubImage3D(p.target, 0, 0, 0, 0, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    }
    glBindTexture(p.target, 0);
    p.sampler = make_sampler({GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, 32.0f});
    return c.placeholders.emplace(kind, std::move(p)).first->second;
}

// The vertex stages read only gl_VertexID, so one vertex array without attributes serves both
// draws and blits.
void bind_empty_vertex_array(DrawCaches& c) {
    if (!c.vertex_array) {
        GLuint va = 0;
        glGenVertexArrays(1, &va);
        c.vertex_array = GlName(GlName::Kind::vertex_array, va);
    }
    glBindVertexArray(c.vertex_array->id());
}

// The most uniform buffers a shader's ring grows to.
constexpr std::size_t kRing = 8;
// On reaching this count the group cache is emptied as a whole before the next entry goes in, so
// it holds at most 513.
constexpr std::size_t kMostGroups = 513;

}  // namespace

std::size_t Replayer::cached_groups() const { return caches_->groups.size(); }

// Loads the prepared shaders ahead of the first draw. Those already loaded are passed over, so it
// can be called again; it stops at the first failure and keeps what was loaded before it.
hvcore::Status Replayer::warm() {
    if (programs_.empty())
        return Error("no prepared shaders (scripts/native-shaders/gen.sh did not run at build time)");
    for (const ShaderSrc& p : programs_) {
        if (caches_->loaded.contains(p.name)) continue;
        auto l = load_shader(p);
        if (!l) return std::move(l).error();
        caches_->loaded.emplace(p.name, std::move(l).value());
    }
    return {};
}

// Runs one recorded draw: find the shader, fill its uniforms, settle the textures, then set all
// the state the draw depends on. The draw is counted at once, so one that returns early further
// down is in the count too.
void Replayer::draw(const DrawOp& op) {
    DrawCaches& c = *caches_;
    counters_.draws += 1;
    // The program: the first prepared program whose page text equals the draw's fragment text.
    const std::uint64_t fs = u64_field(op.op, "fs");
    const std::string empty;
    // An index outside the list of sources gives an empty text instead of reading past the end.
    const std::string& text = fs < sources_.size() ? sources_[fs] : empty;
    const ShaderSrc* src = nullptr;
    for (const ShaderSrc& p : programs_)
        if (p.es == text) {
            src = &p;
            break;
        }
    if (src == nullptr) {
        counters_.unknown_programs += 1;
        // Only the first failure is kept, so a later one does not hide where the trouble began.
        if (!failed) failed = "a shader the engine was not built with";
        return;
    }
    auto loaded = c.loaded.find(src->name);
    if (loaded == c.loaded.end()) {
        auto l = load_shader(*src);
        if (!l) {
            if (!failed) failed = fmt::format("shader {}: {}", src->name, l.error().text());
            warn(l.error().text());
            return;
        }
        loaded = c.loaded.emplace(src->name, std::move(l).value()).first;
    }
    const Translated& t = loaded->second.t;
    const std::uint64_t target = u64_field(op.op, "target");
    if (target == 0) return;

    UniformImage image(static_cast<std::size_t>(t.block_size));
    // Constants go in before the draw's own values, so a value the draw sends for the same member
    // replaces the constant.
    for (const auto& [name, values] : t.const_data) {
        auto m = t.members.find(name);
        if (m == t.members.end()) continue;
        // Array elements follow the member's stride, other values sit 4 bytes apart. From offset
        // 32, three values go to 32, 48 and 64 with a stride of 16, but to 32, 36 and 40 with a
        // stride of 0.
        const std::uint64_t step = m->second.stride >= 5 ? m->second.stride : 4;
        for (std::size_t k = 0; k < values.size(); ++k)
            image.put(m->second.offset + k * step, static_cast<float>(values[k]));
    }
    std::map<std::string, std::uint32_t> units;
    // A sampler's value is a texture unit and is only noted for the texture step below; a block
    // member's value is written into the image.
    const auto run = [&](const Plan& p, std::span<const float> values) {
        if (p.sampler) {
            units[*p.sampler] = values.empty() ? 0 : to_unit(values[0]);
        } else if (p.value_member) {
            image.write(p.destination, values, p.columns, p.integer);
        }
    };
    if (op.floats) {
        // Both parts are needed: the source positions come from the page program's uniform list,
        // the destinations from the shader's block.
        const auto key = std::make_pair(op.prog, src->name);
        auto plans = c.plans.find(key);
        if (plans == c.plans.end()) {
            auto names = unames_.find(op.prog);
            plans = c.plans.emplace(key, names == unames_.end() ? std::vector<Plan>{} : make_plans(names->second, t))
                        .first;
        }
        const std::vector<float>& f = *op.floats;
        for (const Plan& p : plans->second) {
            // Both ends are held to the list's length. A plan for floats 10 to 13 in a list of 12
            // gets the last two, and one lying wholly past the end gets an empty span.
            const std::uint64_t from = std::min<std::uint64_t>(p.source, f.size());
            const std::uint64_t to = std::min<std::uint64_t>(p.source + p.count, f.size());
            run(p, std::span<const float>(f.data() + from, static_cast<std::size_t>(to - from)));
        }
    } else if (auto u = op.op.find("uniforms"); u != op.op.end() && u->is_object()) {
        // The older of two shapes is not assumed here: without a float list, the uniforms come by
        // name, and each gets a plan made on the spot for its own values.
        for (auto it = u->begin(); it != u->end(); ++it) {
            auto split = split_uniform_name(it.key());
            if (!split) continue;
            std::vector<float> values;
            // One entry that is not a number leaves the whole list empty, not just that element.
            if (it->is_array() && std::all_of(it->begin(), it->end(), [](const Json& v) { return v.is_number(); }))
                for (const Json& v : *it) values.push_back(static_cast<float>(v.get<double>()));
            const auto plans = make_plans({UniformEntry{split->first, split->second, 1}}, t);
            Plan p = plans.front();
            p.count = values.size();
            run(p, values);
        }
    }
    // Written after the draw's values, so whatever the draw sent for this member is overridden
    // with zeros.
    if (auto flip = t.members.find("uHvFlip"); flip != t.members.end())
        for (int k = 0; k < 4; ++k) image.put(flip->second.offset + 4 * k, 0.0f);

    // The uniform ring: consecutive draws of one program write different buffers.
    Ring& ring = c.rings[src->name];
    // The minimum of 16 bytes gives a shader without a uniform block a real buffer to bind as
    // well.
    const auto block = static_cast<GLsizeiptr>(std::max<std::uint64_t>(t.block_size, 16));
    // The ring grows by one buffer per draw up to eight, and the new buffer is the one used: the
    // second draw finds cursor 1 and size 2 and takes buffer 1. The ninth draw, cursor 8, comes
    // round to buffer 0.
    if (ring.buffers.size() < kRing) {
        GLuint b = 0;
        glGenBuffers(1, &b);
        glBindBuffer(GL_UNIFORM_BUFFER, b);
        glBufferData(GL_UNIFORM_BUFFER, block, nullptr, GL_DYNAMIC_DRAW);
        ring.buffers.emplace_back(GlName::Kind::buffer, b);
    }
    // Taken after the growth above, because adding to the list may move its elements.
    const GlName& buffer = ring.buffers[ring.cursor % ring.buffers.size()];
    ring.cursor += 1;
    glBindBuffer(GL_UNIFORM_BUFFER, buffer.id());
    if (!image.bytes().empty())
        glBufferSubData(GL_UNIFORM_BUFFER, 0, static_cast<GLsizeiptr>(image.bytes().size()), image.bytes().data());

    // Texture bindings: the "units" snapshot names each program texture's texture.
    std::vector<std::uint64_t> key;
    std::vector<const Tex*> bound;
    const Json* snapshot = nullptr;
    if (auto u = op.op.find("units"); u != op.op.end() && u->is_object()) snapshot = &*u;
    for (const ShaderTexture& st : t.textures) {
        // A sampler uniform the draw does not set reads unit 0, as it does in GL.
        const auto unit = units.contains(st.name) ? units[st.name] : 0u;
        std::uint64_t id = 0;
        if (snapshot != nullptr) {
            auto per = snapshot->find(std::to_string(unit));
            if (per != snapshot->end() && per->is_object()) id = u64_field(*per, target_key(st.kind));
        }
        const Tex* tex = texture(id);
        // The target itself is ruled out because sampling a texture while drawing into it is
        // undefined in GL. A texture of another kind than the shader declares is replaced as well.
        const bool usable = tex != nullptr && id != target && tex->texture && tex->target == gl_target_of(st.kind);
        if (usable) {
            bound.push_back(tex);
            // Five numbers per texture: changed filters, wraps or levels make a new key, so a
            // group with outdated samplers is not reused. A replaced texture adds five zeros,
            // which keeps later textures at their places in the key.
            key.insert(key.end(), {id, tex->serial, (std::uint64_t{tex->min} << 32) | tex->mag,
                                   (std::uint64_t{tex->wrap_s} << 40) ^ (std::uint64_t{tex->wrap_t} << 20) ^ tex->wrap_r,
                                   tex->levels});
        } else {
            bound.push_back(nullptr);
            key.insert(key.end(), {0, 0, 0, 0, 0});
        }
    }
    const auto group_key = std::make_pair(src->name, key);
    const std::vector<Binding>* group = nullptr;
    // Any value of this variable, even an empty one, bypasses the group cache; samplers and
    // shaders are still cached.
    const bool nocache = std::getenv("GLREPLAY_NOCACHE") != nullptr;
    std::vector<Binding> fresh;
    if (!nocache) {
        if (auto g = c.groups.find(group_key); g != c.groups.end()) {
            counters_.cache_hits += 1;
            group = &g->second;
        }
    }
    if (group == nullptr) {
        counters_.groups_built += 1;
        for (std::size_t i = 0; i < t.textures.size(); ++i) {
            const Tex* tex = bound[i];
            if (tex == nullptr) {
                Placeholder& p = placeholder(c, t.textures[i].kind);
                fresh.push_back({p.texture.id(), p.target, p.sampler.id()});
                continue;
            }
            // Of the level count only "two or more" goes into the key, since sampler_state asks
            // nothing else of it. Textures with 5 and 9 levels and equal settings share one
            // sampler.
            const std::array<std::uint32_t, 6> skey{tex->min, tex->mag, tex->wrap_s, tex->wrap_t, tex->wrap_r,
                                                     tex->levels >= 2 ? 1u : 0u};
            auto s = c.samplers.find(skey);
            if (s == c.samplers.end())
                s = c.samplers
                        .emplace(skey, make_sampler(sampler_state(tex->min, tex->mag, tex->wrap_s, tex->wrap_t,
                                                                  tex->wrap_r, tex->levels)))
                        .first;
            fresh.push_back({tex->texture->id(), tex->target, s->second.id()});
        }
        if (!nocache) {
            // Emptied before the insertion, so the pointer taken on the next line stays valid for
            // the rest of the draw.
            if (c.groups.size() >= kMostGroups) c.groups.clear();
            group = &c.groups.emplace(group_key, std::move(fresh)).first->second;
        } else {
            // `fresh` is declared outside this block and lives until the draw is done, so pointing
            // at it is enough.
            group = &fresh;
        }
    }

    // A missing viewport becomes an empty one, for which draw_scissor finds no box, and the draw
    // ends without touching the target.
    const std::array<float, 4> viewport = four(op.op, "viewport").value_or(std::array<float, 4>{0, 0, 0, 0});
    const auto scissor = four(op.op, "scissor");
    ensure(target);
    const Tex* dest = texture(target);
    if (dest == nullptr || !dest->texture) return;
    const auto box = draw_scissor(viewport, scissor, dest->w, dest->h);
    if (!box) return;

    gl::Framebuffer fb(dest->texture->id(), dest->target);
    glUseProgram(loaded->second.program.id());
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, buffer.id());
    // Entry i goes to unit i, matching the bindings translate() wrote into the shader. A bound
    // sampler object takes precedence over the texture's own filter and wrap settings.
    for (std::size_t i = 0; i < group->size(); ++i) {
        const Binding& b = (*group)[i];
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
        glBindTexture(b.target, b.texture);
        glBindSampler(static_cast<GLuint>(i), b.sampler);
    }
    // Blending and colour mask are set each time, since the GL keeps whatever state was used last.
    glDisable(GL_BLEND);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // A negative viewport size would be a GL error and leave the old viewport in place, so sizes
    // stop at 0.
    glViewport(static_cast<GLint>(std::lround(viewport[0])), static_cast<GLint>(std::lround(viewport[1])),
               static_cast<GLsizei>(std::max(0L, std::lround(viewport[2]))),
               static_cast<GLsizei>(std::max(0L, std::lround(viewport[3]))));
    set_scissor(*box);
    bind_empty_vertex_array(c);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // A sampler left bound would go on overriding the settings of whatever texture is used on that
    // unit next.
    for (std::size_t i = 0; i < group->size(); ++i) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
        glBindTexture((*group)[i].target, 0);
        glBindSampler(static_cast<GLuint>(i), 0);
    }
    glActiveTexture(GL_TEXTURE0);
    glUseProgram(0);
    // Sends the commands off without waiting for them to finish.
    glFlush();
}

namespace {

// The same covering triangle as kVertexStage, with the coordinates stretched over `r`, the source
// rectangle in fractions. They run from r.xy to r.zw across the viewport, so swapped source
// corners mirror the picture.
const char* const kBlitVertex = R"(#version 310 es
uniform highp vec4 r;
layout(location = 0) out highp vec2 uv;
void main() {
    int i = gl_VertexID;
    vec2 c = vec2(float(((i << 1) & 2) * 2 - 1), float((i & 2) * 2 - 1));
    gl_Position = vec4(c, 0.0, 1.0);
    uv = mix(r.xy, r.zw, vec2(c.x * 0.5 + 0.5, c.y * 0.5 + 0.5));
}
)";

// Reads level 0 explicitly, so a shrinking blit does not move to a smaller mipmap level.
const char* const kBlitFragment = R"(#version 310 es
precision highp float;
layout(location = 0) in vec2 uv;
layout(binding = 0) uniform highp sampler2D src;
layout(location = 0) out vec4 colour;
void main() { colour = textureLod(src, uv, 0.0); }
)";

}  // namespace

// Copies a rectangle of one texture into another, scaling it with the chosen filter. Rectangles
// arrive as two corners, not as a corner and a size.
void Replayer::blit(const Json& op) {
    DrawCaches& c = *caches_;
    const std::uint64_t source = u64_field(op, "source"), target = u64_field(op, "target");
    auto src4 = f32_array(op, "src").value_or(std::vector<float>{});
    auto dst4 = f32_array(op, "dst").value_or(std::vector<float>{});
    // Missing numbers become 0. Without a "dst" both corners coincide, and the blit ends before it
    // draws.
    src4.resize(4, 0.0f);
    dst4.resize(4, 0.0f);
    const auto scissor = four(op, "scissor");
    const bool linear = u32_field(op, "filter") == 9729;
    ensure(source);
    ensure(target);
    const Tex* s = texture(source);
    const Tex* t = texture(target);
    if (s == nullptr || t == nullptr || !s->texture || !t->texture || source == target) return;
    if (s->target != GL_TEXTURE_2D) return warn(fmt::format("blit {}: the source is not a 2D texture", source));
    if (!c.blitter) {
        auto p = link(kBlitVertex, kBlitFragment, "blit");
        if (!p) return warn(p.error().text());
        // Stored only after a successful link, so a failure leaves the blitter unset and the next
        // blit tries again. The two samplers are made with it, which is why they can be used below
        // without a test.
        c.blitter = std::move(p).value();
        c.blit_linear = make_sampler({GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, 32});
        c.blit_nearest =
            make_sampler({GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, 32});
    }
    const float sw = static_cast<float>(s->w), sh = static_cast<float>(s->h);
    // The corners are sorted, so the viewport's width and height do not come out negative.
    const double xlo = std::min(dst4[0], dst4[2]), xhi = std::max(dst4[0], dst4[2]);
    const double ylo = std::min(dst4[1], dst4[3]), yhi = std::max(dst4[1], dst4[3]);
    const std::array<float, 4> vp{static_cast<float>(xlo), static_cast<float>(ylo), static_cast<float>(xhi - xlo),
                                  static_cast<float>(yhi - ylo)};
    const auto box = draw_scissor(vp, scissor, t->w, t->h);
    // Sizes in the box are already rounded: a strip 0.3 pixels wide passes draw_scissor but has
    // width 0 here, and is dropped.
    if (!box || !(xlo < xhi) || !(ylo < yhi) || box->w < 1 || box->h < 1) return;
    gl::Framebuffer fb(t->texture->id(), t->target);
    glUseProgram(c.blitter->id());
    // Pixels become fractions of the source: corners (0, 0) and (100, 50) of a 200 x 100 texture
    // give 0, 0, 0.5, 0.5.
    glUniform4f(glGetUniformLocation(c.blitter->id(), "r"), src4[0] / sw, src4[1] / sh, src4[2] / sw, src4[3] / sh);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s->texture->id());
    glBindSampler(0, linear ? c.blit_linear->id() : c.blit_nearest->id());
    glDisable(GL_BLEND);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glViewport(static_cast<GLint>(std::lround(xlo)), static_cast<GLint>(std::lround(ylo)),
               static_cast<GLsizei>(std::lround(xhi - xlo)), static_cast<GLsizei>(std::lround(yhi - ylo)));
    set_scissor(*box);
    bind_empty_vertex_array(c);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // Unbinds what this blit put on unit 0, the sampler included, so that it does not affect later
    // users of the unit.
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindSampler(0, 0);
    glUseProgram(0);
    glFlush();
}

}  // namespace hvgfx
