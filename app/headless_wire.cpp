/*
 * Packs and unpacks the bridge's binary messages, writes events as JSON text, and makes and checks
 * what guards a request: token, Host and Origin. A call enters through decode_request, and its id
 * goes back through encode_reply, so replies need not keep the order of the calls. The functions
 * share no state, and bad input comes back as an error or a refusal.
 */
#include "app/headless_wire.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>

#include <fmt/format.h>

namespace halvane::wire {

using hvcore::Bytes;
using hvcore::Error;
using hvcore::Json;

namespace {

std::uint32_t read_u32le(const std::uint8_t* p) {
    // Each byte is widened before its shift, so a top byte of 0x80 or more cannot overflow a
    // signed int. Bytes 05 01 00 00 give 261.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void put_u32le(Bytes& out, std::uint32_t n) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
}

// A missing or non-string value reads as absent and does not fail the call. Keys match by exact
// case.
std::optional<std::string> header(const Json& headers, const char* key) {
    if (!headers.is_object()) return std::nullopt;
    auto it = headers.find(key);
    if (it == headers.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

hvcore::Result<Request> decode_request(hvcore::ByteView message) {
    if (message.size() < 4) return Error("bridge frame shorter than its length field");
    std::uint32_t n = read_u32le(message.data());
    // Subtracting from the size, known to be at least 4 here, cannot wrap, whereas adding 4 to a
    // huge n could in 32 bits.
    if (n > message.size() - 4) return Error(fmt::format("bridge frame header of {} bytes runs past the frame", n));
    auto text = std::string_view(reinterpret_cast<const char*>(message.data() + 4), n);
    auto parsed = hvcore::parse_json(text);
    // Only the too-large error keeps its own text; other parse failures become a null value, which
    // the object check below rejects.
    if (!parsed && parsed.error().kind == hvcore::ErrorKind::too_large) return std::move(parsed).error();
    Json head = parsed ? std::move(*parsed) : Json();
    if (!head.is_object()) return Error("bridge frame header is not a JSON object");
    auto id = head.find("id");
    if (id == head.end() || !id->is_number()) return Error("bridge frame without a numeric id");
    auto name = head.find("name");
    if (name == head.end() || !name->is_string()) return Error("bridge frame without a command name");
    Request r;
    r.id = *id;
    r.name = name->get<std::string>();
    if (auto p = head.find("payload"); p != head.end()) r.payload = *p;
    if (auto h = head.find("headers"); h != head.end()) {
        r.x_cmd = header(*h, "x-cmd");
        r.x_args = header(*h, "x-args");
    }
    // Empty when the message ends with its JSON.
    r.body.assign(message.begin() + 4 + n, message.end());
    return r;
}

Bytes encode_reply(const Json& id, const ipc::Reply& reply) {
    Json head{{"id", id}, {"ok", reply.ok}};
    if (!reply.ok) head["error"] = reply.error;
    // With the replace handler, invalid UTF-8 in an error text becomes a replacement character;
    // the default handler would throw.
    std::string text = head.dump(-1, ' ', false, Json::error_handler_t::replace);
    // Blanks after the JSON put the reply bytes on a 4-byte boundary of the message, so the page
    // can read a packed frame's samples in place instead of copying them out.
    text.append((4 - (4 + text.size()) % 4) % 4, ' ');
    Bytes out;
    out.reserve(4 + text.size() + (reply.ok ? reply.bytes.size() : 0));
    // The length includes the blanks: 21 bytes of JSON end at offset 25, three blanks follow, 24
    // is written and the reply starts at 28.
    put_u32le(out, static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    if (reply.ok) out.insert(out.end(), reply.bytes.begin(), reply.bytes.end());
    return out;
}

std::string encode_event(std::string_view event, const Json& payload) {
    return Json{{"event", std::string(event)}, {"payload", payload}}.dump(-1, ' ', false,
                                                                         Json::error_handler_t::replace);
}

std::string encode_event(std::string_view event, const Json& payload, std::size_t frame_size) {
    return Json{{"event", std::string(event)}, {"frame", frame_size}, {"payload", payload}}.dump(
        -1, ' ', false, Json::error_handler_t::replace);
}

hvcore::Result<std::string> make_token() {
    std::array<unsigned char, 32> raw{};
    // Without this check a failed call could turn the zeroed array into a predictable token.
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1)
        return Error("the system's random generator gave no launch token");
    std::string hex;
    hex.reserve(raw.size() * 2);
    for (unsigned char b : raw) hex += fmt::format("{:02x}", b);
    // Unlike a plain memset before return, this wipe is not optimised away.
    OPENSSL_cleanse(raw.data(), raw.size());
    return hex;
}

bool token_matches(std::string_view expected, std::optional<std::string_view> given) {
    // An empty expected token must be refused here, since comparing zero bytes would count as a
    // match.
    if (!given || expected.empty() || given->size() != expected.size()) return false;
    return CRYPTO_memcmp(expected.data(), given->data(), expected.size()) == 0;
}

bool host_allowed(std::optional<std::string_view> host, std::uint16_t port) {
    if (!host) return false;
    auto suffix = fmt::format(":{}", port);
    return *host == "127.0.0.1" + suffix || *host == "localhost" + suffix;
}

bool origin_allowed(std::optional<std::string_view> origin, std::uint16_t port) {
    // Unlike Host, Origin may be absent, but a present one must match exactly, so "null" is
    // refused.
    if (!origin) return true;
    auto suffix = fmt::format(":{}", port);
    return *origin == "http://127.0.0.1" + suffix || *origin == "http://localhost" + suffix;
}

}  // namespace halvane::wire
