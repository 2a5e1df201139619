// The two carriers of page commands, hv and hv_bin, as both hosts use them: how a
// request becomes a router call and how the router's answer becomes a reply.
#pragma once

#include <cstdint>
#include <functional>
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

// The same, for a call whose answer may come later: a long poll is parked and answered from
// whichever thread ends its wait; every other command is answered before this returns.
// `done` is called exactly once.
void run_async(RouterCall call, std::function<void(Reply)> done);

}  // namespace halvane::ipc
