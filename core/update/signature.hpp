// Ed25519 verification of update manifests, strict: besides what OpenSSL checks, every
// point must be canonically encoded and neither the key nor a signature's R may be of
// small order, so no signature can hold for more than one message or key.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/error.hpp"

namespace hvcore::update {

struct PublicKey {
    std::array<std::uint8_t, 32> raw{};
};

// Standard Base64 with padding, after trimming white space; none when it is not that.
std::optional<Bytes> decode_base64(std::string_view text);

// Checks one point encoding: canonical, on the curve, not of small order. `what` names it in errors.
Status check_point(ByteView enc, std::string_view what);

// The update key: Base64 of a 44-byte Ed25519 SubjectPublicKeyInfo.
Result<PublicKey> parse_pubkey(std::string_view text);

// True when `sig` (64 bytes) is a strict Ed25519 signature of `message` by `key`.
bool verify_strict(const PublicKey& key, ByteView message, ByteView sig);

}  // namespace hvcore::update
