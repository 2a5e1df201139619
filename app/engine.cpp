/*
 * Connects the engine's router and its pictures to WebKit and GTK. A request on the scheme is
 * checked, its body read and handed to the router, and the answer is carried back to the main
 * thread to be finished there. Pictures go through a shared Pictures object: the layer's present
 * function copies pixels into its buffers and queues a redraw, and the GLArea's render handler
 * uploads the newest picture and blits it. make_stack has to come first, since make_layer and
 * follow_size find the slot through the data it sets on the stack.
 */
#include "app/engine.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "app/engine_pictures.hpp"
#include "app/engine_scheme.hpp"
#include "app/scheme_reply.hpp"

namespace halvane::engine {

namespace {

// Lives as long as the scheme's registration, which deletes it. The router is only borrowed.
struct Served {
    Router* router;
    CallerCheck allowed;
};

std::vector<desktop::Header> headers() {
    std::vector<desktop::Header> out;
    for (auto& [name, value] : answer_headers()) out.emplace_back(name, value);
    return out;
}

// A refused caller still goes through serve, with an empty body, so the refusal is answered on the
// same path as the rest. The shared request keeps it alive until the reply, which may come on
// another thread and therefore hops to the main one.
void handle(WebKitURISchemeRequest* request, gpointer data) {
    auto* served = static_cast<Served*>(data);
    const bool allowed = served->allowed(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // The body is read here, on the main thread, and only for callers the check lets through.
    auto body = allowed ? desktop::read_body(request) : hvcore::Result<hvcore::Bytes>(hvcore::Bytes{});
    serve(*served->router, allowed, method ? method : "GET", uri ? uri : "", std::move(body),
          [req = desktop::share(request)](int status, hvcore::Bytes bytes) {
              desktop::on_main([req, status, out = hvcore::SharedBytes(std::move(bytes))] {
                  desktop::finish_request(req.get(), status, "application/octet-stream", out, headers());
              });
          });
}

// The layer's side of the pictures: the buffers the engine fills, and what the main thread
// keeps of the GLArea (the widget while it exists, its GL objects and the picture they hold).
struct Pictures {
    // The one member used off the main thread, and it locks for itself. The others have no lock,
    // so they must stay on the main thread.
    PictureBuffers buffers;
    GtkWidget* area = nullptr;
    GLuint texture = 0, fbo = 0;
    std::uint32_t tw = 0, th = 0;

    // Main thread, the area's context current: the newest picture into the texture.
    void take() {
        // The callback runs under the buffers' lock, so a put on the engine thread waits until the
        // upload is over. The span is good only inside the callback.
        buffers.take([this](std::span<const std::uint8_t> px, std::uint32_t w, std::uint32_t h) {
            if (texture == 0) {
                glGenTextures(1, &texture);
                glGenFramebuffers(1, &fbo);
            }
            glBindTexture(GL_TEXTURE_2D, texture);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            // The storage is specified anew each time, so the size may change between pictures. GL
            // reads w * h * 4 bytes from px: 16 for a 2 by 2 picture.
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0, GL_RGBA,
                         GL_UNSIGNED_BYTE, px.data());
            glBindTexture(GL_TEXTURE_2D, 0);
            tw = w;
            th = h;
        });
    }

    // Main thread: the GLArea's framebuffer is bound. The picture is drawn 1:1 from the top-left
    // corner (the engine composes it at the size it was last told), the rest in the engine's grey.
    void render(GtkGLArea* gl) {
        // With no new picture this leaves the texture alone, and the previous picture is drawn
        // again.
        take();
        GLint target = 0;
        // The area draws into a framebuffer of its own, not number 0, so the binding is asked for
        // and put back after the blit.
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(gl));
        const GLint height = gtk_widget_get_allocated_height(GTK_WIDGET(gl)) * scale;
        // An enabled scissor would confine both the clear and the blit to its box.
        glDisable(GL_SCISSOR_TEST);
        glClearColor(29.0f / 255, 29.0f / 255, 31.0f / 255, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        if (texture == 0 || tw == 0 || th == 0) return;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        // The picture's first row is its top; the GL counts rows from the bottom.
        const auto w = static_cast<GLint>(tw), h = static_cast<GLint>(th);
        // The swapped y range flips the picture. In an area 600 pixels high, a 400-row picture has
        // row 0 at y 600 and its end at y 200, leaving 200 grey rows below. A picture taller than
        // the area runs below y 0 and is clipped.
        glBlitFramebuffer(0, 0, w, h, 0, height, w, height - h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(target));
    }

    // Needs the area's context current. Zeroed names make the next take create new objects, so an
    // area realized again stays grey until another picture arrives.
    void forget_gl() {
        if (texture != 0) glDeleteTextures(1, &texture);
        if (fbo != 0) glDeleteFramebuffers(1, &fbo);
        texture = fbo = 0;
        tw = th = 0;
    }
};

using PicturesRef = std::shared_ptr<Pictures>;

constexpr const char* kSlotKey = "hv-engine-slot";
constexpr const char* kLayerKey = "hv-engine-layer";

GtkWidget* slot_of(GtkWidget* stack) { return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(stack), kSlotKey)); }

// Allocations are in logical units: 800 by 600 at scale 2 gives 1600 by 1200. The product is
// formed in 64 bits so that it cannot overflow before the clamp.
std::array<std::uint32_t, 2> pixel_size(GtkWidget* w) {
    const auto s = static_cast<std::int64_t>(std::max(gtk_widget_get_scale_factor(w), 1));
    const auto clamp = [](std::int64_t v) { return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, 4294967295)); };
    return {clamp(gtk_widget_get_allocated_width(w) * s), clamp(gtk_widget_get_allocated_height(w) * s)};
}

// Makes the GLArea in `slot`; an error when GTK cannot give it a GL context.
hvcore::Result<PicturesRef> make_area(GtkWidget* slot) {
    GtkWidget* area = gtk_gl_area_new();
    auto pictures = std::make_shared<Pictures>();
    pictures->area = area;
    // The signal handlers below get a bare pointer. This reference, dropped when the area is
    // finalized, keeps the object alive for them.
    g_object_set_data_full(G_OBJECT(area), kLayerKey, new PicturesRef(pictures),
                           [](gpointer p) { delete static_cast<PicturesRef*>(p); });
    g_signal_connect(area, "render", G_CALLBACK(+[](GtkGLArea* gl, GdkGLContext*, gpointer p) -> gboolean {
                         if (gtk_gl_area_get_error(gl) == nullptr) static_cast<Pictures*>(p)->render(gl);
                         return TRUE;
                     }), pictures.get());
    // Runs before GTK's own unrealize handler gives up the context, the last moment at which the
    // GL objects can be deleted.
    g_signal_connect(area, "unrealize", G_CALLBACK(+[](GtkWidget* w, gpointer p) {
                         gtk_gl_area_make_current(GTK_GL_AREA(w));
                         if (gtk_gl_area_get_error(GTK_GL_AREA(w)) == nullptr) static_cast<Pictures*>(p)->forget_gl();
                     }), pictures.get());
    g_signal_connect(area, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) { static_cast<Pictures*>(p)->area = nullptr; }),
                     pictures.get());
    gtk_widget_set_hexpand(area, TRUE);
    gtk_widget_set_vexpand(area, TRUE);
    gtk_container_add(GTK_CONTAINER(slot), area);
    gtk_widget_show(area);
    // Realizing now creates the GL context, so a failure is known here and not at the first draw.
    gtk_widget_realize(area);
    if (const GError* e = gtk_gl_area_get_error(GTK_GL_AREA(area))) {
        // The message is copied first because the error belongs to the area destroyed on the next
        // line.
        hvcore::Error err("layer: " + std::string(e->message));
        gtk_widget_destroy(area);
        return err;
    }
    // Set only on success. It replaces, and thereby releases, the entry of an area destroyed
    // earlier.
    g_object_set_data_full(G_OBJECT(slot), kLayerKey, new PicturesRef(pictures),
                           [](gpointer p) { delete static_cast<PicturesRef*>(p); });
    return pictures;
}

}  // namespace

void attach(WebKitWebContext* context, Router& router, CallerCheck allowed) {
    webkit_web_context_register_uri_scheme(context, "hvengine", handle, new Served{&router, std::move(allowed)},
                                           [](gpointer p) { delete static_cast<Served*>(p); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "hvengine");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "hvengine");
}

// The slot is the overlay's main child and so lies beneath the view. Only the slot is shown here;
// showing the stack and the view is left to the caller.
GtkWidget* make_stack(WebKitWebView* view) {
    GtkWidget* stack = gtk_overlay_new();
    GtkWidget* slot = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(stack), slot);
    gtk_overlay_add_overlay(GTK_OVERLAY(stack), GTK_WIDGET(view));
    g_object_set_data(G_OBJECT(stack), kSlotKey, slot);
    gtk_widget_show(slot);
    return stack;
}

hvcore::Result<Layer> make_layer(GtkWidget* stack) {
    // A thread owns the default context only while it runs the loop or has acquired it, so a call
    // before the loop starts is refused too.
    if (!g_main_context_is_owner(g_main_context_default())) return hvcore::Error("not on the main thread");
    GtkWidget* slot = slot_of(stack);
    if (slot == nullptr) return hvcore::Error("no layer slot");
    PicturesRef pictures;
    if (auto* held = static_cast<PicturesRef*>(g_object_get_data(G_OBJECT(slot), kLayerKey)); held && (*held)->area) {
        pictures = *held;
    } else {
        HV_TRY(pictures, make_area(slot));
    }
    const auto [w, h] = pixel_size(slot);
    Layer layer;
    layer.w = w;
    layer.h = h;
    // Holds the pictures by shared_ptr, so it may be called after the widget is gone. Nothing
    // empties the buffers then, and after at most two more pictures it returns false.
    layer.present = [pictures](std::span<const std::uint8_t> rgba, std::uint32_t pw, std::uint32_t ph) {
        if (!pictures->buffers.put(rgba, pw, ph)) return false;
        desktop::on_main([pictures] {
            if (pictures->area) gtk_gl_area_queue_render(GTK_GL_AREA(pictures->area));
        });
        return true;
    };
    return layer;
}

void see_through(WebKitWebView* view, bool on) {
    const GdkRGBA colour = on ? GdkRGBA{0, 0, 0, 0} : GdkRGBA{1, 1, 1, 1};
    webkit_web_view_set_background_color(view, &colour);
}

void follow_size(GtkWidget* stack, Router& router) {
    struct Follow {
        Router* router;
        std::array<std::uint32_t, 2> last{0, 0};
        void check(GtkWidget* slot) {
            const auto now = pixel_size(slot);
            if (now == last) return;
            // Remembered even when no engine runs and the router drops the message; make_layer
            // measures the slot itself at the next start.
            last = now;
            router->resized(now[0], now[1]);
        }
    };
    GtkWidget* slot = slot_of(stack);
    auto* follow = new Follow{&router};
    g_object_set_data_full(G_OBJECT(slot), "hv-engine-follow", follow, [](gpointer p) { delete static_cast<Follow*>(p); });
    g_signal_connect(slot, "size-allocate", G_CALLBACK(+[](GtkWidget* w, GdkRectangle*, gpointer p) {
                         static_cast<Follow*>(p)->check(w);
                     }), follow);
    // A scale change alone alters the pixel size while the logical allocation stays the same.
    g_signal_connect(slot, "notify::scale-factor", G_CALLBACK(+[](GtkWidget* w, GParamSpec*, gpointer p) {
                         static_cast<Follow*>(p)->check(w);
                     }), follow);
}

}  // namespace halvane::engine
