/*
 * Streams the body of one GET to the caller's sink and sets libcurl up once per process.
 * `stream_get` keeps the transfer's state in a `Transfer` on its stack and blocks until the
 * transfer ends, while libcurl calls `on_body` for received data and `on_progress` to ask about
 * cancellation. `on_body` can stop the transfer only through its return value, so it leaves the
 * reason in `Transfer`, where `stream_get` tells a deliberate stop from a network failure.
 */
#include "core/net/stream.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

namespace hvcore::net {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

struct Transfer {
    CURL* curl = nullptr;
    const ChunkSink* sink = nullptr;
    std::uint64_t cap = 0;
    GetReply reply;
    std::optional<Error> sink_error;
    bool error_page = false;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    // An error page is not the body the caller asked for: nothing of it is read, however
    // long it is or however it ends, and the status is the answer.
    if (status >= 400) {
        t->error_page = true;
        return 0;
    }
    // `bytes` never passes `cap`, so this cannot wrap. With a cap of 100 and 90 bytes delivered, a
    // chunk of 30 gives the sink 10 and sets `capped`; a body of exactly 100 leaves it false.
    std::uint64_t room = t->cap - t->reply.bytes;
    size_t take = static_cast<size_t>(std::min<std::uint64_t>(room, len));
    if (take > 0) {
        Status st = (*t->sink)(ByteView(reinterpret_cast<const std::uint8_t*>(data), take));
        if (!st) {
            t->sink_error = std::move(st).error();
            return 0;
        }
        t->reply.bytes += take;
    }
    if (take < len) {
        t->reply.capped = true;
        return 0;  // stops the transfer: nothing past the cap is read
    }
    return len;
}

// A nonzero return makes libcurl end with `CURLE_ABORTED_BY_CALLBACK`, which `stream_get` turns
// into the `cancelled` error.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancelled = static_cast<const std::function<bool()>*>(user);
    return (*cancelled)() ? 1 : 0;
}

}  // namespace

Result<GetReply> stream_get(const std::string& url, const GetOptions& opts, const ChunkSink& sink) {
    global_init();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return Error("cannot create an HTTP client");
    CURL* c = curl.get();
    char errbuf[CURL_ERROR_SIZE] = {};
    Transfer t;
    t.curl = c;
    t.sink = &sink;
    t.cap = opts.cap;

    std::unique_ptr<curl_slist, SlistDeleter> list;
    // The append returns the list's head, so ownership is released for the call and taken back
    // from its result.
    for (const auto& h : opts.headers) list.reset(curl_slist_append(list.release(), h.c_str()));

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, opts.max_redirects);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, opts.connect_timeout_s);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, opts.stall_timeout_s);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (opts.buffer_size > 0) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, opts.buffer_size);
    if (!opts.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, opts.user_agent.c_str());
    if (list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    curl_blob ca{};
    if (!opts.extra_ca_pem.empty()) {
        ca.data = const_cast<char*>(opts.extra_ca_pem.data());
        ca.len = opts.extra_ca_pem.size();
        // The certificate text is not copied, so `opts` must outlive the transfer.
        ca.flags = CURL_BLOB_NOCOPY;
        curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &ca);
    }
    if (opts.cancelled) {
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &opts.cancelled);
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

    CURLcode rc = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.reply.status);
    // The sink's own error comes first, since libcurl knows it only as a write error. The same
    // code after a cap or an error page is a deliberate stop and counts as a reply.
    if (t.sink_error) return *t.sink_error;
    if (rc == CURLE_WRITE_ERROR && (t.reply.capped || t.error_page)) return t.reply;
    if (rc == CURLE_ABORTED_BY_CALLBACK) return Error("the transfer was cancelled", ErrorKind::cancelled);
    if (rc != CURLE_OK) return Error(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
    return t.reply;
}

}  // namespace hvcore::net
