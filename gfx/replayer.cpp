/*
 * Replays page ops on OpenGL ES and keeps a record for each texture id: size, format, sampling
 * settings and, once needed, the GL storage. The public entry points read their JSON into Op
 * records and all end in apply(Op), which dispatches to one method per kind. A record can exist
 * without storage; create makes the storage, and ensure calls it for ops that need a target.
 * Failures in the texture ops become texts in warnings and the replay goes on. A current GL
 * context is required, since these methods call the GL directly.
 */
#include "gfx/replayer.hpp"

#include <GLES3/gl32.h>

#include <fmt/format.h>

#include <bit>

#include "gfx/draw.hpp"

namespace hvgfx {

namespace {

// Replacing or deleting a texture this large empties the texture-group cache, so that no
// cached group keeps the memory alive.
constexpr std::uint64_t kLargeTexels = 1048576;

// Counts the levels from the full size down to 1 by 1: 256 by 64 gives bit_width(256) = 9, and 5
// by 3 gives 3 (5, 2, 1). The 1u keeps a zero size at one level.
std::uint32_t full_chain(std::uint32_t w, std::uint32_t h) {
    return static_cast<std::uint32_t>(std::bit_width(std::max({w, h, 1u})));
}

// Expects storage to exist, the region to lie inside it, and bytes to be tightly packed in the
// layout gl_texel gives for the texture's internal format. The callers convert and check before
// they get here; nothing is checked again.
void write_level0(const Tex& t, std::uint32_t x, std::uint32_t y, std::uint32_t z, std::uint32_t w,
                  std::uint32_t h, std::uint32_t d, const Bytes& bytes) {
    const GlTexel g = gl_texel(gl_format(t.internal).texel);
    glBindTexture(t.target, t.texture->id());
    // Rows have no padding. With the GL's default alignment of 4, a one-byte format 3 texels wide
    // would be read at 4 bytes a row and come out skewed.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (t.target == GL_TEXTURE_2D)
        glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLsizei>(w),
                        static_cast<GLsizei>(h), g.format, g.type, bytes.data());
    else
        glTexSubImage3D(t.target, 0, static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLint>(z),
                        static_cast<GLsizei>(w), static_cast<GLsizei>(h), static_cast<GLsizei>(d), g.format, g.type,
                        bytes.data());
    glBindTexture(t.target, 0);
    glFlush();
}

}  // namespace

// Gives the sized format for the storage together with the format and type for uploads. create and
// write_level0 both derive it from the record's internal format, so an upload matches its storage.
// The final return serves rgba8.
GlTexel gl_texel(Texel t) {
    switch (t) {
        case Texel::r8: return {GL_R8, GL_RED, GL_UNSIGNED_BYTE};
        case Texel::rg8: return {GL_RG8, GL_RG, GL_UNSIGNED_BYTE};
        case Texel::r16f: return {GL_R16F, GL_RED, GL_HALF_FLOAT};
        case Texel::r32f: return {GL_R32F, GL_RED, GL_FLOAT};
        case Texel::rg16f: return {GL_RG16F, GL_RG, GL_HALF_FLOAT};
        case Texel::rg32f: return {GL_RG32F, GL_RG, GL_FLOAT};
        case Texel::rgba32f: return {GL_RGBA32F, GL_RGBA, GL_FLOAT};
        case Texel::rgba16f: return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT};
        case Texel::rgba8: break;
    }
    return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
}

Replayer::Replayer(Limits limits, std::vector<ShaderSrc> programs)
    : limits_(limits), programs_(std::move(programs)), caches_(std::make_unique<DrawCaches>()) {}

// Defaulted here and not in the class, because destroying the unique_ptr needs the full type of
// DrawCaches.
Replayer::~Replayer() = default;

// The pointer leads into the map's own record, so it must not be kept across a tex or del of the
// same id, which erases that record.
const Tex* Replayer::texture(std::uint64_t id) const {
    auto it = textures_.find(id);
    return it == textures_.end() ? nullptr : &it->second;
}

void Replayer::warn(std::string text) { warnings.push_back(std::move(text)); }

// The whole header is read before the first op runs. False means there was no op list and nothing
// changed; an empty list is a success. The result of a "read" op is dropped on this path.
bool Replayer::apply_header_bin(const Json& header, ByteView bin, const TextureSource& hook) {
    auto ops = read_ops(header, bin);
    if (!ops) return false;
    for (Op& op : *ops) apply(std::move(op), hook);
    return true;
}

void Replayer::apply_upload(const Json& op, ByteView bytes, const TextureSource& hook) {
    apply(read_op(op, {}, bytes), hook);
}

// There is no binary area here, so a "bytes" range has nothing to point into; pixel data has to
// come from "data" or the hook.
std::optional<ReadBack> Replayer::apply(const Json& op, const TextureSource& hook) {
    return apply(read_op(op, {}), hook);
}

// Takes the op by value because the branches move its lists and pixel data out. Only a read op
// fills the result.
std::optional<ReadBack> Replayer::apply(Op op, const TextureSource& hook) {
    std::optional<ReadBack> result;
    std::visit(
        [&](auto& o) {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, SourcesOp>) {
                for (auto& s : o.list) sources_.push_back(std::move(s));
            } else if constexpr (std::is_same_v<T, UnamesOp>) {
                unames_[o.prog] = std::move(o.entries);
                // Plans cached for this program were made while the old entries were in force, so
                // they must go along with them.
                caches_->forget_plans(o.prog);
            } else if constexpr (std::is_same_v<T, TexOp>) {
                tex(std::move(o), hook);
            } else if constexpr (std::is_same_v<T, SubOp>) {
                sub(std::move(o));
            } else if constexpr (std::is_same_v<T, ParamOp>) {
                param(o);
            } else if constexpr (std::is_same_v<T, MipOp>) {
                mip(o.tex);
            } else if constexpr (std::is_same_v<T, DelOp>) {
                del(o.tex);
            } else if constexpr (std::is_same_v<T, ClearOp>) {
                clear(o);
            } else if constexpr (std::is_same_v<T, DrawOp>) {
                draw(o);
            } else if constexpr (std::is_same_v<T, BlitOp>) {
                blit(o.op);
            } else if constexpr (std::is_same_v<T, ReadOp>) {
                result = read(o.op);
            }
        },
        op);
    return result;
}

// Must run before the record is erased, since it reads its size. The limit is inclusive, so 1024
// times 1024 texels already count as large, and the whole group cache is emptied, not just the
// groups using this texture.
void Replayer::forget_groups_for(const Tex& t) {
    if (t.texels() >= kLargeTexels) caches_->groups.clear();
}

// Makes new storage for an existing record. The size check comes before any GL call, and the
// record's fields are changed only at the end, so a refused size leaves the old texture, levels
// and serial as they were; mip relies on this.
hvcore::Status Replayer::create(std::uint64_t id, bool mipmapped) {
    auto it = textures_.find(id);
    if (it == textures_.end()) return hvcore::Error("no such texture", hvcore::ErrorKind::invalid);
    Tex& t = it->second;
    const std::uint32_t d = std::max(t.d, 1u);
    auto bytes = texture_bytes(std::max(t.w, 1u), std::max(t.h, 1u), d, t.internal, limits_);
    if (!bytes) return std::move(bytes).error();
    const bool three = t.dim == "3";
    // The "3" wins over the layer count: it gives a 3D texture even at depth 1, while any other
    // dim with 6 layers becomes a 2D array.
    const std::uint32_t target = three ? GL_TEXTURE_3D : d > 1 ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_2D;
    const std::uint32_t levels = mipmapped && !three ? full_chain(t.w, t.h) : 1;
    const GlTexel g = gl_texel(gl_format(t.internal).texel);
    gl::Texture made;
    glBindTexture(target, made.id());
    // The GL rejects storage with a zero side, so an empty texture gets 1 by 1.
    const auto w = static_cast<GLsizei>(std::max(t.w, 1u)), h = static_cast<GLsizei>(std::max(t.h, 1u));
    if (target == GL_TEXTURE_2D)
        glTexStorage2D(target, static_cast<GLsizei>(levels), g.internal, w, h);
    else
        glTexStorage3D(target, static_cast<GLsizei>(levels), g.internal, w, h, static_cast<GLsizei>(d));
    glBindTexture(target, 0);
    // Counted up before it is copied, so storage remade under the same id has a higher serial than
    // the one it replaces.
    counters_.textures_created += 1;
    t.serial = counters_.textures_created;
    t.levels = levels;
    t.target = target;
    t.texture = std::move(made);
    return {};
}

// Gives a record its storage on first need, with one level. Unknown ids and zero sizes are passed
// over and a failure only warns, so callers must look the record up again and test its texture
// afterwards.
void Replayer::ensure(std::uint64_t id) {
    auto it = textures_.find(id);
    if (it == textures_.end() || it->second.texture || it->second.w == 0 || it->second.h == 0) return;
    if (auto s = create(id, false); !s) warn(fmt::format("texture {}: {}", id, s.error().text()));
}

// Replaces the record of an id. Only level 0 is taken; smaller levels come from mip.
void Replayer::tex(TexOp op, const TextureSource& hook) {
    if (op.level != 0) return;
    bool laid_out = false;
    // The hook's answer overrides size and bytes but not depth or format. If it returns nothing,
    // the op's own data is used.
    if (op.source && hook) {
        if (auto s = hook(*op.source)) {
            op.w = s->w;
            op.h = s->h;
            op.data = std::move(s->bytes);
            laid_out = true;
        }
    }
    // Refused before the old record goes: a texture the GPU cannot hold changes nothing.
    if (auto b = texture_bytes(op.w, op.h, op.d, op.internal, limits_); !b) {
        warn(fmt::format("tex {}: {}", op.tex, b.error().text()));
        return;
    }
    Tex next;
    // Sampling settings outlive the replacement, so a param sent before the tex still holds.
    // Storage and serial do not carry over.
    if (auto old = textures_.find(op.tex); old != textures_.end()) {
        forget_groups_for(old->second);
        next.min = old->second.min;
        next.mag = old->second.mag;
        next.wrap_s = old->second.wrap_s;
        next.wrap_t = old->second.wrap_t;
        next.wrap_r = old->second.wrap_r;
        textures_.erase(old);
    }
    next.dim = std::move(op.dim);
    next.w = op.w;
    next.h = op.h;
    next.d = op.d;
    next.internal = op.internal;
    Tex& t = textures_.insert_or_assign(op.tex, std::move(next)).first->second;
    // No data means no storage yet; ensure makes it later. An empty answer from the hook goes on
    // instead and is filled with zeros below.
    if (op.data.empty() && !laid_out) return;
    const std::uint64_t texels = std::uint64_t{op.w} * op.h * op.d;
    Bytes bytes;
    if (laid_out) {
        bytes = std::move(op.data);
        // Hook bytes skip convert and must already be in the storage layout. At 4 bytes a texel, a
        // 4 by 4 texture needs 64; given 60, it warns and adds 4 zeros, so the upload cannot read
        // past the buffer.
        const std::uint64_t need = texels * gl_format(t.internal).bytes_per_texel;
        if (bytes.size() < need) {
            warn(fmt::format("tex {}: {} bytes of pixel data for {}", op.tex, bytes.size(), need));
            bytes.resize(static_cast<std::size_t>(need), 0);
        }
    } else {
        // On failure the new record stays without storage, and the old texture is already gone.
        auto c = convert(op.data, op.format, op.type, op.internal, texels, limits_);
        if (!c) return warn(fmt::format("tex {}: {}", op.tex, c.error().text()));
        if (c.value().short_input) warn(fmt::format("tex {}: short pixel data, the rest left zero", op.tex));
        bytes = std::move(c.value().bytes);
    }
    if (auto s = create(op.tex, false); !s) return warn(fmt::format("tex {}: {}", op.tex, s.error().text()));
    // The storage is 1 by 1 in this case, but there are no texels to write.
    if (op.w == 0 || op.h == 0) return;
    write_level0(t, 0, 0, 0, op.w, op.h, op.d, bytes);
}

void Replayer::sub(SubOp op) {
    if (op.level != 0) return;
    ensure(op.tex);
    auto it = textures_.find(op.tex);
    if (it == textures_.end() || !it->second.texture) return;
    Tex& t = it->second;
    // The region is checked before converting or uploading: in a texture 4 wide, x 3 with w 2
    // would end at 5 and is refused whole, not clipped.
    if (auto s = check_region(op.x, op.y, op.z, op.w, op.h, op.d, {t.w, t.h, std::max(t.d, 1u)}); !s)
        return warn(fmt::format("sub {}: {}", op.tex, s.error().text()));
    if (op.w == 0 || op.h == 0) return;
    const std::uint64_t texels = std::uint64_t{op.w} * op.h * op.d;
    // Converts to the format the texture was made with; a sub op has no internal format of its
    // own.
    auto c = convert(op.data, op.format, op.type, t.internal, texels, limits_);
    if (!c) return warn(fmt::format("sub {}: {}", op.tex, c.error().text()));
    if (c.value().short_input) warn(fmt::format("sub {}: short pixel data, the rest left zero", op.tex));
    write_level0(t, op.x, op.y, op.z, op.w, op.h, op.d, c.value().bytes);
}

void Replayer::param(const ParamOp& op) {
    // An unknown id gets an empty record here, which a later tex inherits its settings from.
    // Values are only stored; no GL call is made.
    Tex& t = textures_[op.tex];
    if (!op.pname) return;
    switch (*op.pname) {
        case 10240: t.mag = op.value; break;
        case 10241: t.min = op.value; break;
        case 10242: t.wrap_s = op.value; break;
        case 10243: t.wrap_t = op.value; break;
        case 32882: t.wrap_r = op.value; break;
        default: break;
    }
}

void Replayer::mip(std::uint64_t id) {
    ensure(id);
    auto it = textures_.find(id);
    if (it == textures_.end() || it->second.dim != "2" || !it->second.texture) return;
    // Layers have no chain here: only plain 2D textures are mipmapped, as in the page.
    if (it->second.target != GL_TEXTURE_2D) return;
    Tex& t = it->second;
    // GL storage cannot gain levels after it is made, so a one-level texture is rebuilt once with
    // the full chain: 64 by 16 gets 7 levels. Later calls find the chain and only refill it. A 1
    // by 1 texture is already complete.
    if (t.levels == 1 && std::max(t.w, t.h) >= 2) {
        // Held aside until its pixels are copied, and put back if create fails.
        gl::Texture old = std::move(*t.texture);
        t.texture.reset();
        if (auto s = create(id, true); !s) {
            t.texture = std::move(old);
            return warn(fmt::format("mip {}: {}", id, s.error().text()));
        }
        // Only level 0 is copied, between storages of equal size and format; the other levels are
        // filled from it below.
        glCopyImageSubData(old.id(), GL_TEXTURE_2D, 0, 0, 0, 0, t.texture->id(), GL_TEXTURE_2D, 0, 0, 0, 0,
                           static_cast<GLsizei>(t.w), static_cast<GLsizei>(t.h), 1);
        glFlush();
    }
    // The GL's own box filter, level by level from level 0.
    glBindTexture(GL_TEXTURE_2D, t.texture->id());
    if (t.levels > 1) glGenerateMipmap(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    glFlush();
}

void Replayer::del(std::uint64_t id) {
    auto it = textures_.find(id);
    if (it == textures_.end()) return;
    // Comes before the erase, which ends the life of the record it looks at.
    forget_groups_for(it->second);
    textures_.erase(it);
}

void Replayer::clear(const ClearOp& op) {
    if (op.target == 0) return;
    // A target that never received pixels gets its storage now, so it can be cleared before its
    // first draw.
    ensure(op.target);
    auto it = textures_.find(op.target);
    if (it == textures_.end() || !it->second.texture) return;
    gl::Framebuffer fb(it->second.texture->id(), it->second.target);
    // Scissor and colour mask also limit glClearBufferfv, so state left by earlier drawing would
    // otherwise leave parts or channels uncleared.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    const GLfloat colour[4] = {static_cast<GLfloat>(op.color[0]), static_cast<GLfloat>(op.color[1]),
                               static_cast<GLfloat>(op.color[2]), static_cast<GLfloat>(op.color[3])};
    glClearBufferfv(GL_COLOR, 0, colour);
    glFlush();
}

// Unlike sub and clear, this does not call ensure: a texture without storage gives no result.
std::optional<ReadBack> Replayer::read(const Json& op) {
    auto s = op.find("source");
    if (s == op.end() || !(s->is_number_unsigned() || s->is_number_integer())) return std::nullopt;
    auto it = textures_.find(u64_field(op, "source"));
    if (it == textures_.end() || !it->second.texture) return std::nullopt;
    const Tex& t = it->second;
    const std::uint32_t x = u32_field(op, "x"), y = u32_field(op, "y"), w = u32_field(op, "w"),
                        h = u32_field(op, "h");
    if (w == 0 || h == 0) return std::nullopt;
    // Checked before the allocation below, which takes 16 bytes a pixel whatever the texture's
    // format: 1024 by 1024 needs 16 MiB.
    if (auto b = texture_bytes(w, h, 1, 34836, limits_); !b) {
        warn(fmt::format("read {}: {}", it->first, b.error().text()));
        return std::nullopt;
    }
    const GlFormat f = gl_format(t.internal);
    ReadBack out{w, h, std::vector<float>(std::size_t{w} * h * 4, 0.0f)};
    gl::Framebuffer fb(t.texture->id(), t.target);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // The GL guarantees RGBA bytes for reading normalized formats and RGBA floats for float
    // formats, hence the two paths. Bytes are scaled to 0..1, so 128 becomes about 0.502.
    const bool unorm = f.texel == Texel::r8 || f.texel == Texel::rg8 || f.texel == Texel::rgba8;
    if (unorm) {
        Bytes px(out.rgba.size());
        glReadPixels(static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLsizei>(w), static_cast<GLsizei>(h),
                     GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        for (std::size_t i = 0; i < px.size(); ++i) out.rgba[i] = static_cast<float>(px[i]) / 255.0f;
    } else {
        glReadPixels(static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLsizei>(w), static_cast<GLsizei>(h),
                     GL_RGBA, GL_FLOAT, out.rgba.data());
    }
    // The GL fills missing channels with (0, 0, 1); the page's read-back leaves them 0.
    if (f.channels < 4)
        for (std::size_t i = 0; i < out.rgba.size(); i += 4)
            for (std::uint32_t c = f.channels; c < 4; ++c) out.rgba[i + c] = 0.0f;
    return out;
}

}  // namespace hvgfx
