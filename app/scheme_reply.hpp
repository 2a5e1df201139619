// Reading and completing requests on our URI schemes. WebKit's objects belong to the GTK main
// thread: everything here but `on_main` and the release of a `SharedRequest` must run there.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/error.hpp"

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

// Runs `fn` on the GTK main thread: at once when called there, else from the main loop. Unlike
// g_main_context_invoke it never runs `fn` on another thread that happens to acquire the
// context while the loop is not running (before it starts, after it ends).
void on_main(std::function<void()> fn);

// A scheme request kept alive while a worker answers it. The answer is copied around the
// lanes and its last copy may go on any thread, so the last reference is handed to the
// main thread, where WebKit expects its objects to die.
using SharedRequest = std::shared_ptr<WebKitURISchemeRequest>;
SharedRequest share(WebKitURISchemeRequest* r);

// Reads a request body to the end (none is an empty body), or the stream's error.
hvcore::Result<hvcore::Bytes> read_body(WebKitURISchemeRequest* request);

}  // namespace halvane::desktop
