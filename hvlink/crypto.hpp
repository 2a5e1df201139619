// Every primitive of the link, through OpenSSL 3's EVP interface: SHA-256, secure random
// bytes, X25519, HKDF-SHA-256, ChaCha20-Poly1305, ECDSA over P-256 with raw keys and raw
// r‖s signatures, and Ed25519 verification.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include <openssl/evp.h>

#include "core/base/bytes.hpp"
#include "core/base/error.hpp"

namespace hvlink::crypto {

using hvcore::ByteView;
using hvcore::Bytes;
using hvcore::Error;
using hvcore::Result;

struct PKeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;

using Digest = std::array<std::uint8_t, 32>;

// SHA-256 of the concatenation of the parts.
Digest sha256(std::initializer_list<ByteView> parts);
inline Digest sha256(ByteView bytes) { return sha256({bytes}); }

// SHA-256 fed piece by piece, for data that arrives in parts (a file in chunks).
class Sha256 {
public:
    Sha256();
    void update(ByteView bytes);
    // The digest of everything fed so far; the hasher is spent afterwards.
    Digest finish();

private:
    struct CtxFree {
        void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    };
    std::unique_ptr<EVP_MD_CTX, CtxFree> ctx_;
};

// n bytes from OpenSSL's cryptographically secure generator.
Result<Bytes> random(std::size_t n);

// X25519. A public key is its raw 32 bytes; anything of another length is refused.
Result<PKey> x25519_generate();
Result<PKey> x25519_private_key(ByteView raw);
Result<Bytes> x25519_public_raw(const EVP_PKEY* key);
Result<PKey> x25519_public_key(ByteView raw);
// Fails on a peer key of small order (an all-zero shared secret) as well.
Result<Bytes> x25519_derive(const EVP_PKEY* mine, const EVP_PKEY* theirs);

// HKDF with SHA-256 (extract and expand).
Result<Bytes> hkdf_sha256(ByteView ikm, ByteView salt, ByteView info, std::size_t length);

// ChaCha20-Poly1305 (RFC 8439): seal gives ciphertext ‖ 16-byte tag, open takes that form and
// answers none when the tag does not authenticate. The link itself uses no associated data.
Result<Bytes> seal(ByteView key, ByteView nonce, ByteView plaintext, ByteView aad = {});
std::optional<Bytes> open(ByteView key, ByteView nonce, ByteView sealed, ByteView aad = {});

// ECDSA over P-256 with SHA-256. A private key is its raw 32-byte scalar, a public key its raw
// 64 bytes (X then Y, big-endian), a signature its raw 64 bytes (r then s).
Result<PKey> p256_private_key(ByteView scalar);
// A new key whose public point has the smaller of the two y values (a compact key: x alone
// names it).
Result<PKey> p256_generate_compact();
Result<Bytes> p256_private_raw(const EVP_PKEY* key);
Result<Bytes> p256_public_raw(const EVP_PKEY* key);
// A public key from its raw form, refused unless the point lies on the curve.
Result<PKey> p256_public_key(ByteView raw);
Result<Bytes> p256_sign(const EVP_PKEY* key, ByteView message);
bool p256_verify(const EVP_PKEY* key, ByteView message, ByteView signature);

// Ed25519 verification with a raw 32-byte public key and a raw 64-byte signature.
bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature);

}  // namespace hvlink::crypto
