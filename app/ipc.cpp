/*
 * Turns a page request in either form into a RouterCall and the router's outcome into a Reply. The
 * header form goes through header_text, percent_decode_utf8 and the JSON parser; the payload form
 * is already JSON and is just checked for its two keys. The call then goes to run, which returns
 * the answer, or to run_async, which hands the router a callback.
 */
#include "app/ipc.hpp"

#include <atomic>
#include <exception>
#include <memory>

#include <fmt/format.h>

#include "core/export/writer.hpp"
#include "core/lib/router.hpp"

namespace halvane::ipc {

// One disallowed byte empties the whole value, so callers see such a header and an absent one
// alike.
std::string header_text(std::optional<std::string_view> raw) {
    if (!raw) return {};
    for (unsigned char c : *raw)
        if (!(c == '\t' || (c >= 32 && c <= 126))) return {};
    return std::string(*raw);
}

namespace {

// -1 marks a character that is no hex digit, and percent_decode_utf8 then keeps the '%' as plain
// text.
int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The first invalid sequence of `s`, described as a UTF-8 decoder does; none when valid.
std::optional<std::string> utf8_fault(std::string_view s) {
    std::size_t i = 0, n = s.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) { ++i; continue; }
        // The lead byte's high bits give the length: 0xE2 & 0xF0 is 0xE0, so 3. A stray
        // continuation byte such as 0x82 matches no pattern and gives 0.
        std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || c == 0xC0 || c == 0xC1 || c > 0xF4)
            return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
        std::size_t good = 1;
        for (; good < len && i + good < n; ++good) {
            auto cc = static_cast<unsigned char>(s[i + good]);
            bool ok = (cc & 0xC0) == 0x80;
            // Overlong, surrogate and out-of-range forms fail at their second byte.
            if (good == 1) {
                if (c == 0xE0 && cc < 0xA0) ok = false;
                if (c == 0xED && cc > 0x9F) ok = false;
                if (c == 0xF0 && cc < 0x90) ok = false;
                if (c == 0xF4 && cc > 0x8F) ok = false;
            }
            // `good` counts the bytes accepted so far, the lead included: E2 82 41 at index 0
            // fails on 41 and reports 2 bytes from index 0.
            if (!ok) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", good, i);
        }
        if (good < len) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
        i += len;
    }
    return std::nullopt;
}

}  // namespace

hvcore::Result<std::string> percent_decode_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%4" at the end or a "%zz" is kept as written rather than refused.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    // Checked on the finished bytes, since one character may be spread over several escapes:
    // "%C3%A9" is a single two-byte sequence.
    if (auto fault = utf8_fault(out)) return hvcore::Error(*fault);
    return out;
}

hvcore::Result<RouterCall> hv_call(const Json& payload) {
    if (!payload.is_object()) return hvcore::Error("invalid args for command hv: expected an object");
    auto cmd = payload.find("cmd");
    if (cmd == payload.end()) return hvcore::Error("invalid args `cmd` for command `hv`: command hv missing required key cmd");
    if (!cmd->is_string()) return hvcore::Error("invalid args `cmd` for command `hv`: expected a string");
    auto args = payload.find("args");
    if (args == payload.end()) return hvcore::Error("invalid args `args` for command `hv`: command hv missing required key args");
    return RouterCall{cmd->get<std::string>(), *args, {}};
}

hvcore::Result<RouterCall> hv_bin_call(std::optional<std::string_view> x_cmd,
                                       std::optional<std::string_view> x_args, Bytes body) {
    std::string name = header_text(x_cmd);
    HV_TRY(auto decoded, percent_decode_utf8(header_text(x_args)));
    // Export options are strict about repeated keys, which the parsed value no longer shows.
    if (name == "export") HV_TRY_VOID(hvcore::export_::check_unique_keys(decoded));
    auto args = hvcore::parse_json(decoded);
    // Just an oversized text is refused here; other parse failures become null arguments and still
    // make a call.
    if (!args && args.error().kind == hvcore::ErrorKind::too_large) return std::move(args).error();
    return RouterCall{std::move(name), args ? std::move(*args) : Json(nullptr), std::move(body)};
}

Reply run(RouterCall call) {
    try {
        auto r = hvcore::dispatch(call.name, call.args, call.body);
        if (!r) return Reply::failure(r.error().text());
        return Reply::success(std::move(r).value());
    } catch (const std::exception& e) {
        return Reply::failure(fmt::format("command '{}' failed: {}", call.name, e.what()));
    } catch (...) {
        return Reply::failure(fmt::format("command '{}' failed", call.name));
    }
}

void run_async(RouterCall call, std::function<void(Reply)> done) {
    // The router answers a call once; an exception means it has not answered yet.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // The router may keep this past the return, so it owns a copy of `done` and shares the flag.
    // The flag is set before `done` runs, so an exception thrown by `done` itself does not lead to
    // a second reply below.
    auto answer = [done, answered](hvcore::Result<hvcore::SharedBytes> r) {
        *answered = true;
        done(r ? Reply::success(std::move(r).value()) : Reply::failure(r.error().text()));
    };
    try {
        hvcore::dispatch_async(call.name, call.args, call.body, answer);
    } catch (const std::exception& e) {
        if (!*answered) done(Reply::failure(fmt::format("command '{}' failed: {}", call.name, e.what())));
    } catch (...) {
        if (!*answered) done(Reply::failure(fmt::format("command '{}' failed", call.name)));
    }
}

}  // namespace halvane::ipc
