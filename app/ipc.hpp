// The two carriers of page commands, hv and hv_bin, as both hosts use them: how a
// request becomes a router call and how the router's answer becomes a reply.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/error.hpp"
#include "core/base/json.hpp"

namespace halvane::ipc {

using hvcore::Bytes;
using hvcore::Json;

// What a carrier hands back to the page: the router's bytes, shared (a cached frame is the
// cache's own bytes, never a copy), or an error text.
struct Reply {
    bool ok = true;
    hvcore::SharedBytes bytes;
    std::string error;  // message and causes joined by ": "

    static Reply success(hvcore::SharedBytes b) { return Reply{true, std::move(b), {}}; }
    static Reply failure(std::string text) { return Reply{false, {}, std::move(text)}; }
};

// A header value as the carrier reads it: absent, or holding a byte outside visible
// ASCII (32..126, tab allowed), gives the empty text.
std::string header_text(std::optional<std::string_view> raw);

// Percent-decoding ("%41" -> "A"; "+" stays "+") that must yield valid UTF-8;
// otherwise the decoder's description of the invalid sequence.
hvcore::Result<std::string> percent_decode_utf8(std::string_view text);

// A router call: name, arguments, body.
struct RouterCall {
    std::string name;
    Json args;
    Bytes body;
};

// hv: {cmd: string, args: any}; both keys required.
hvcore::Result<RouterCall> hv_call(const Json& payload);
// hv_bin: the "x-cmd" and "x-args" headers (as received) and the raw body.
hvcore::Result<RouterCall> hv_bin_call(std::optional<std::string_view> x_cmd,
                                       std::optional<std::string_view> x_args, Bytes body);

// Runs the router and turns every outcome into a Reply; an exception escaping a
// command becomes the failed-task text and never reaches the host.
Reply run(RouterCall call);

// Runs jobs on worker threads, adding a thread whenever every worker is busy, so a
// long poll never keeps another command waiting. Idle workers retire after a while.
class WorkerPool {
public:
    explicit WorkerPool(std::size_t max_threads = 512);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void submit(std::function<void()> job);

private:
    void work();

    std::mutex mu_;
    std::condition_variable cv_;
    std::condition_variable gone_;
    std::deque<std::function<void()>> jobs_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    std::size_t max_;
    bool stopping_ = false;
};

}  // namespace halvane::ipc
