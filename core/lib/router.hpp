// The command router: the one way from the page into the native core.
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

namespace hvcore {

inline constexpr std::string_view kVersion = "0.1.0";

// Runs one command: address rewrite, name lookup, argument rules, reply. The body is the
// call's own: a command may work on it in place (an export converts its pixels there).
// Re-entrant; any number of calls may run at once.
Result<SharedBytes> dispatch(std::string_view name, const Json& args, std::span<std::uint8_t> body);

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

// Runs one command as dispatch does, but a long poll is parked instead of waited for: its
// answer comes later from whichever thread ends the wait. Every other command answers
// before this returns, on the calling thread.
void dispatch_async(std::string_view name, const Json& args, std::span<std::uint8_t> body, Answer answer);

// The whole command surface, built once. Lookup is exact and case-sensitive.
const Command* find_command(std::string_view name);
// Every command name, sorted, for listings and tests.
std::vector<std::string_view> command_names();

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
