#include "app/engine.hpp"

#include "app/desktop_rules.hpp"
#include "app/scheme_reply.hpp"

namespace halvane::engine {

Answer route(std::string_view path) {
    if (auto q = path.find('?'); q != std::string_view::npos) path = path.substr(0, q);
    if (path.empty()) path = "/";
    if (path == "/start") return {500, "engine not available"};
    if (path == "/stop") return {200, ""};
    if (path == "/info") return {200, R"({"on":false,"stats":null})"};
    // A background colour is only ever a hint to a running engine; with none it is dropped.
    if (path == "/bg") return {200, ""};
    if (path == "/tex" || path == "/frame") return {500, "no engine"};
    return {404, ""};
}

namespace {

void handle(WebKitURISchemeRequest* request, gpointer check) {
    if (!(*static_cast<CallerCheck*>(check))(request)) {
        desktop::finish_request(request, 403, "text/plain; charset=utf-8", std::string_view("forbidden"));
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    Answer a = route(path ? path : "");
    desktop::finish_request(request, a.status, "application/octet-stream", std::string_view(a.body),
                            {{"Access-Control-Allow-Origin", std::string(desktop::kAppOrigin)}});
}

}  // namespace

void attach(WebKitWebContext* context, CallerCheck allowed) {
    webkit_web_context_register_uri_scheme(context, "hvengine", handle, new CallerCheck(std::move(allowed)),
                                           [](gpointer p) { delete static_cast<CallerCheck*>(p); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "hvengine");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "hvengine");
}

}  // namespace halvane::engine
