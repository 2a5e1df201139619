// What a command is and what its handler works with: the call, the argument rules every
// command reads its arguments by, and the reply forms. Each module defines its own commands
// with these (core/<module>/commands.cpp); the router (core/lib) finds them by name.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/error.hpp"
#include "core/base/json.hpp"

namespace hvcore {

// Compact JSON (no whitespace, keys sorted at every depth, non-finite numbers as null,
// invalid UTF-8 replaced by U+FFFD).
Result<Bytes> json_reply(const Json& value);
// {"ok":true}
Bytes ok_reply();
// {"ok":true,"path":...}
Bytes ok_path_reply(const std::string& path);

// One command call as a handler sees it: the (rewritten) arguments and the body.
struct Call {
    std::string_view name;
    const Json& args;
    std::span<std::uint8_t> body;
};

// Handlers answer with plain bytes or with bytes shared with a cache; both reach the host
// without a copy.
using Handler = Result<SharedBytes> (*)(const Call&);

// The answer of a call that may come later, on another thread.
using Answer = std::function<void(Result<SharedBytes>)>;
// A long poll parks its call: it registers what it waits for and returns at once; the
// answer comes when the awaited change, the time limit or the quit does. The call's
// arguments and body are the parker's only until it returns.
using Parker = void (*)(const Call&, Answer);

struct Command {
    std::string_view name;
    Handler run;         // answers before it returns (a long poll waits in it)
    Parker park = nullptr;  // long polls: answers later, holding no thread
};

// The replies of commands that answer with a status or a JSON value.
inline Result<Bytes> reply_of(Status st) {
    if (!st) return std::move(st).error();
    return ok_reply();
}
inline Result<Bytes> reply_of(Result<Json> r) {
    if (!r) return std::move(r).error();
    return json_reply(*r);
}
inline Result<Bytes> reply_json(Result<Json> r) { return reply_of(std::move(r)); }
// {"ok":true,"path":...} once the status is good.
inline Result<Bytes> reply_path(Status st, const std::string& path) {
    if (!st) return std::move(st).error();
    return ok_path_reply(path);
}

// Argument rules. A non-object argument value behaves as an object without keys.
namespace args {

// The value under `key`, or nullptr when absent or when `a` is not an object.
const Json* get(const Json& a, std::string_view key);

// Required text: "missing arg '{key}'" unless a JSON string.
Result<std::string> req_str(const Json& a, std::string_view key);
// Optional text: none unless a JSON string.
std::optional<std::string> opt_str(const Json& a, std::string_view key);
// Optional text with a default.
std::string str_or(const Json& a, std::string_view key, std::string_view fallback);
// Flag, default false: true only for JSON true. Flag, default true: false only for JSON false.
bool flag(const Json& a, std::string_view key, bool fallback);
// Required flag: "missing arg '{key}'" unless a JSON boolean.
Result<bool> req_flag(const Json& a, std::string_view key);
// Count: a JSON number holding a non-negative integer, else `fallback`.
std::uint64_t count(const Json& a, std::string_view key, std::uint64_t fallback);
// Count of 32 bits: only the integer's low 32 bits are used.
std::uint32_t count32(const Json& a, std::string_view key, std::uint32_t fallback);
// Any JSON number as a 32-bit float, else 0.
float opt_f32(const Json& a, std::string_view key);
// Any JSON number as a 64-bit float, else none.
std::optional<double> opt_f64(const Json& a, std::string_view key);
// Text list: the JSON reader's conversion error unless an array of strings.
Result<std::vector<std::string>> text_list(const Json& a, std::string_view key);
// Pair list: an array of two-element arrays; elements are handed on as JSON values.
Result<std::vector<std::pair<Json, Json>>> pair_list(const Json& a, std::string_view key);
// Any value: the JSON value as it is, null when absent.
Json any(const Json& a, std::string_view key);

// The JSON reader's "invalid type: {found}, expected {what}" text.
Error invalid_type(const Json* found, std::string_view expected);

}  // namespace args

}  // namespace hvcore
