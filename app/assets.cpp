/*
 * Serves the page's files from a GResource bundle linked into the program. find turns a request
 * path into a resource key, copies the bytes out and pairs them with the type mime_for picks from
 * the name's ending. content_policy only builds a string, and no state is kept between calls.
 */
#include "app/assets.hpp"

#include <gio/gio.h>

#include <memory>

extern "C" GResource* hv_page_get_resource(void);

namespace halvane::assets {

namespace {
struct BytesUnref {
    void operator()(GBytes* b) const { g_bytes_unref(b); }
};
// The size test must come first: the subtraction is unsigned, so "a" against ".html" would wrap
// around and make substr throw.
bool ends_with(std::string_view s, std::string_view e) {
    return s.size() >= e.size() && s.substr(s.size() - e.size()) == e;
}
}  // namespace

std::string mime_for(std::string_view p) {
    if (ends_with(p, ".html")) return "text/html; charset=utf-8";
    if (ends_with(p, ".js") || ends_with(p, ".mjs")) return "text/javascript; charset=utf-8";
    if (ends_with(p, ".css")) return "text/css; charset=utf-8";
    if (ends_with(p, ".json")) return "application/json";
    if (ends_with(p, ".svg")) return "image/svg+xml";
    if (ends_with(p, ".png")) return "image/png";
    if (ends_with(p, ".jpg") || ends_with(p, ".jpeg")) return "image/jpeg";
    if (ends_with(p, ".wasm")) return "application/wasm";
    if (ends_with(p, ".woff2")) return "font/woff2";
    if (ends_with(p, ".glsl") || ends_with(p, ".txt")) return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

std::string content_policy(std::string_view connect) {
    return "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' blob:; worker-src 'self'; "
           "connect-src 'self' " +
           std::string(connect) + "; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

std::optional<Asset> find(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    // Both "" and "///" end up here, the loop having stripped the slashes.
    if (path.empty()) path = "index.html";
    // Refuses two dots anywhere in the path, so "a..b.js" is turned down as well as "../x".
    if (path.find("..") != std::string_view::npos) return std::nullopt;
    std::string key = "/halvane/page/" + std::string(path);
    std::unique_ptr<GBytes, BytesUnref> data(
        g_resource_lookup_data(hv_page_get_resource(), key.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
    if (!data) return std::nullopt;
    gsize n = 0;
    auto* p = static_cast<const std::uint8_t*>(g_bytes_get_data(data.get(), &n));
    // The bytes are copied, so the Asset stays valid after data drops its reference.
    return Asset{hvcore::Bytes(p, p + n), mime_for(path)};
}

}  // namespace halvane::assets
