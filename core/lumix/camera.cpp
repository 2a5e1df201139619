/*
 * Runs one GET on the camera's command endpoint and returns the reply text once the transfer, the
 * status and the encoding have each passed. The mutex defined here is also taken by the Browse
 * request and the picture download, which is what puts them in one queue.
 */
#include "core/lumix/camera.hpp"

#include <fmt/format.h>

#include "core/base/utf8.hpp"
#include "core/net/stream.hpp"

namespace hvcore::lumix {

std::mutex& http_lock() {
    // Not recursive: a thread that already holds it must not call cam_at.
    static std::mutex lock;
    return lock;
}

Result<std::string> cam_at(std::string_view host, std::string_view query) {
    net::GetOptions opts;
    opts.connect_timeout_s = 3;
    opts.stall_timeout_s = 8;
    // A camera that redirects is not answering; following it could send the query elsewhere.
    opts.max_redirects = 0;
    opts.cap = kReplyCap;
    std::string body;
    auto sink = [&](ByteView chunk) -> Status {
        body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return {};
    };
    const std::string url = fmt::format("http://{}/cam.cgi?{}", host, query);
    auto no_answer = [&](std::string why) {
        return Error(fmt::format("카메라 응답 없음 ({}): {}", query, why), ErrorKind::user);
    };
    // Held until the function returns, so the next exchange starts after this reply is complete.
    std::lock_guard hold(http_lock());
    auto reply = net::stream_get(url, opts, sink);
    if (!reply) return no_answer(reply.error().text());
    if (reply.value().status < 200 || reply.value().status > 299)
        return no_answer(fmt::format("HTTP status {}", reply.value().status));
    if (utf8::lossy(body) != body) return Error("the camera's reply is not UTF-8 text", ErrorKind::invalid);
    return body;
}

}  // namespace hvcore::lumix
