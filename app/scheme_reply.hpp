// Completing a request on one of our URI schemes. Must run on the GTK main thread.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/bytes.hpp"

namespace halvane::desktop {

using Header = std::pair<std::string, std::string>;

// Answers `request` with `status`, a content type, extra headers and the body.
void finish_request(WebKitURISchemeRequest* request, int status, std::string_view content_type,
                    hvcore::ByteView body, const std::vector<Header>& headers = {});

// The same with shared bytes, handed to WebKit without a copy; they are released when
// WebKit is done with them.
void finish_request(WebKitURISchemeRequest* request, int status, std::string_view content_type,
                    const hvcore::SharedBytes& body, const std::vector<Header>& headers = {});

// The same with a text body.
void finish_request(WebKitURISchemeRequest* request, int status, std::string_view content_type,
                    std::string_view body, const std::vector<Header>& headers = {});

}  // namespace halvane::desktop
