// A URL's parts as libcurl will read them when it connects, not as the text seems to say.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hvcore::net {

struct UrlHost {
    std::string scheme;  // lower case
    std::string host;
};

// None when libcurl cannot parse `url` or it carries a user part: "http://a@b/" connects to b.
std::optional<UrlHost> url_host(std::string_view url);

}  // namespace hvcore::net
