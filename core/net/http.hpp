// HTTP requests made on the page's behalf, with the program's limits and address rule.
#pragma once

#include "core/base/error.hpp"
#include "core/base/json.hpp"

namespace hvcore::net {

// Performs one request described by {method, url, headers, file, json, saveTo}; with
// `offset` and `length` (whole numbers, both) only that range of `file` is sent.
// Answers {status, body}, or for a successful download {status, body:"", path, bytes}.
Result<Json> request(const Json& req);

}  // namespace hvcore::net
