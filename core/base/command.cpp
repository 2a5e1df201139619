/*
 * Reads a handler's JSON arguments and forms its reply bytes. The readers look their key up
 * through args::get, which gives nullptr for an absent key or a non-object, and then check the
 * JSON type, so the text "5" is not taken for a number. Optional readers turn a mismatch into a
 * fallback or an empty optional, while the required and list readers return an Error. No state is
 * kept between calls.
 */
#include "core/base/command.hpp"

namespace hvcore {

Result<Bytes> json_reply(const Json& value) {
    std::string text;
    text.reserve(128);
    try {
        // Text that is not valid UTF-8 (a file name, a server's body) becomes U+FFFD.
        text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (const Json::exception& e) {
        // Any other JSON library exception becomes a failed reply instead of leaving this
        // function.
        return Error(e.what());
    }
    return Bytes(text.begin(), text.end());
}

Bytes ok_reply() { return to_bytes(R"({"ok":true})"); }

Bytes ok_path_reply(const std::string& path) {
    Json j = {{"ok", true}, {"path", path}};
    return to_bytes(j.dump());
}

namespace args {

const Json* get(const Json& a, std::string_view key) {
    if (!a.is_object()) return nullptr;
    auto it = a.find(key);
    // Points into a, so it is good only while a lives unchanged. A key that holds JSON null still
    // gives a pointer, not nullptr.
    return it == a.end() ? nullptr : &*it;
}

Result<std::string> req_str(const Json& a, std::string_view key) {
    const Json* v = get(a, key);
    if (!v || !v->is_string()) return Error("missing arg '" + std::string(key) + "'");
    return v->get<std::string>();
}

std::optional<std::string> opt_str(const Json& a, std::string_view key) {
    const Json* v = get(a, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::string str_or(const Json& a, std::string_view key, std::string_view fallback) {
    auto s = opt_str(a, key);
    return s ? *s : std::string(fallback);
}

bool flag(const Json& a, std::string_view key, bool fallback) {
    const Json* v = get(a, key);
    // Only a JSON boolean counts: the number 1 or the text "false" gives the fallback.
    if (!v || !v->is_boolean()) return fallback;
    return v->get<bool>();
}

Result<bool> req_flag(const Json& a, std::string_view key) {
    const Json* v = get(a, key);
    if (!v || !v->is_boolean()) return Error("missing arg '" + std::string(key) + "'");
    return v->get<bool>();
}

std::uint64_t count(const Json& a, std::string_view key, std::uint64_t fallback) {
    const Json* v = get(a, key);
    if (!v) return fallback;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    // Parsed non-negative integers are stored unsigned and have returned above. This takes signed
    // values: a signed 7 passes, -1 falls back, and 5.0 falls through to the last return.
    if (v->is_number_integer()) {
        auto i = v->get<std::int64_t>();
        return i >= 0 ? static_cast<std::uint64_t>(i) : fallback;
    }
    return fallback;
}

std::uint32_t count32(const Json& a, std::string_view key, std::uint32_t fallback) {
    const Json* v = get(a, key);
    if (!v) return fallback;
    // The sign is tested before the unsigned read, so -1 falls back rather than becoming
    // 4294967295. Larger values wrap: 4294967298 gives 2.
    if (v->is_number_unsigned() || (v->is_number_integer() && v->get<std::int64_t>() >= 0))
        return static_cast<std::uint32_t>(v->get<std::uint64_t>() & 0xFFFFFFFFu);
    return fallback;
}

float opt_f32(const Json& a, std::string_view key) {
    const Json* v = get(a, key);
    // An absent value and a real 0 look alike to the caller; opt_f64 tells them apart.
    if (!v || !v->is_number()) return 0.0f;
    return static_cast<float>(v->get<double>());
}

std::optional<double> opt_f64(const Json& a, std::string_view key) {
    const Json* v = get(a, key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

Error invalid_type(const Json* found, std::string_view expected) {
    std::string kind;
    // A missing key reads like JSON null. Unsigned is tested before integer because the library's
    // integer test accepts both, and a value above the signed 64-bit range would print as
    // negative.
    if (!found || found->is_null()) kind = "null";
    else if (found->is_boolean()) kind = std::string("boolean `") + (found->get<bool>() ? "true" : "false") + "`";
    else if (found->is_number_unsigned()) kind = "integer `" + std::to_string(found->get<std::uint64_t>()) + "`";
    else if (found->is_number_integer()) kind = "integer `" + std::to_string(found->get<std::int64_t>()) + "`";
    else if (found->is_number_float()) kind = "floating point `" + found->dump() + "`";
    else if (found->is_string()) kind = "string " + found->dump();
    else if (found->is_array()) kind = "sequence";
    else kind = "map";
    return Error("invalid type: " + kind + ", expected " + std::string(expected));
}

Result<std::vector<std::string>> text_list(const Json& a, std::string_view key) {
    const Json* v = get(a, key);
    if (!v || !v->is_array()) return invalid_type(v, "a sequence");
    std::vector<std::string> out;
    out.reserve(v->size());
    for (const auto& e : *v) {
        // One bad element fails the whole list: ["a", 7] reports integer 7 where a string was
        // expected.
        if (!e.is_string()) return invalid_type(&e, "a string");
        out.push_back(e.get<std::string>());
    }
    return out;
}

Result<std::vector<std::pair<Json, Json>>> pair_list(const Json& a, std::string_view key) {
    const Json* v = get(a, key);
    if (!v || !v->is_array()) return invalid_type(v, "a sequence");
    std::vector<std::pair<Json, Json>> out;
    out.reserve(v->size());
    for (const auto& e : *v) {
        if (!e.is_array()) return invalid_type(&e, "a tuple of size 2");
        if (e.size() != 2) return Error("invalid length " + std::to_string(e.size()) + ", expected a tuple of size 2");
        out.emplace_back(e[0], e[1]);
    }
    return out;
}

Json any(const Json& a, std::string_view key) {
    const Json* v = get(a, key);
    return v ? *v : Json();
}

}  // namespace args

}  // namespace hvcore
