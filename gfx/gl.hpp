// The GPU beneath the engine: a GLES 3.2 context through EGL (Mesa), on a 1 x 1 pbuffer of
// its own so that no window is needed. The context is current only on the thread that opened
// it: the engine thread owns it for its whole life.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "gfx/sizes.hpp"

namespace hvgfx::gl {

struct ContextState;  // the EGL display, surface and context, released together

class Context {
public:
    Context(Context&&) noexcept;
    Context& operator=(Context&&) noexcept;
    ~Context();
    // GL_RENDERER, for the vendor test and the statistics.
    const std::string& renderer() const;
    // GL_MAX_TEXTURE_SIZE and GL_MAX_ARRAY_TEXTURE_LAYERS, with the engine's byte cap.
    const Limits& limits() const;

private:
    friend hvcore::Result<Context> open(bool force);
    explicit Context(std::unique_ptr<ContextState> s);
    std::unique_ptr<ContextState> s_;
};

// Opens the context and makes it current on this thread. Unless forced, a software rasterizer
// (llvmpipe, softpipe, swrast) is refused with "not a hardware GPU (" + renderer + ")".
hvcore::Result<Context> open(bool force);

// Whether GL_RENDERER names a software rasterizer.
bool is_software(std::string_view renderer);

// A GL texture name, deleted with its owner. Needs the context current.
class Texture {
public:
    Texture();
    Texture(Texture&& o) noexcept : id_(o.id_) { o.id_ = 0; }
    Texture& operator=(Texture&& o) noexcept;
    ~Texture();
    std::uint32_t id() const { return id_; }

private:
    std::uint32_t id_ = 0;
};

// A framebuffer with `level` of a texture attached (layer 0 of a 2D array or 3D texture),
// bound while it lives; it leaves the scissor test off.
class Framebuffer {
public:
    Framebuffer(std::uint32_t texture, std::uint32_t target, int level = 0);
    ~Framebuffer();
    Framebuffer(const Framebuffer&) = delete;
    Framebuffer& operator=(const Framebuffer&) = delete;

private:
    std::uint32_t fbo_ = 0;
};

// An immutable 2D RGBA 8-bit texture of w x h (checked against the context's limits).
hvcore::Result<Texture> make_rgba8(const Context& ctx, std::uint32_t w, std::uint32_t h);
// Clears level 0 of a 2D texture to one colour.
void clear(const Texture& tex, float r, float g, float b, float a);
// Reads a rectangle of level 0 as RGBA floats, rows in GL order (row 0 at the bottom).
std::vector<float> read_rgba(const Texture& tex, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                             std::uint32_t h);
// The first GL error since the last call, as "GL error 0x…", or empty.
std::string take_error();

// Errors the GL reports by itself (KHR_debug), and with GLREPLAY_CHECKED the glGetError after
// each op. The callback may run on any thread, so the list is lock-guarded; it keeps the first
// 20, each as its first 6 lines joined by blanks.
class ErrorSink {
public:
    void add(std::string_view text);
    // Everything held, oldest first; the list is empty afterwards.
    std::vector<std::string> take();
    bool empty() const;

private:
    mutable std::mutex m_;
    std::vector<std::string> errors_;
};

// Whether a KHR_debug message is an error the engine reports: every message of type error,
// and others of high severity except the shader compiler's notes on programs that compiled
// (Mesa sends its warnings, such as a variable read before it is set, at high severity).
bool counts_as_error(std::uint32_t source, std::uint32_t type, std::uint32_t severity);

// Routes the current context's error messages into `sink` until the returned guard ends.
// Needs the context current; the guard must end before the sink does.
class DebugOutput {
public:
    explicit DebugOutput(ErrorSink& sink);
    ~DebugOutput();
    DebugOutput(const DebugOutput&) = delete;
    DebugOutput& operator=(const DebugOutput&) = delete;
};

// Whether GLREPLAY_CHECKED asks for a glGetError after every op.
bool checked();

}  // namespace hvgfx::gl
