#include "app/scheme_reply.hpp"

#include "app/gbytes.hpp"

#include <fmt/format.h>

#include <memory>
#include <string>

namespace halvane::desktop {

namespace {

// Takes `bytes` over.
void finish_with(WebKitURISchemeRequest* request, int status, std::string_view content_type, GBytes* bytes,
                 const std::vector<Header>& headers) {
    const gsize size = g_bytes_get_size(bytes);
    std::unique_ptr<GInputStream, void (*)(gpointer)> stream(g_memory_input_stream_new_from_bytes(bytes),
                                                             g_object_unref);
    g_bytes_unref(bytes);
    std::unique_ptr<WebKitURISchemeResponse, void (*)(gpointer)> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)), g_object_unref);
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
    std::string type(content_type);
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    if (!headers.empty()) {
        SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
        // The response takes the headers over.
        webkit_uri_scheme_response_set_http_headers(response.get(), h);
    }
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// What the request says its body holds: its Content-Length, else the stream's own length
// when it can seek; 0 when neither is known.
std::size_t body_size_hint(WebKitURISchemeRequest* request, GInputStream* in) {
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
        const goffset n = soup_message_headers_get_content_length(h);
        if (n > 0) return static_cast<std::size_t>(n);
    }
    if (G_IS_SEEKABLE(in) && g_seekable_can_seek(G_SEEKABLE(in))) {
        GSeekable* s = G_SEEKABLE(in);
        const goffset at = g_seekable_tell(s);
        if (g_seekable_seek(s, 0, G_SEEK_END, nullptr, nullptr)) {
            const goffset end = g_seekable_tell(s);
            if (g_seekable_seek(s, at, G_SEEK_SET, nullptr, nullptr) && end > at)
                return static_cast<std::size_t>(end - at);
        }
    }
    return 0;
}

}  // namespace

void finish_request(WebKitURISchemeRequest* request, int status, std::string_view content_type,
                    hvcore::ByteView body, const std::vector<Header>& headers) {
    finish_with(request, status, content_type, g_bytes_new(body.data(), body.size()), headers);
}

void finish_request(WebKitURISchemeRequest* request, int status, std::string_view content_type,
                    const hvcore::SharedBytes& body, const std::vector<Header>& headers) {
    finish_with(request, status, content_type, shared_gbytes(body), headers);
}

void finish_request(WebKitURISchemeRequest* request, int status, std::string_view content_type,
                    std::string_view body, const std::vector<Header>& headers) {
    finish_request(request, status, content_type,
                   hvcore::ByteView(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()), headers);
}

void on_main(std::function<void()> fn) {
    if (g_main_context_is_owner(g_main_context_default())) {
        fn();
        return;
    }
    using Job = std::function<void()>;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<Job*>(p))();
            return G_SOURCE_REMOVE;
        },
        new Job(std::move(fn)), [](gpointer p) { delete static_cast<Job*>(p); });
}

SharedRequest share(WebKitURISchemeRequest* r) {
    return SharedRequest(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r)),
                         [](WebKitURISchemeRequest* p) { on_main([p] { g_object_unref(p); }); });
}

// Reads a request body to the end, straight into its buffer: sized once when the length is
// known (an export's body is a whole rendered photo), doubled as it fills otherwise. WebKit
// hands it over from memory; reading happens here on the main thread because the stream
// shares WebKit's form data, whose reference counts are not meant to be touched from other
// threads.
hvcore::Result<hvcore::Bytes> read_body(WebKitURISchemeRequest* request) {
    hvcore::Bytes out;
    std::unique_ptr<GInputStream, void (*)(gpointer)> in(webkit_uri_scheme_request_get_http_body(request), g_object_unref);
    if (!in) return out;
    const std::size_t hint = body_size_hint(request, in.get());
    // One byte beyond a known length, so the end shows without growing the buffer.
    out.resize(hint > 0 ? hint + 1 : std::size_t{64} * 1024);
    std::size_t have = 0;
    for (;;) {
        if (have == out.size()) out.resize(out.size() * 2);
        GError* err = nullptr;
        const gssize n = g_input_stream_read(in.get(), out.data() + have, out.size() - have, nullptr, &err);
        if (n < 0) {
            hvcore::Error e(fmt::format("could not read the request body: {}", err ? err->message : "unknown error"));
            g_clear_error(&err);
            return e;
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    out.resize(have);
    return out;
}

}  // namespace halvane::desktop
