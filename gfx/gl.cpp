/*
 * Opens an offscreen GLES context through EGL and wraps the GL objects and error reports the
 * engine needs. open fills a ContextState step by step and hands it to a Context; the texture,
 * framebuffer, clear and read code then works on the context current on the calling thread, so it
 * must run there while the Context lives. Errors come in two ways: take_error polls the GL's error
 * flag, and DebugOutput has the driver push messages through on_debug into an ErrorSink.
 */
#include "gfx/gl.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl32.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace hvgfx::gl {

using hvcore::Error;

struct ContextState {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLSurface surface = EGL_NO_SURFACE;
    EGLContext context = EGL_NO_CONTEXT;
    std::string renderer;
    Limits limits;

    // Also runs for a half-opened state: open may return at any step, and members still at their
    // EGL_NO_ values are passed over. The context is released from the thread first, since EGL
    // puts off destroying a context or surface that is current.
    ~ContextState() {
        if (display == EGL_NO_DISPLAY) return;
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
        if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
        // Not eglTerminate: the display handle is one per process, and a second engine started
        // while this one ends would lose its context with it.
        eglReleaseThread();
    }
};

namespace {

// eglGetError reports on this thread's last EGL call, so this must directly follow the call that
// failed. A returned error is built before the ContextState is destroyed, whose own EGL calls
// would replace the code.
Error egl_error(std::string_view what) { return Error(fmt::format("{} (EGL error 0x{:x})", what, eglGetError())); }

}  // namespace

Context::Context(std::unique_ptr<ContextState> s) : s_(std::move(s)) {}
// Defaulted here and not in the header, because destroying the unique_ptr needs the complete
// ContextState.
Context::Context(Context&&) noexcept = default;
Context& Context::operator=(Context&&) noexcept = default;
Context::~Context() = default;
// A moved-from Context holds no state, so neither getter may be called on it.
const std::string& Context::renderer() const { return s_->renderer; }
const Limits& Context::limits() const { return s_->limits; }

// A case-sensitive search anywhere in the name, so text around the rasterizer's name does not
// matter.
bool is_software(std::string_view renderer) {
    for (std::string_view soft : {"llvmpipe", "softpipe", "swrast", "SwiftShader"})
        if (renderer.find(soft) != std::string_view::npos) return true;
    return false;
}

hvcore::Result<Context> open(bool force) {
    auto s = std::make_unique<ContextState>();
    // The surfaceless platform needs no window system: the engine draws offscreen and the
    // desktop layer shows what it reads back.
    auto get_platform_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    // The extension function may be missing or may give no display; both cases fall through to the
    // default display below.
    if (get_platform_display != nullptr)
        s->display = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (s->display == EGL_NO_DISPLAY) s->display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (s->display == EGL_NO_DISPLAY) return Error("no GPU adapter");
    if (!eglInitialize(s->display, nullptr, nullptr)) {
        auto e = egl_error("no GPU adapter");
        // A display that was not initialised has nothing to release, so the destructor is made to
        // skip its work.
        s->display = EGL_NO_DISPLAY;
        return e;
    }
    if (!eglBindAPI(EGL_OPENGL_ES_API)) return egl_error("GPU device: no GLES");
    const EGLint config_attrs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT,
                                   EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                   EGL_NONE};
    EGLConfig config = nullptr;
    EGLint n = 0;
    // The call succeeds with n = 0 when no configuration matches, so the count is tested too.
    if (!eglChooseConfig(s->display, config_attrs, &config, 1, &n) || n < 1)
        return egl_error("GPU device: no RGBA8 pbuffer configuration");
    const EGLint pbuffer_attrs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    s->surface = eglCreatePbufferSurface(s->display, config, pbuffer_attrs);
    if (s->surface == EGL_NO_SURFACE) return egl_error("GPU device: pbuffer");
    const EGLint context_attrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 2, EGL_NONE};
    s->context = eglCreateContext(s->display, config, EGL_NO_CONTEXT, context_attrs);
    if (s->context == EGL_NO_CONTEXT) return egl_error("GPU device: no GLES 3.2 context");
    if (!eglMakeCurrent(s->display, s->surface, s->surface, s->context)) return egl_error("GPU device: make current");

    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    s->renderer = name != nullptr ? name : "";
    // The name can be read only with the context current, which is why the refusal comes this
    // late; returning destroys s and closes the context again.
    if (!force && is_software(s->renderer)) return Error(fmt::format("not a hardware GPU ({})", s->renderer));
    GLint max_tex = 0, max_layers = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_tex);
    glGetIntegerv(GL_MAX_ARRAY_TEXTURE_LAYERS, &max_layers);
    // The floor of 1 keeps the limits above zero, and the cast from a signed value in range, even
    // if a query left its 0 in place.
    s->limits.max_texture = static_cast<std::uint32_t>(std::max(max_tex, 1));
    s->limits.max_layers = static_cast<std::uint32_t>(std::max(max_layers, 1));
    return Context(std::move(s));
}

Texture::Texture() {
    GLuint id = 0;
    glGenTextures(1, &id);
    id_ = id;
}

// The name held so far is deleted before the other one is taken over, and the source is set to 0
// so that its destructor deletes nothing.
Texture& Texture::operator=(Texture&& o) noexcept {
    if (this != &o) {
        if (id_ != 0) glDeleteTextures(1, &id_);
        id_ = o.id_;
        o.id_ = 0;
    }
    return *this;
}

Texture::~Texture() {
    if (id_ != 0) glDeleteTextures(1, &id_);
}

// The size is checked before a GL name is made; if the GL reports an error later, t's destructor
// deletes the name.
hvcore::Result<Texture> make_rgba8(const Context& ctx, std::uint32_t w, std::uint32_t h) {
    auto bytes = texture_bytes(w, h, 1, GL_RGBA8, ctx.limits());
    if (!bytes) return std::move(bytes).error();
    if (w == 0 || h == 0) return Error("texture without texels", hvcore::ErrorKind::invalid);
    Texture t;
    glBindTexture(GL_TEXTURE_2D, t.id());
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, static_cast<GLsizei>(w), static_cast<GLsizei>(h));
    glBindTexture(GL_TEXTURE_2D, 0);
    if (auto e = take_error(); !e.empty()) return Error(fmt::format("GPU: {}", e));
    return t;
}

// Binding to GL_FRAMEBUFFER sets both the draw and the read side, so the same guard serves clear
// and read_rgba.
Framebuffer::Framebuffer(std::uint32_t texture, std::uint32_t target, int level) {
    glGenFramebuffers(1, &fbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    if (target == GL_TEXTURE_2D)
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, level);
    else
        glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, level, 0);
}

// Framebuffer 0 is bound afterwards, not the one bound before, so these guards must not be nested.
Framebuffer::~Framebuffer() {
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo_);
}

void clear(const Texture& tex, float r, float g, float b, float a) {
    Framebuffer fb(tex.id(), GL_TEXTURE_2D);
    const GLfloat colour[4] = {r, g, b, a};
    glClearBufferfv(GL_COLOR, 0, colour);
    glFlush();
}

std::vector<float> read_rgba(const Texture& tex, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                             std::uint32_t h) {
    Framebuffer fb(tex.id(), GL_TEXTURE_2D);
    // An RGBA8 attachment reads as unsigned bytes; the engine's reads are floats throughout.
    std::vector<std::uint8_t> bytes(std::size_t{w} * h * 4);
    // The buffer holds exactly w * h * 4 bytes, so rows must lie back to back; a larger alignment
    // could pad them past its end.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLsizei>(w), static_cast<GLsizei>(h),
                 GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    std::vector<float> out(bytes.size());
    // Maps 0 to 255 onto 0 to 1: a byte of 51 gives 0.2.
    for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = static_cast<float>(bytes[i]) / 255.0f;
    return out;
}

std::string take_error() {
    const GLenum e = glGetError();
    std::string first = e == GL_NO_ERROR ? std::string() : fmt::format("GL error 0x{:x}", e);
    // Drained, so that the next call reports the next fault; bounded, as a lost context keeps
    // answering with an error.
    for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; ++i) {
    }
    return first;
}

// Two lines "a" and "b" become "a b"; a text of up to five lines that ends in a line break keeps a
// blank at its end. The joining is done before the lock is taken.
void ErrorSink::add(std::string_view text) {
    std::string line;
    std::size_t start = 0;
    for (int n = 0; n < 6 && start <= text.size(); ++n) {
        const auto end = std::min(text.find('\n', start), text.size());
        if (n > 0) line += ' ';
        line += text.substr(start, end - start);
        if (end == text.size()) break;
        start = end + 1;
    }
    std::lock_guard lock(m_);
    // Once 20 are held, further texts are dropped until take empties the list.
    if (errors_.size() < 20) errors_.push_back(std::move(line));
}

std::vector<std::string> ErrorSink::take() {
    std::lock_guard lock(m_);
    return std::exchange(errors_, {});
}

bool ErrorSink::empty() const {
    std::lock_guard lock(m_);
    return errors_.empty();
}

bool counts_as_error(std::uint32_t source, std::uint32_t type, std::uint32_t severity) {
    if (type == GL_DEBUG_TYPE_ERROR) return true;
    // Performance notes and markers are not faults; neither is a compiler warning: a program
    // that does not compile reports that through its own status.
    return severity == GL_DEBUG_SEVERITY_HIGH && source != GL_DEBUG_SOURCE_SHADER_COMPILER;
}

namespace {

void GL_APIENTRY on_debug(GLenum source, GLenum type, GLuint, GLenum severity, GLsizei length,
                          const GLchar* message, const void* sink) {
    if (!counts_as_error(source, type, severity)) return;
    // A negative length means that the message ends at its null character.
    const std::string_view text = length >= 0 ? std::string_view(message, static_cast<std::size_t>(length))
                                              : std::string_view(message);
    // GL hands the pointer back as const; DebugOutput registered a non-const ErrorSink, so casting
    // the const away is allowed.
    static_cast<ErrorSink*>(const_cast<void*>(sink))->add(text);
}

}  // namespace

DebugOutput::DebugOutput(ErrorSink& sink) {
    glEnable(GL_DEBUG_OUTPUT);
    // Synchronous, so that an error is in the sink before the op that caused it returns.
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    glDebugMessageCallback(on_debug, &sink);
}

DebugOutput::~DebugOutput() {
    // Removed first, so that no later message is sent to a sink that may be gone.
    glDebugMessageCallback(nullptr, nullptr);
    glDisable(GL_DEBUG_OUTPUT);
}

// Being set is enough: the value is not looked at, so 0 turns the checks on too.
bool checked() { return std::getenv("GLREPLAY_CHECKED") != nullptr; }

}  // namespace hvgfx::gl
