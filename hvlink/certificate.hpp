// Account certificates: "payload.signature", both Base64url, the signature Ed25519 over the
// payload text as written, checked with the build's account key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hvlink/encoding.hpp"

namespace hvlink {

// Standard Base64 of the build's 32-byte Ed25519 account key; empty when the build has none.
std::string_view account_key_text();
// The account key, decoded once; none when the build has none (then no certificate is valid).
const std::optional<Bytes>& account_key();

// Seconds since 1970 now.
double unix_now();

// The payload of a valid certificate: two pieces, a signature that checks against `key`,
// a JSON object with "v" 2, "aud" "link", "exp" later than `now`, string "sub" and "lk".
// None for anything else, and always none without a key.
std::optional<Json> cert_payload(const std::optional<std::string>& cert, const std::optional<Bytes>& key,
                                 double now);
inline std::optional<Json> cert_payload(const std::optional<std::string>& cert) {
    return cert_payload(cert, account_key(), unix_now());
}

}  // namespace hvlink
