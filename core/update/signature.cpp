#include "core/update/signature.hpp"

#include "core/base/utf8.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace hvcore::update {

namespace {

struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn() { return Bn(BN_new()); }

constexpr std::uint8_t kSpkiHeader[12] = {0x30, 0x2A, 0x30, 0x05, 0x06, 0x03, 0x2B, 0x65, 0x70, 0x03, 0x21, 0x00};

// Arithmetic in the field of the curve -x^2 + y^2 = 1 + d x^2 y^2 over 2^255 - 19.
struct Field {
    std::unique_ptr<BN_CTX, CtxFree> ctx{BN_CTX_new()};
    Bn p = bn();
    Bn d = bn();

    Field() {
        BN_zero(p.get());
        BN_set_bit(p.get(), 255);
        BN_sub_word(p.get(), 19);
        // d = -121665 / 121666
        Bn num = bn(), den = bn();
        BN_set_word(num.get(), 121665);
        BN_sub(num.get(), p.get(), num.get());
        BN_set_word(den.get(), 121666);
        BN_mod_inverse(den.get(), den.get(), p.get(), ctx.get());
        BN_mod_mul(d.get(), num.get(), den.get(), p.get(), ctx.get());
    }
    Bn mul(const BIGNUM* a, const BIGNUM* b) {
        Bn r = bn();
        BN_mod_mul(r.get(), a, b, p.get(), ctx.get());
        return r;
    }
    Bn add(const BIGNUM* a, const BIGNUM* b) {
        Bn r = bn();
        BN_mod_add(r.get(), a, b, p.get(), ctx.get());
        return r;
    }
    Bn sub(const BIGNUM* a, const BIGNUM* b) {
        Bn r = bn();
        BN_mod_sub(r.get(), a, b, p.get(), ctx.get());
        return r;
    }
    Bn inv(const BIGNUM* a) {
        Bn r = bn();
        BN_mod_inverse(r.get(), a, p.get(), ctx.get());
        return r;
    }
};

struct Point {
    Bn x, y;
};

// RFC 8032 section 5.1.3, refusing a y that is not below p and a negative zero x.
Result<Point> decode_point(Field& f, ByteView enc, std::string_view what) {
    std::uint8_t le[32];
    std::memcpy(le, enc.data(), 32);
    bool sign = (le[31] >> 7) != 0;
    le[31] &= 0x7F;
    Bn y(BN_lebin2bn(le, 32, nullptr));
    if (BN_cmp(y.get(), f.p.get()) >= 0) return Error(std::string(what) + " is not a canonical point encoding");
    Bn one = bn();
    BN_one(one.get());
    Bn yy = f.mul(y.get(), y.get());
    Bn u = f.sub(yy.get(), one.get());
    Bn dyy = f.mul(f.d.get(), yy.get());
    Bn v = f.add(dyy.get(), one.get());
    Bn v_inv = f.inv(v.get());
    Bn xx = f.mul(u.get(), v_inv.get());
    Bn x = bn();
    if (BN_is_zero(xx.get())) {
        if (sign) return Error(std::string(what) + " is not a canonical point encoding");
        BN_zero(x.get());
    } else {
        if (!BN_mod_sqrt(x.get(), xx.get(), f.p.get(), f.ctx.get())) {
            ERR_clear_error();
            return Error(std::string(what) + " is not a point on the curve");
        }
        if ((BN_is_odd(x.get()) != 0) != sign) BN_sub(x.get(), f.p.get(), x.get());
    }
    return Point{std::move(x), std::move(y)};
}

// 2P by the complete twisted Edwards formulas (a = -1).
Point twice(Field& f, const Point& pt) {
    Bn xx = f.mul(pt.x.get(), pt.x.get());
    Bn yy = f.mul(pt.y.get(), pt.y.get());
    Bn xy = f.mul(pt.x.get(), pt.y.get());
    Bn dxxyy = f.mul(f.d.get(), f.mul(xx.get(), yy.get()).get());
    Bn one = bn();
    BN_one(one.get());
    Bn x3 = f.mul(f.add(xy.get(), xy.get()).get(), f.inv(f.add(one.get(), dxxyy.get()).get()).get());
    Bn y3 = f.mul(f.add(yy.get(), xx.get()).get(), f.inv(f.sub(one.get(), dxxyy.get()).get()).get());
    return Point{std::move(x3), std::move(y3)};
}

// The small-order points are exactly those that 8P sends to the neutral point (0, 1).
bool small_order(Field& f, const Point& pt) {
    Point q = twice(f, twice(f, twice(f, pt)));
    return BN_is_zero(q.x.get()) && BN_is_one(q.y.get());
}

}  // namespace

std::optional<Bytes> decode_base64(std::string_view text) {
    const std::string clean = utf8::lossy(text);
    std::string_view s = utf8::trim(clean);
    if (s.size() % 4 != 0) return std::nullopt;
    std::size_t pad = 0;
    if (!s.empty() && s.back() == '=') pad = (s.size() >= 2 && s[s.size() - 2] == '=') ? 2 : 1;
    for (std::size_t i = 0; i < s.size() - pad; ++i) {
        char c = s[i];
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (!ok) return std::nullopt;
    }
    Bytes out(s.size() / 4 * 3);
    if (!s.empty()) {
        int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
        if (n < 0) return std::nullopt;
        out.resize(static_cast<std::size_t>(n) - pad);
    }
    // Only the one canonical text of these bytes is accepted (no stray bits before the padding).
    std::string again(out.size() / 3 * 4 + 4 + 1, '\0');
    int m = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(again.data()), out.data(), static_cast<int>(out.size()));
    again.resize(static_cast<std::size_t>(m));
    if (again != s) return std::nullopt;
    return out;
}

Status check_point(ByteView enc, std::string_view what) {
    if (enc.size() != 32) return Error(std::string(what) + " is not 32 bytes");
    Field f;
    HV_TRY(Point pt, decode_point(f, enc, what));
    if (small_order(f, pt)) return Error(std::string(what) + " is a point of small order");
    return {};
}

Result<PublicKey> parse_pubkey(std::string_view text) {
    if (utf8::trim(utf8::lossy(text)).empty()) return Error("update key is empty");
    auto der = decode_base64(text);
    if (!der) return Error("update key is not base64");
    if (der->size() != 44 || !std::equal(std::begin(kSpkiHeader), std::end(kSpkiHeader), der->begin()))
        return Error("update key is not an Ed25519 public key");
    PublicKey key;
    std::copy(der->begin() + 12, der->end(), key.raw.begin());
    HV_TRY_VOID(check_point(key.raw, "update key"));
    return key;
}

bool verify_strict(const PublicKey& key, ByteView message, ByteView sig) {
    if (sig.size() != 64) return false;
    if (!check_point(key.raw, "key") || !check_point(sig.subspan(0, 32), "R")) return false;
    std::unique_ptr<EVP_PKEY, PkeyFree> pk(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.raw.data(), key.raw.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
    if (!pk || !md) return false;
    // OpenSSL checks that S is below the group order and compares the re-encoded R.
    bool ok = EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pk.get()) == 1 &&
              EVP_DigestVerify(md.get(), sig.data(), sig.size(), message.data(), message.size()) == 1;
    ERR_clear_error();
    return ok;
}

}  // namespace hvcore::update
