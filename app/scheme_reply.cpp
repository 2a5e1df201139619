#include "app/scheme_reply.hpp"

#include "app/gbytes.hpp"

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

}  // namespace halvane::desktop
