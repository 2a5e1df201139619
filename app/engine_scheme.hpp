// What the desktop's `hvengine` scheme does with a request once WebKit has handed it over,
// kept apart from WebKit so that it can be checked on its own: the caller check, then the
// same router the headless host carries under /engine/.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/engine_routes.hpp"
#include "core/base/bytes.hpp"
#include "core/base/error.hpp"

namespace halvane::engine {

// The router's target for a request URI: its path ("" when it has none) and, with a query,
// "?" and the query as sent (the router decodes the values itself). The host is not looked at
// and a fragment is dropped; a URI that does not parse gives "" (the router answers 404).
std::string scheme_target(std::string_view uri);

// The headers of every answer on the scheme: only the app origin may read them.
std::vector<std::pair<std::string, std::string>> answer_headers();

// One request: a caller that fails the check gets 403 "forbidden" and a body that could not be
// read 500 with its text, neither reaching the router; a CORS preflight (OPTIONS) is answered
// 204 without running a route. Everything else goes to `router` with its target and body.
// `respond` is called once, on whatever thread the router answers on.
void serve(Router& router, bool allowed, std::string_view method, std::string_view uri,
           hvcore::Result<hvcore::Bytes> body, Respond respond);

}  // namespace halvane::engine
