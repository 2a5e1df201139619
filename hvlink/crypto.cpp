/*
 * Wraps OpenSSL for hashing, random bytes, X25519 agreement, HKDF, ChaCha20-Poly1305 sealing, and
 * P-256 and Ed25519 signatures. Temporary OpenSSL objects are handed to owning pointers, and
 * failures come back as values carrying OpenSSL's queued reasons; a failed SHA-256 aborts instead.
 * Opening a sealed message or verifying a signature may properly answer no, so those paths clear
 * the error queue to keep old reasons out of a later failure. P-256 keys and signatures cross this
 * interface as fixed-width big-endian numbers, and the DER and point encodings OpenSSL wants are
 * made and undone here.
 */
#include "hvlink/crypto.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace hvlink::crypto {

namespace {

// One deleter serves every OpenSSL type used with Own, picking the matching free function by
// overload. A new type needs its own overload here before Own can hold it.
struct Freer {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
    void operator()(EVP_KDF* p) const { EVP_KDF_free(p); }
    void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
    void operator()(BN_CTX* p) const { BN_CTX_free(p); }
    void operator()(EC_GROUP* p) const { EC_GROUP_free(p); }
    void operator()(EC_POINT* p) const { EC_POINT_free(p); }
    void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
    void operator()(unsigned char* p) const { OPENSSL_free(p); }
};
template <class T>
using Own = std::unique_ptr<T, Freer>;

// The failure with OpenSSL's own reasons as its causes; empties the thread's error queue.
Error failure(std::string what) {
    std::vector<std::string> causes;
    // ERR_get_error removes the oldest entry and returns 0 once the queue is empty, so the causes
    // are listed in the order they were raised.
    while (unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        causes.emplace_back(buf);
    }
    return Error(std::move(what), std::move(causes));
}

// An expected "no" (a tag or signature that does not check) leaves nothing behind.
bool quiet_false() {
    ERR_clear_error();
    return false;
}

constexpr char kCurve[] = SN_X9_62_prime256v1;

Own<EC_GROUP> p256_group() { return Own<EC_GROUP>(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1)); }

Result<Own<BIGNUM>> bn_param(const EVP_PKEY* key, const char* name) {
    // The pointer must start null: OpenSSL then allocates the number, and the caller owns it.
    // Given a non-null one it would write into that instead.
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) return failure("P-256 key parameter");
    return Own<BIGNUM>(bn);
}

Result<Bytes> bn_raw32(const BIGNUM* bn) {
    Bytes out(32);
    // Pads on the left with zeros, so the value 1 becomes 31 zero bytes and then 01. Without
    // padding, a number with a zero top byte would come out short and shift whatever is appended
    // after it.
    if (BN_bn2binpad(bn, out.data(), 32) != 32) return failure("P-256 number too long");
    return out;
}

// Callers check the builder for null first. The selection says which parts the key must have:
// EVP_PKEY_KEYPAIR for a private key with its point, EVP_PKEY_PUBLIC_KEY for a point alone.
Result<PKey> p256_from_params(Own<OSSL_PARAM_BLD> bld, int selection) {
    Own<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(bld.get()));
    Own<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) != 1)
        return failure("P-256 key");
    return PKey(key);
}

}  // namespace

namespace {
[[noreturn]] void no_digest() {
    // Only an allocation can fail here; no digest means no transcript, key or device id.
    std::fputs("hvlink: SHA-256 unavailable (out of memory)\n", stderr);
    std::abort();
}
}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) no_digest();
}

void Sha256::update(ByteView bytes) {
    if (EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1) no_digest();
}

// One object gives one digest: OpenSSL permits no update after finalising, and the context is
// initialised only in the constructor.
Digest Sha256::finish() {
    Digest out{};
    if (EVP_DigestFinal_ex(ctx_.get(), out.data(), nullptr) != 1) no_digest();
    return out;
}

// Hashes the parts as one continuous run, with no lengths or separators between them: {"ab", "c"}
// and {"a", "bc"} give the same digest. A caller that needs the boundaries to count must put them
// in the bytes.
Digest sha256(std::initializer_list<ByteView> parts) {
    Sha256 h;
    for (ByteView p : parts) h.update(p);
    return h.finish();
}

Result<Bytes> random(std::size_t n) {
    Bytes out(n);
    if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1) return failure("secure random");
    return out;
}

Result<PKey> x25519_generate() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
    if (!key) return failure("X25519 key generation");
    return PKey(key);
}

Result<PKey> x25519_private_key(ByteView raw) {
    // Length errors are built directly rather than through failure(), because OpenSSL has not been
    // called and has queued no reasons.
    if (raw.size() != 32) return Error("X25519 private key must be 32 bytes");
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, raw.data(), raw.size());
    if (!key) return failure("X25519 private key");
    return PKey(key);
}

Result<Bytes> x25519_public_raw(const EVP_PKEY* key) {
    Bytes out(32);
    std::size_t len = out.size();
    if (EVP_PKEY_get_raw_public_key(key, out.data(), &len) != 1 || len != 32)
        return failure("X25519 public key");
    return out;
}

Result<PKey> x25519_public_key(ByteView raw) {
    if (raw.size() != 32) return Error("X25519 public key must be 32 bytes");
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, raw.data(), raw.size());
    if (!key) return failure("X25519 public key");
    return PKey(key);
}

// Returns the raw shared value, without hashing. OpenSSL fails the derivation when a peer's point
// leads to an all-zero result, and that surfaces here as a key agreement error. The const_casts
// are there because the OpenSSL calls take non-const keys.
Result<Bytes> x25519_derive(const EVP_PKEY* mine, const EVP_PKEY* theirs) {
    Own<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, const_cast<EVP_PKEY*>(mine), nullptr));
    Bytes out(32);
    std::size_t len = out.size();
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer(ctx.get(), const_cast<EVP_PKEY*>(theirs)) != 1 ||
        EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1 || len != 32)
        return failure("key agreement");
    return out;
}

// No mode is set, so OpenSSL does both HKDF steps, extract and then expand. With SHA-256 the
// output can be at most 255 * 32 = 8160 bytes; a longer request fails in the derive call.
Result<Bytes> hkdf_sha256(ByteView ikm, ByteView salt, ByteView info, std::size_t length) {
    Own<EVP_KDF> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    Own<EVP_KDF_CTX> ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    if (!ctx) return failure("HKDF");
    // A writable array, since the parameter constructor takes a non-const char pointer; the length
    // 0 passed with it means the string is measured up to its terminator.
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.data()), ikm.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.data()), info.size()),
        OSSL_PARAM_construct_end(),
    };
    Bytes out(length);
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) return failure("HKDF");
    return out;
}

// Output is the ciphertext followed by the 16-byte tag, so 100 bytes of plaintext give 116. The
// caller must not use a nonce twice with the same key, or the cipher's secrecy and its tag both
// break down.
Result<Bytes> seal(ByteView key, ByteView nonce, ByteView plaintext, ByteView aad) {
    if (key.size() != 32 || nonce.size() != 12) return Error("ChaCha20-Poly1305 needs a 32-byte key and a 12-byte nonce");
    Own<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    Bytes out(plaintext.size() + 16);
    int len = 0, fin = 0, aad_len = 0;
    // The order is fixed: additional data goes in first, marked by a null output pointer, then the
    // plaintext, and the tag exists only after the final call.
    if (!ctx || EVP_EncryptInit_ex2(ctx.get(), EVP_chacha20_poly1305(), key.data(), nonce.data(), nullptr) != 1 ||
        (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &aad_len, aad.data(), static_cast<int>(aad.size())) != 1) ||
        EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, out.data() + plaintext.size()) != 1)
        return failure("seal");
    return out;
}

// Reverses seal: the last 16 bytes are the tag and the rest is ciphertext, so 116 bytes open to
// 100 and exactly 16 open to an empty message. A wrong key, nonce, additional data or altered byte
// all give none, without telling them apart.
std::optional<Bytes> open(ByteView key, ByteView nonce, ByteView sealed, ByteView aad) {
    if (key.size() != 32 || nonce.size() != 12 || sealed.size() < 16) return std::nullopt;
    const std::size_t n = sealed.size() - 16;
    Own<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    Bytes out(n + 1);  // never a zero-length buffer for OpenSSL to write into
    Bytes tag(sealed.end() - 16, sealed.end());
    int len = 0, fin = 0, aad_len = 0;
    // The update call writes plaintext before it has been authenticated. The tag is set ahead of
    // the final call, which does the comparison, and the buffer is returned only once that
    // succeeds.
    if (!ctx || EVP_DecryptInit_ex2(ctx.get(), EVP_chacha20_poly1305(), key.data(), nonce.data(), nullptr) != 1 ||
        (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &aad_len, aad.data(), static_cast<int>(aad.size())) != 1) ||
        EVP_DecryptUpdate(ctx.get(), out.data(), &len, sealed.data(), static_cast<int>(n)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, 16, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &fin) != 1) {
        quiet_false();
        return std::nullopt;
    }
    out.resize(n);
    return out;
}

Result<PKey> p256_private_key(ByteView scalar) {
    if (scalar.size() != 32) return Error("P-256 private key must be 32 bytes");
    Own<EC_GROUP> group = p256_group();
    Own<BN_CTX> bnctx(BN_CTX_new());
    Own<BIGNUM> d(BN_bin2bn(scalar.data(), 32, nullptr));
    if (!group || !bnctx || !d) return failure("P-256 private key");
    const BIGNUM* order = EC_GROUP_get0_order(group.get());
    // A valid scalar lies between 1 and the group order minus 1; zero would give the point at
    // infinity, which is no public key.
    if (BN_is_zero(d.get()) || BN_cmp(d.get(), order) >= 0) return Error("P-256 private key out of range");
    // OpenSSL 3.0 does not derive the public point from an imported scalar: compute it here.
    Own<EC_POINT> q(EC_POINT_new(group.get()));
    // Uncompressed point: one marker byte, then x and y at 32 bytes each, 1 + 32 + 32 = 65.
    unsigned char pub[65];
    // The scalar sits in the generator's slot and the other point and factor are null, so this
    // computes d times the curve's generator.
    if (!q || EC_POINT_mul(group.get(), q.get(), d.get(), nullptr, nullptr, bnctx.get()) != 1 ||
        EC_POINT_point2oct(group.get(), q.get(), POINT_CONVERSION_UNCOMPRESSED, pub, sizeof pub, bnctx.get()) != sizeof pub)
        return failure("P-256 public point");
    // The builder keeps pointers to the pushed values and copies them only when converted, so the
    // scalar and the point buffer must outlive the call to p256_from_params.
    Own<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
    if (!bld || OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, kCurve, 0) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub) != 1)
        return failure("P-256 private key");
    return p256_from_params(std::move(bld), EVP_PKEY_KEYPAIR);
}

// Makes a key whose public y is the smaller of the two that share its x, so that y can be worked
// out from x alone. In small numbers, with p = 23 and y = 15, the other y is 8; 15 is larger, so d
// is replaced by n - d.
Result<PKey> p256_generate_compact() {
    PKey fresh(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!fresh) return failure("P-256 key generation");
    HV_TRY(Own<BIGNUM> d, bn_param(fresh.get(), OSSL_PKEY_PARAM_PRIV_KEY));
    HV_TRY(Own<BIGNUM> y, bn_param(fresh.get(), OSSL_PKEY_PARAM_EC_PUB_Y));
    Own<EC_GROUP> group = p256_group();
    Own<BN_CTX> bnctx(BN_CTX_new());
    Own<BIGNUM> p(BN_new()), neg_y(BN_new());
    if (!group || !bnctx || !p || !neg_y ||
        EC_GROUP_get_curve(group.get(), p.get(), nullptr, nullptr, bnctx.get()) != 1 ||
        BN_sub(neg_y.get(), p.get(), y.get()) != 1)
        return failure("P-256 key generation");
    // -Q = (x, p - y) belongs to n - d: take whichever of the two has the smaller y.
    if (BN_cmp(y.get(), neg_y.get()) > 0 &&
        BN_sub(d.get(), EC_GROUP_get0_order(group.get()), d.get()) != 1)
        return failure("P-256 key generation");
    // Rebuilding from the scalar recomputes the public point, which the fresh key still holds with
    // the old y when d was swapped.
    HV_TRY(Bytes raw, bn_raw32(d.get()));
    return p256_private_key(raw);
}

Result<Bytes> p256_private_raw(const EVP_PKEY* key) {
    HV_TRY(Own<BIGNUM> d, bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY));
    return bn_raw32(d.get());
}

// Gives x then y, 64 bytes without the marker byte; p256_public_key takes the same form and puts
// the marker back.
Result<Bytes> p256_public_raw(const EVP_PKEY* key) {
    HV_TRY(Own<BIGNUM> x, bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X));
    HV_TRY(Own<BIGNUM> y, bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y));
    HV_TRY(Bytes out, bn_raw32(x.get()));
    HV_TRY(Bytes ys, bn_raw32(y.get()));
    out.insert(out.end(), ys.begin(), ys.end());
    return out;
}

Result<PKey> p256_public_key(ByteView raw) {
    if (raw.size() != 64) return Error("P-256 public key must be 64 bytes");
    unsigned char pub[65];
    pub[0] = POINT_CONVERSION_UNCOMPRESSED;
    std::copy(raw.begin(), raw.end(), pub + 1);
    Own<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
    if (!bld || OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, kCurve, 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub) != 1)
        return failure("P-256 public key");
    HV_TRY(PKey key, p256_from_params(std::move(bld), EVP_PKEY_PUBLIC_KEY));
    Own<EVP_PKEY_CTX> check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    // Rejects coordinates that do not satisfy the curve equation before the key can reach a
    // caller.
    if (!check || EVP_PKEY_public_check(check.get()) != 1) return failure("P-256 public key not on the curve");
    return key;
}

// Takes the message itself, not its digest, since OpenSSL applies SHA-256 inside. The first
// EVP_DigestSign call only asks for the largest possible size; the second signs and sets len to
// the real DER length, which may be smaller than the buffer.
Result<Bytes> p256_sign(const EVP_PKEY* key, ByteView message) {
    Own<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    std::size_t len = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, const_cast<EVP_PKEY*>(key)) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &len, message.data(), message.size()) != 1)
        return failure("P-256 signature");
    Bytes der(len);
    if (EVP_DigestSign(ctx.get(), der.data(), &len, message.data(), message.size()) != 1)
        return failure("P-256 signature");
    // The decoder advances the pointer it is given, so it gets a copy and the buffer stays put.
    const unsigned char* p = der.data();
    Own<ECDSA_SIG> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len)));
    if (!sig) return failure("P-256 signature");
    HV_TRY(Bytes out, bn_raw32(ECDSA_SIG_get0_r(sig.get())));
    HV_TRY(Bytes s, bn_raw32(ECDSA_SIG_get0_s(sig.get())));
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

// Expects r then s, 32 bytes each, as p256_sign writes them, and re-encodes them as DER for
// OpenSSL.
bool p256_verify(const EVP_PKEY* key, ByteView message, ByteView signature) {
    if (signature.size() != 64) return false;
    Own<ECDSA_SIG> sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
    BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
    // ECDSA_SIG_set0 takes ownership of both numbers when it succeeds. On this path it has not, so
    // they are freed by hand; BN_free accepts null if only one was allocated.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return quiet_false();
    }
    // Starting from null makes OpenSSL allocate the DER buffer, which is why Freer has an overload
    // for unsigned char.
    unsigned char* der_raw = nullptr;
    int der_len = i2d_ECDSA_SIG(sig.get(), &der_raw);
    Own<unsigned char> der(der_raw);
    Own<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    // The verify call returns 0 for a mismatch and may return a negative value for other errors;
    // testing for exactly 1 treats both as a no.
    if (der_len <= 0 || !ctx ||
        EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, const_cast<EVP_PKEY*>(key)) != 1 ||
        EVP_DigestVerify(ctx.get(), der.get(), static_cast<std::size_t>(der_len), message.data(), message.size()) != 1)
        return quiet_false();
    return true;
}

bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature) {
    if (public_key.size() != 32 || signature.size() != 64) return false;
    PKey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
    Own<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    // The digest stays null because Ed25519 does its own hashing, and OpenSSL takes the whole
    // message in a single call for it.
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) != 1)
        return quiet_false();
    return true;
}

}  // namespace hvlink::crypto
