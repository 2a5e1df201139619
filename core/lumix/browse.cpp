/*
 * Sends one SOAP Browse POST to the camera with libcurl and hands back the HTTP status with the
 * listing text. browse_at takes http_lock just before the transfer, and the two curl callbacks,
 * which run inside curl_easy_perform, release it early through the shared Transfer. A callback
 * stops a transfer by returning fewer bytes than it was given, which curl reports as
 * CURLE_WRITE_ERROR. browse_at then looks at the status and the capped flag to tell such a
 * deliberate stop from a real failure.
 */
#include "core/lumix/browse.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/base/utf8.hpp"
#include "core/lumix/camera.hpp"
#include "core/net/stream.hpp"

namespace hvcore::lumix {

namespace {

// State shared by browse_at and both callbacks. It lives on browse_at's stack, so it is valid just
// for that one curl_easy_perform.
struct Transfer {
    CURL* curl = nullptr;
    // A unique_lock, because a callback must be able to release it halfway; the destructor
    // releases it if nobody did.
    std::unique_lock<std::mutex> lock;
    std::string body;
    bool capped = false;
};

// The camera serves other requests while we read a long listing: let them go once the head is in.
size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * n);
    // A blank line ends a header block. The owns_lock test matters because unlocking twice throws,
    // and a reply may carry more than one such line.
    if ((line == "\r\n" || line == "\n") && t->lock.owns_lock()) t->lock.unlock();
    return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (t->lock.owns_lock()) t->lock.unlock();
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    // Returning 0 for a non-empty chunk makes curl abort, so the body of an error reply is never
    // stored.
    if (status < 200 || status > 299) return 0;  // only the status matters
    size_t len = size * n;
    // Cannot underflow, since the body never grows past kBrowseCap. With 216 bytes of room, a
    // 1000-byte chunk keeps its first 216 and sets capped; a chunk of exactly 216 is kept whole
    // and leaves capped false.
    size_t room = kBrowseCap - t->body.size();
    if (len > room) {
        t->body.append(data, room);
        t->capped = true;
        return 0;  // nothing past the cap is read
    }
    t->body.append(data, len);
    return len;
}

}  // namespace

std::string browse_body(std::uint64_t start, unsigned count) {
    return fmt::format(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n"
        "<s:Body><u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">\n"
        "<ObjectID>0</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter>\n"
        "<StartingIndex>{}</StartingIndex><RequestedCount>{}</RequestedCount><SortCriteria></SortCriteria>\n"
        "<pana:X_FromCP xmlns:pana=\"urn:schemas-panasonic-com:pana\">LumixLink2.0</pana:X_FromCP>\n"
        "</u:Browse></s:Body></s:Envelope>",
        start, count);
}

const std::vector<std::string>& browse_headers() {
    // Built once on first use, so the returned reference stays valid for later calls.
    static const std::vector<std::string> headers = {
        "Content-Type: text/xml; charset=\"utf-8\"",
        "Accept: text/xml",
        "User-Agent: Panasonic Android/1 DM-CP",
        "SOAPACTION: \"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"",
    };
    return headers;
}

Result<BrowseReply> browse_at(std::string_view host, int port, std::uint64_t start) {
    net::global_init();
    auto failed = [](std::string why) { return Error(fmt::format("사진 목록을 못 받았어요: {}", why), ErrorKind::user); };
    std::unique_ptr<CURL, net::CurlDeleter> curl(curl_easy_init());
    if (!curl) return failed("cannot create an HTTP client");
    CURL* c = curl.get();
    // Without a ":" find gives npos and the whole host is kept; "camera:80" becomes "camera", and
    // the port argument takes the place of the 80.
    const std::string url =
        fmt::format("http://{}:{}/Server0/CDS_control", host.substr(0, host.find(':')), port);
    // Must outlive the transfer: CURLOPT_POSTFIELDS keeps the pointer and does not copy the text.
    const std::string body = browse_body(start, kBrowsePage);
    std::unique_ptr<curl_slist, net::SlistDeleter> list;
    // Append returns the list's head, so ownership is released first; otherwise reset would free
    // the very list it is being given.
    for (const auto& h : browse_headers()) list.reset(curl_slist_append(list.release(), h.c_str()));
    // A short body needs no "100 Continue" round trip.
    list.reset(curl_slist_append(list.release(), "Expect:"));
    char errbuf[CURL_ERROR_SIZE] = {};
    Transfer t;
    t.curl = c;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 3L);
    // Together with the next option this ends a transfer that stays under 1 byte per second for 15
    // s. A slow but moving listing has no overall time limit.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 15L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

    // Taken last, so preparing the request does not keep other exchanges waiting.
    t.lock = std::unique_lock(http_lock());
    CURLcode rc = curl_easy_perform(c);
    // Still held when the transfer failed before a complete head arrived.
    if (t.lock.owns_lock()) t.lock.unlock();
    BrowseReply reply;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    const bool ok_status = reply.status >= 200 && reply.status <= 299;
    // A stop made by on_body counts as success. A status 500 with a body ends here as CURLE_OK,
    // and the caller gets 500 with an empty body to judge for itself.
    if (rc == CURLE_WRITE_ERROR && (t.capped || !ok_status)) rc = CURLE_OK;
    if (rc != CURLE_OK) return failed(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
    if (!ok_status) return reply;
    if (utf8::lossy(t.body) != t.body) return Error("the camera's listing is not UTF-8 text", ErrorKind::invalid);
    reply.body = std::move(t.body);
    return reply;
}

}  // namespace hvcore::lumix
