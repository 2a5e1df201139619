/*
 * Splits a URL with libcurl's own parser into a lower-case scheme and a host, and gives nothing
 * when either is absent or a user or password is present.
 */
#include "core/net/url.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "core/net/stream.hpp"

namespace hvcore::net {

std::optional<UrlHost> url_host(std::string_view url) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto part = [&](CURLUPart which) -> std::optional<std::string> {
        char* v = nullptr;
        if (curl_url_get(u.get(), which, &v, 0) != CURLUE_OK || !v) return std::nullopt;
        // curl_url_get hands over an allocated string, which is freed here once copied.
        std::unique_ptr<char, CharDeleter> hold(v);
        return std::string(v);
    };
    if (part(CURLUPART_USER) || part(CURLUPART_PASSWORD)) return std::nullopt;
    auto scheme = part(CURLUPART_SCHEME);
    auto host = part(CURLUPART_HOST);
    if (!scheme || !host) return std::nullopt;
    // Lets callers compare the scheme with plain lower-case text.
    std::transform(scheme->begin(), scheme->end(), scheme->begin(), [](unsigned char c) { return std::tolower(c); });
    return UrlHost{std::move(*scheme), std::move(*host)};
}

}  // namespace hvcore::net
