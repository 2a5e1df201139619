/*
 * Settles refused callers, preflights and unreadable bodies on the spot, and passes other requests
 * to the router as path plus query.
 */
#include "app/engine_scheme.hpp"

#include <glib.h>

#include <memory>

#include "app/desktop_rules.hpp"

namespace halvane::engine {

std::string scheme_target(std::string_view uri) {
    const std::string text(uri);
    // Escapes stay encoded, so a %26 inside a value is not mistaken for a separator when the
    // router splits the query.
    std::unique_ptr<GUri, void (*)(GUri*)> u(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr), g_uri_unref);
    if (!u) return {};
    std::string target = g_uri_get_path(u.get());
    if (const char* q = g_uri_get_query(u.get())) target.append("?").append(q);
    return target;
}

std::vector<std::pair<std::string, std::string>> answer_headers() {
    return {{"Access-Control-Allow-Origin", std::string(desktop::kAppOrigin)}};
}

void serve(Router& router, bool allowed, std::string_view method, std::string_view uri,
           hvcore::Result<hvcore::Bytes> body, Respond respond) {
    const auto text = [](std::string_view t) { return hvcore::Bytes(t.begin(), t.end()); };
    if (!allowed) return respond(403, text("forbidden"));
    // Tested before the body, so a preflight gets its 204 even when reading the body failed.
    if (method == "OPTIONS") return respond(204, {});
    if (!body) return respond(500, text(body.error().text()));
    router.handle(scheme_target(uri), std::move(body).value(), std::move(respond));
}

}  // namespace halvane::engine
