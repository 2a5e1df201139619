// The native viewer engine as the desktop host carries it: the `hvengine` scheme.
// No engine is built into the program yet, so every route answers as "no engine":
// the page's start fails honestly and the page draws with WebGL itself.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

namespace halvane::engine {

struct Answer {
    int status;
    std::string body;
};

// The router of the scheme for one request path (the query is ignored; "" is "/").
Answer route(std::string_view path);

// Whether a request comes from our own page on the app origin (the command scheme's check).
using CallerCheck = std::function<bool(WebKitURISchemeRequest*)>;

// Registers the `hvengine` scheme on `context`, secure and CORS-enabled so the page on the
// app origin may call it; any other caller gets 403 "forbidden", and the answers allow the
// app origin only. Cannot fail.
void attach(WebKitWebContext* context, CallerCheck allowed);

}  // namespace halvane::engine
