/*
 * Validates account certificates against one Ed25519 key, which is decoded on first use and then
 * shared for the life of the process. The signature is checked over the payload's Base64url text
 * before that payload is parsed as JSON, so no claim is read from unsigned data.
 */
#include "hvlink/certificate.hpp"

#include <chrono>

#include "hvlink/crypto.hpp"

namespace hvlink {

const std::optional<Bytes>& account_key() {
    static const std::optional<Bytes> key = []() -> std::optional<Bytes> {
        auto raw = b64_decode(account_key_text());
        // A key of any other length becomes none here, which makes the first test in cert_payload
        // refuse.
        if (!raw || raw->size() != 32) return std::nullopt;
        return raw;
    }();
    return key;
}

double unix_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::optional<Json> cert_payload(const std::optional<std::string>& cert, const std::optional<Bytes>& key,
                                 double now) {
    if (!cert || !key) return std::nullopt;
    const std::string_view text = *cert;
    const auto dot = text.find('.');
    if (dot == std::string_view::npos || text.find('.', dot + 1) != std::string_view::npos) return std::nullopt;
    const std::string_view payload_text = text.substr(0, dot);
    auto payload = b64url(payload_text);
    auto signature = b64url(text.substr(dot + 1));
    if (!payload || !signature) return std::nullopt;
    if (!crypto::ed25519_verify(*key, view(payload_text), *signature)) return std::nullopt;
    auto obj = json_obj(*payload);
    if (!obj) return std::nullopt;
    const Json& p = *obj;
    auto v = p.find("v");
    if (v == p.end() || !v->is_number_integer() || *v != 2) return std::nullopt;
    auto aud = p.find("aud");
    if (aud == p.end() || *aud != "link") return std::nullopt;
    auto exp = p.find("exp");
    // A missing or non-numeric expiry becomes 0, long past for a real clock. The negated
    // comparison below also refuses if either side is NaN.
    const double expires = exp != p.end() && exp->is_number() ? exp->get<double>() : 0.0;
    if (!(expires > now)) return std::nullopt;
    for (const char* k : {"sub", "lk"}) {
        auto f = p.find(k);
        if (f == p.end() || !f->is_string()) return std::nullopt;
    }
    return obj;
}

}  // namespace hvlink
