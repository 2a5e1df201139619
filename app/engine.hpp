// The native viewer engine as the desktop host carries it: the `hvengine` scheme.
// No engine is built into the program yet, so every route answers as "no engine":
// the page's start fails honestly and the page draws with WebGL itself.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace halvane::engine {

struct Answer {
    int status;
    std::string body;
};

// The router of the scheme for one request path (the query is ignored; "" is "/").
Answer route(std::string_view path);

// Registers the `hvengine` scheme on `context`, secure and CORS-enabled so the page
// on the app origin may call it. Cannot fail.
void attach(WebKitWebContext* context);

}  // namespace halvane::engine
