// The native viewer engine as the desktop host carries it: the `hvengine` scheme on the engine's
// router, and the layer beneath the page in window "main" where the engine's picture shows.
//
// Window "main" is an overlay from launch: the web view on top, an empty slot beneath it. The
// first start puts the layer (a GtkGLArea) into the slot; the engine composes each picture
// offscreen and hands its pixels to one of the layer's two buffers, which the GLArea draws on
// the main thread. While the engine runs the web view draws no background of its own, so the
// layer shows wherever the page is transparent.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

#include "app/engine_routes.hpp"

namespace halvane::engine {

// Whether a request comes from our own page on the app origin (the command scheme's check).
using CallerCheck = std::function<bool(WebKitURISchemeRequest*)>;

// Registers the `hvengine` scheme on `context`, secure and CORS-enabled so the page on the app
// origin may call it, served by `router` (which outlives every request the context delivers);
// any other caller gets 403 "forbidden", and the answers allow the app origin only. Requests
// arrive on the main thread and are answered there, whichever thread the router answers on.
// Cannot fail.
void attach(WebKitWebContext* context, Router& router, CallerCheck allowed);

// Window "main"'s content: an overlay holding `view` on top of an empty slot.
GtkWidget* make_stack(WebKitWebView* view);

// On the main thread: the layer in the slot of `stack` (made on the first call only, and again
// after a GL failure took it away) and the slot's size in pixels. Errors: "not on the main
// thread", "layer: " + the GL context's error.
hvcore::Result<Layer> make_layer(GtkWidget* stack);

// On the main thread: the web view's background transparent (true) or painted (false).
void see_through(WebKitWebView* view, bool on);

// Tells `router` the slot's size in pixels whenever its allocation or scale factor changes.
// The router outlives the stack.
void follow_size(GtkWidget* stack, Router& router);

}  // namespace halvane::engine
