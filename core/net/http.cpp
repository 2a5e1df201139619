/*
 * Runs one HTTP request described by a JSON object and answers with the body as text or with the
 * path of a saved image. `request` checks the address and headers, builds the body, then follows
 * redirects in its own loop, with one curl handle and a fresh `Sink` for each hop. libcurl passes
 * body chunks to `on_body`, which has the `Sink` choose between memory and a temporary file before
 * the first byte is stored. Limits and failures met there are only recorded in the `Sink`;
 * `request` reads them after the transfer and commits the file once the last hop has ended without
 * error.
 */
#include "core/net/http.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/base/command.hpp"
#include "core/base/fsx.hpp"
#include "core/base/log.hpp"
#include "core/lib/system.hpp"
#include "core/net/stream.hpp"

namespace hvcore::net {

namespace fs = std::filesystem;

namespace {

// Both limits are inclusive: a text body of exactly 10485760 bytes is kept, and one more byte ends
// the transfer. Text past its limit is answered as an empty body, while a download past
// `kDownloadLimit` is an error.
constexpr std::size_t kTextLimit = 10u * 1024 * 1024;
constexpr std::uint64_t kDownloadLimit = 300ull * 1024 * 1024;
// Hops count from 0, so five redirects allow six requests; a redirect in the sixth response is an
// error.
constexpr int kMaxRedirects = 5;

// Lower-cases the host so that comparisons ignore letter case; the result is empty when libcurl
// cannot parse `url`. `curl_url_get` allocates the string, so `hold` releases it with `curl_free`.
std::string host_of(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
    char* h = nullptr;
    if (curl_url_get(u.get(), CURLUPART_HOST, &h, 0) != CURLUE_OK) return {};
    std::unique_ptr<char, CharDeleter> hold(h);
    std::string s(h);
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

bool has_crlf(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// Declared ahead because `Sink::decide` needs it.
bool image_name(std::string path);

// Where the body of the response being read goes: text in memory, or, for a
// successful response with a download target, a temporary file beside the target.
struct Sink {
    CURL* curl = nullptr;
    const std::optional<std::string>* save_to = nullptr;
    bool decided = false;
    std::string text;
    bool text_over = false;
    std::optional<fsx::AtomicFile> file;  // removed unless committed
    std::uint64_t written = 0;
    bool too_large = false;
    std::optional<Error> failure;

    // Called when the first body byte (or the end of an empty body) arrives.
    void decide() {
        if (decided) return;
        decided = true;
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        // A response outside 2xx stays text even with a download target, so a 404 with `saveTo`
        // answers with its status and error text and leaves the target alone.
        if (!save_to->has_value() || status < 200 || status > 299 || redirect) return;
        const std::string& target = **save_to;
        if (!image_name(target)) {
            failure = Error("only image files can be downloaded");
            return;
        }
        fs::path t(target);
        if (t.has_parent_path()) {
            if (auto st = fsx::create_dirs(t.parent_path()); !st) {
                failure = st.error();
                return;
            }
        }
        // Each download has a temporary file of its own, so two downloads whose targets
        // differ only in extension cannot write into one file.
        auto f = fsx::AtomicFile::create(t);
        if (!f) {
            failure = std::move(f).error();
            return;
        }
        file.emplace(std::move(*f));
    }
};

// libcurl's write callback. Returning 0 for a non-empty chunk makes the transfer fail with
// `CURLE_WRITE_ERROR`, which says nothing of the cause; the `Sink` fields carry it to `request`.
size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* s = static_cast<Sink*>(user);
    size_t len = size * n;
    s->decide();
    if (s->failure) return 0;
    if (s->file) {
        if (s->written + len > kDownloadLimit) {
            s->too_large = true;
            return 0;  // aborts the transfer
        }
        if (auto st = s->file->write(ByteView(reinterpret_cast<const std::uint8_t*>(data), len)); !st) {
            s->failure = std::move(st).error();
            return 0;
        }
        s->written += len;
        return len;
    }
    if (s->text.size() + len > kTextLimit) {
        s->text_over = true;
        return 0;
    }
    s->text.append(data, len);
    return len;
}

// Looks only at the end of the lower-cased name: `a.JPG` passes, `a.jpg.txt` does not. The path is
// taken by value because it is changed in place.
bool image_name(std::string path) {
    std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* ext : {".jpg", ".jpeg", ".png", ".webp", ".tif", ".tiff"}) {
        std::string e(ext);
        if (path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0) return true;
    }
    return false;
}

}  // namespace

Result<Json> request(const Json& req) {
    std::string method = "GET";
    if (req.is_object() && req.contains("method") && req["method"].is_string()) method = req["method"].get<std::string>();
    if (!req.is_object() || !req.contains("url") || !req["url"].is_string()) return Error("missing url");
    std::string url = req["url"].get<std::string>();
    if (!sys::web_address_allowed(url)) return Error("only https (or localhost) URLs are allowed");
    if (has_crlf(method)) return Error("bad request method");

    // Headers, in order; a later entry replaces an earlier one of the same name.
    struct Header {
        std::string name, value;
        // True for headers the page supplied; these go only to the host of the first URL.
        bool from_page;
    };
    std::vector<Header> headers;
    auto set_header = [&](std::string name, std::string value, bool from_page) {
        auto lower = [](std::string s) {
            std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
            return s;
        };
        auto it = std::find_if(headers.begin(), headers.end(), [&](auto& h) { return lower(h.name) == lower(name); });
        // A replacement keeps the entry's place and spelling but takes the new origin. A page's
        // `Content-Type: text/plain` sent along with `json` becomes `Content-Type:
        // application/json` with `from_page` false.
        if (it != headers.end()) *it = Header{it->name, std::move(value), from_page};
        else headers.push_back(Header{std::move(name), std::move(value), from_page});
    };
    if (req.contains("headers") && req["headers"].is_object()) {
        for (auto& [k, v] : req["headers"].items()) {
            if (!v.is_string()) continue;
            std::string val = v.get<std::string>();
            // A line break would let page text smuggle extra headers or a second request.
            if (has_crlf(k) || has_crlf(val) || k.empty() || k.find(':') != std::string::npos)
                return Error("bad header: " + k);
            set_header(k, val, true);
        }
    }

    std::string body;
    bool has_body = false;
    // `file` wins when `json` is present too, and sets no content type of its own.
    if (req.contains("file") && req["file"].is_string()) {
        // `offset` and `length` send one part of the file (a large upload in parts).
        const bool ranged = req.contains("offset") || req.contains("length");
        if (ranged) {
            constexpr auto kNone = std::numeric_limits<std::uint64_t>::max();
            const auto offset = args::count(req, "offset", kNone);
            const auto length = args::count(req, "length", kNone);
            if (offset == kNone || length == kNone) return Error("bad file range");
            HV_TRY(auto bytes, fsx::read_range(req["file"].get<std::string>(), offset, length));
            body.assign(bytes.begin(), bytes.end());
        } else {
            HV_TRY(auto bytes, fsx::read_text(req["file"].get<std::string>()));
            body = std::move(bytes);
        }
        has_body = true;
    } else if (req.contains("json")) {
        // Runs after the page's headers are stored, so this value replaces a content type the page
        // gave.
        set_header("content-type", "application/json", false);
        body = req["json"].dump();
        has_body = true;
    }

    std::optional<std::string> save_to;
    if (req.contains("saveTo") && req["saveTo"].is_string()) save_to = req["saveTo"].get<std::string>();

    global_init();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return Error("network error: cannot create a client");

    // Redirects are followed here, hop by hop, so every hop obeys the address rule and
    // nothing the page put in its headers (credentials, tokens, anything) travels to a host
    // the page did not name.
    const std::string first_host = host_of(url);
    std::string cur_url = url;
    std::string cur_method = method;
    bool send_body = has_body;
    long status = 0;
    std::unique_ptr<Sink> sink;

    for (int hop = 0;; ++hop) {
        // Drops the previous hop's options, among them its body and method, while the handle keeps
        // its live connections for reuse.
        curl_easy_reset(curl.get());
        CURL* c = curl.get();
        curl_easy_setopt(c, CURLOPT_URL, cur_url.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
        // No whole-exchange limit; a connection that stalls for 120 s is dropped.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 120L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(c, CURLOPT_USERAGENT, "halvane/0.1.0");
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, cur_method.c_str());
        // The custom method changes only the word sent; without `NOBODY` libcurl would wait for a
        // body that a HEAD response does not have.
        if (cur_method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
        // Compared with the first host, not the previous hop, so a chain that leaves and comes
        // back gets the page's headers again.
        bool same_host = host_of(cur_url) == first_host;
        std::unique_ptr<curl_slist, SlistDeleter> list;
        for (auto& [k, v, from_page] : headers) {
            std::string lk = k;
            std::transform(lk.begin(), lk.end(), lk.begin(), [](unsigned char ch) { return std::tolower(ch); });
            if (!same_host && from_page) continue;
            // After a redirect has dropped the body, its content type must go too.
            if (!send_body && lk == "content-type") continue;
            // libcurl reads `Name:` as a request to remove a header; `Name;` is its form for
            // sending one with an empty value.
            std::string line = v.empty() ? k + ";" : k + ": " + v;
            list.reset(curl_slist_append(list.release(), line.c_str()));
        }
        // Removes the `Expect: 100-continue` header that libcurl may add for larger bodies, which
        // can delay the upload while it waits for the server's go-ahead.
        list.reset(curl_slist_append(list.release(), "Expect:"));
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
        if (send_body) {
            // libcurl does not copy these bytes, so `body` must stay unchanged until the transfer
            // ends.
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        }
        // A new `Sink` for each hop keeps a redirect's own body out of the final answer.
        sink = std::make_unique<Sink>();
        sink->curl = c;
        sink->save_to = &save_to;
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, sink.get());
        CURLcode rc = curl_easy_perform(c);
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        // With a status in hand the decision waits: the response may be a redirect, or the `Sink`
        // may hold a better reason for the stop.
        if (rc != CURLE_OK && status == 0) return Error(fmt::format("network error: {}", curl_easy_strerror(rc)));

        char* loc = nullptr;
        curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &loc);
        // A redirect status without a usable Location is treated as the final answer.
        bool redirect = (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) && loc;
        if (!redirect) {
            if (rc == CURLE_OK) sink->decide();  // an empty body still makes an (empty) download
            // The recorded causes come before `rc`, which would report them as a plain write
            // error. Overlong text is let through here and emptied below.
            if (sink->failure) return *sink->failure;
            if (sink->too_large) return Error("download too large");  // the Sink removes the partial file
            if (rc != CURLE_OK && !sink->text_over)
                return Error(fmt::format("network error: {}", curl_easy_strerror(rc)));
            break;
        }
        if (hop + 1 > kMaxRedirects) return Error("network error: too many redirects");
        // Copied because `loc` belongs to the handle, which the next hop resets.
        std::string next = loc;
        if (!sys::web_address_allowed(next)) return Error("only https (or localhost) URLs are allowed");
        // 303 turns any method into a GET without a body, 301 and 302 do so only for POST; 307 and
        // 308 repeat the method and body.
        if (status == 303 || ((status == 301 || status == 302) && cur_method == "POST")) {
            cur_method = "GET";
            send_body = false;
        }
        cur_url = next;
    }

    if (!sink->file) {
        if (sink->text_over) {
            log_line(fmt::format("http: body of {} over {} bytes, answered as empty", cur_url, kTextLimit));
            sink->text.clear();
        }
        return Json{{"status", status}, {"body", sink->text}};
    }
    // Reached only after a complete transfer within the limit, so a partial body never becomes the
    // target file.
    HV_TRY_VOID(sink->file->commit());
    return Json{{"status", status}, {"body", ""}, {"path", *save_to}, {"bytes", sink->written}};
}

}  // namespace hvcore::net
