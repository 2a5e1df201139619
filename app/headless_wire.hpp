// What travels between the page and the headless host, without the server around it:
// the WebSocket frames of the bridge and the rules every request is checked by.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/ipc.hpp"
#include "core/base/bytes.hpp"
#include "core/base/error.hpp"
#include "core/base/json.hpp"

namespace halvane::wire {

// One call from the page: a binary message of u32 little-endian n, n bytes of JSON
// {id, name, payload, headers}, then the body (hv_bin only).
struct Request {
    hvcore::Json id;  // echoed back as it came, so the page can match its promise
    std::string name;
    hvcore::Json payload;
    std::optional<std::string> x_cmd;
    std::optional<std::string> x_args;
    hvcore::Bytes body;
};

hvcore::Result<Request> decode_request(hvcore::ByteView message);

// The answer to one call: u32 little-endian n, n bytes of JSON {id, ok[, error]} (blank-padded
// so the reply bytes start at a multiple of 4), then the reply bytes (none for a failure).
hvcore::Bytes encode_reply(const hvcore::Json& id, const ipc::Reply& reply);

// An event for the page, sent as a text message; an event with bytes says how many follow
// ("frame"), and they come as the next binary message.
std::string encode_event(std::string_view event, const hvcore::Json& payload);
std::string encode_event(std::string_view event, const hvcore::Json& payload, std::size_t frame_size);

// A fresh launch token: 32 random bytes from the system's generator, as lower-case hex.
hvcore::Result<std::string> make_token();

// Constant-time comparison with the launch token; a different length never matches.
bool token_matches(std::string_view expected, std::optional<std::string_view> given);

// The Host header a browser sends for our own address: "127.0.0.1:PORT" or "localhost:PORT".
bool host_allowed(std::optional<std::string_view> host, std::uint16_t port);

// An absent Origin (curl, same-origin navigation) or our own origin over http.
bool origin_allowed(std::optional<std::string_view> origin, std::uint16_t port);

}  // namespace halvane::wire
