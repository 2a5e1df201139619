// One GET whose body streams to the caller chunk by chunk, with a cap on the bytes read,
// and the libcurl handles every request in this module owns.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/error.hpp"

namespace hvcore::net {

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CharDeleter {
    void operator()(char* p) const { curl_free(p); }
};

// libcurl's process-wide set-up, done once before the first handle.
void global_init();

struct GetOptions {
    std::string user_agent;
    std::vector<std::string> headers;  // whole lines, "Name: value"
    long connect_timeout_s = 15;
    // A transfer that receives no byte for this long fails.
    long stall_timeout_s = 60;
    long max_redirects = 5;
    // At most this many body bytes reach the sink; the rest is never read.
    std::uint64_t cap = 0;
    // The largest chunk handed to the sink at once; 0: libcurl's default.
    long buffer_size = 0;
    // PEM certificates trusted besides the system's store.
    std::string extra_ca_pem;
    // Asked while the transfer runs; true ends it with a `cancelled` error.
    std::function<bool()> cancelled;
};

struct GetReply {
    long status = 0;
    std::uint64_t bytes = 0;  // body bytes handed to the sink
    bool capped = false;      // the body went on past the cap
};

// Receives the body, chunk by chunk; an error ends the transfer and is returned unchanged.
using ChunkSink = std::function<Status(ByteView)>;

// GET `url`, following redirects (https only). Only the body of a status below 400
// reaches `sink`; the body of an error status is not read. A failure to connect, a TLS failure, a stall or a broken transfer is
// an error carrying libcurl's own text.
Result<GetReply> stream_get(const std::string& url, const GetOptions& opts, const ChunkSink& sink);

}  // namespace hvcore::net
