// The primitives against their RFC vectors, through the same calls the session makes.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include "hvlink/crypto.hpp"
#include "hvlink/encoding.hpp"

namespace hvlink {
namespace {

// Turns each pair of digits into one byte: "0aff" gives 0x0a, 0xff. A last odd digit is ignored,
// and a pair that does not start like a number makes std::stoi throw, which fails the test.
Bytes unhex(std::string_view h) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    return out;
}

TEST(Crypto, X25519Rfc7748) {
    // Section 5.2: one scalar multiplication each (the second u has its top bit set, which must be masked).
    struct Case { const char *scalar, *u, *out; };
    for (const Case& c : {Case{"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
                               "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
                               "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
                          Case{"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
                               "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
                               "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"}}) {
        // The scalars go in exactly as published; the clamping of their fixed bits belongs to the
        // X25519 operation and is not done by the test.
        auto k = crypto::x25519_private_key(unhex(c.scalar));
        auto u = crypto::x25519_public_key(unhex(c.u));
        // Stops here if a key was refused, because the next line dereferences both results.
        ASSERT_TRUE(k && u);
        auto shared = crypto::x25519_derive(k->get(), u->get());
        ASSERT_TRUE(shared) << shared.error().text();
        EXPECT_EQ(hex(*shared), c.out);
    }
    // Section 6.1: both sides of one agreement.
    auto alice = crypto::x25519_private_key(unhex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb"));
    auto bob = crypto::x25519_private_key(unhex("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6"));
    ASSERT_TRUE(alice && bob);
    auto alice_pub = crypto::x25519_public_raw(alice->get());
    auto bob_pub = crypto::x25519_public_raw(bob->get());
    ASSERT_TRUE(alice_pub && bob_pub);
    // The public halves are checked before the agreement, so a failure shows whether key import or
    // derivation is at fault.
    EXPECT_EQ(hex(*alice_pub), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(hex(*bob_pub), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    // Each side combines its own private key with the other's public one. The temporary public key
    // lives until the end of the full expression, so the raw pointer from get() stays valid during
    // the call.
    auto ab = crypto::x25519_derive(alice->get(), crypto::x25519_public_key(*bob_pub)->get());
    auto ba = crypto::x25519_derive(bob->get(), crypto::x25519_public_key(*alice_pub)->get());
    ASSERT_TRUE(ab && ba);
    EXPECT_EQ(hex(*ab), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    // Equality of the two sides is the property the session needs; the line above also ties the
    // value to the vector.
    EXPECT_EQ(*ab, *ba);
}

// Bad keys are refused at two different points: a wrong length on import, a small-order point only
// on derivation. Callers therefore have to check both results.
TEST(Crypto, X25519RefusesWrongLengthAndSmallOrderKeys) {
    // The lengths 31 and 33 enclose 32, the one size an X25519 public key has.
    EXPECT_FALSE(crypto::x25519_public_key(Bytes(31, 9)));
    EXPECT_FALSE(crypto::x25519_public_key(Bytes(33, 9)));
    auto mine = crypto::x25519_generate();
    ASSERT_TRUE(mine);
    // The point of order 1 (u = 0) gives an all-zero secret, which OpenSSL refuses.
    auto zero = crypto::x25519_public_key(Bytes(32, 0));
    // The import itself succeeds: the 32 bytes are well formed, and the trouble shows only once a
    // secret is computed.
    ASSERT_TRUE(zero);
    EXPECT_FALSE(crypto::x25519_derive(mine->get(), zero->get()));
}

// The arguments are key material, salt, info and output length, in that order. SHA-256 yields 32
// bytes a round, so 42 bytes need two rounds, with 10 bytes kept from the second; this covers both
// the chaining and the cut.
TEST(Crypto, HkdfRfc5869A1) {
    auto okm = crypto::hkdf_sha256(Bytes(22, 0x0b), unhex("000102030405060708090a0b0c"),
                                   unhex("f0f1f2f3f4f5f6f7f8f9"), 42);
    ASSERT_TRUE(okm);
    EXPECT_EQ(hex(*okm), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(Crypto, ChaChaPolyRfc8439Section282) {
    const Bytes key = unhex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    const Bytes nonce = unhex("070000004041424344454647");
    const Bytes aad = unhex("50515253c0c1c2c3c4c5c6c7");
    const std::string text = "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be it.";
    auto sealed = crypto::seal(key, nonce, view(text), aad);
    ASSERT_TRUE(sealed);
    // The tag follows the ciphertext in one buffer: 114 bytes of text give 114 bytes of ciphertext
    // plus 16 of tag, 130 in all. The last piece of the literal is the tag.
    EXPECT_EQ(hex(*sealed),
              "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b"
              "1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
              "3ff4def08e4b7a9de576d26586cec64b6116"
              "1ae10b594f09e26a7e902ecbd0600691");
    auto opened = crypto::open(key, nonce, *sealed, aad);
    ASSERT_TRUE(opened);
    EXPECT_EQ(as_text(*opened), text);
    // The last byte belongs to the tag, so the ciphertext is untouched here and the refusal comes
    // from the tag comparison alone.
    Bytes tampered = *sealed;
    tampered.back() ^= 1;
    EXPECT_FALSE(crypto::open(key, nonce, tampered, aad));
    EXPECT_FALSE(crypto::open(key, nonce, *sealed));  // the associated data is part of the tag

    // What the link sends for an empty plaintext: the 16-byte tag alone, which opens to nothing.
    auto empty = crypto::seal(key, nonce, {});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 16u);
    // Success with no bytes has to stay distinct from failure, hence the check of the result
    // before the check for emptiness.
    auto back = crypto::open(key, nonce, *empty);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->empty());
}

// Every vector is verified once as it stands and then refused with a changed signature, a longer
// message and a shortened signature, so a verifier that accepts everything cannot pass.
TEST(Crypto, Ed25519Rfc8032Tests1To3) {
    struct Case { const char *pub, *msg, *sig; };
    for (const Case& c : {
             Case{"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
                  "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
             Case{"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
                  "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
             Case{"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
                  "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"}}) {
        const Bytes pub = unhex(c.pub), msg = unhex(c.msg), sig = unhex(c.sig);
        EXPECT_TRUE(crypto::ed25519_verify(pub, msg, sig)) << c.pub;
        Bytes bad = sig;
        // Flips a single bit in the first half of the 64-byte signature.
        bad[5] ^= 0x40;
        EXPECT_FALSE(crypto::ed25519_verify(pub, msg, bad));
        Bytes other = msg;
        // The added byte is zero, so a verifier that ignored trailing zeros or the message length
        // would be caught.
        other.push_back(0);
        EXPECT_FALSE(crypto::ed25519_verify(pub, other, sig));
        // One byte short of 64: the length has to be refused, not padded.
        EXPECT_FALSE(crypto::ed25519_verify(pub, msg, ByteView(sig).first(63)));
    }
}

// Signatures here are raw: r and s as 32 big-endian bytes each, 64 in all, without the DER
// wrapping that OpenSSL uses for ECDSA.
TEST(Crypto, P256Rfc6979A25AsRawSignatures) {
    auto key = crypto::p256_private_key(unhex("c9a293c34be6be57c3a75dc1d94913f4a5d50efee38e74ddc832cdeb8799b990"));
    ASSERT_TRUE(key) << key.error().text();
    auto pub_raw = crypto::p256_public_raw(key->get());
    ASSERT_TRUE(pub_raw);
    // The public point computed from the imported scalar.
    EXPECT_EQ(hex(*pub_raw),
              "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
              "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299");
    // Verification uses a key imported from the raw point rather than the private key, so it takes
    // the path of a key received from outside.
    auto pub = crypto::p256_public_key(*pub_raw);
    ASSERT_TRUE(pub);
    const Bytes sample = unhex("efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
                               "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8");
    const Bytes test = unhex("f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367"
                             "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083");
    EXPECT_TRUE(crypto::p256_verify(pub->get(), view("sample"), sample));
    EXPECT_TRUE(crypto::p256_verify(pub->get(), view("test"), test));  // s < 2^248: leading zero kept
    // A valid signature over another message, so only the binding to the message can refuse it.
    EXPECT_FALSE(crypto::p256_verify(pub->get(), view("test"), sample));
    EXPECT_FALSE(crypto::p256_verify(pub->get(), view("sample"), ByteView(sample).first(63)));
    // ECDSA requires r and s to be at least 1, so a signature of zeros is out of range.
    EXPECT_FALSE(crypto::p256_verify(pub->get(), view("sample"), Bytes(64, 0)));

    // ECDSA signing may draw a random nonce, so the new signature is not compared with the vector;
    // its size and its verification are what can be relied on.
    auto ours = crypto::p256_sign(key->get(), view("sample"));
    ASSERT_TRUE(ours);
    EXPECT_EQ(ours->size(), 64u);
    EXPECT_TRUE(crypto::p256_verify(pub->get(), view("sample"), *ours));

    // Export must return the same 32 bytes that were imported, since a stored key is read back in
    // this form.
    auto raw = crypto::p256_private_raw(key->get());
    ASSERT_TRUE(raw);
    EXPECT_EQ(hex(*raw), "c9a293c34be6be57c3a75dc1d94913f4a5d50efee38e74ddc832cdeb8799b990");
}

TEST(Crypto, P256RefusesBadKeys) {
    EXPECT_FALSE(crypto::p256_private_key(Bytes(32, 0)));     // zero
    EXPECT_FALSE(crypto::p256_private_key(Bytes(32, 0xff)));  // not below the group order
    // The value would be in range, but a short key is refused instead of being padded to 32 bytes.
    EXPECT_FALSE(crypto::p256_private_key(Bytes(31, 1)));
    auto key = crypto::p256_generate_compact();
    ASSERT_TRUE(key);
    Bytes pub = *crypto::p256_public_raw(key->get());
    EXPECT_TRUE(crypto::p256_public_key(pub));
    pub[63] ^= 1;  // no longer on the curve
    EXPECT_FALSE(crypto::p256_public_key(pub));
    // The point (0, 0) does not satisfy the curve equation, because the constant term of P-256 is
    // not zero.
    EXPECT_FALSE(crypto::p256_public_key(Bytes(64, 0)));
    EXPECT_FALSE(crypto::p256_public_key(ByteView(pub).first(63)));
}

// Two points share each x, one with y and one with p - y. The test checks that generated keys hold
// the smaller of the two, so that x alone is enough to restore the point.
TEST(Crypto, CompactKeysTakeTheSmallerY) {
    std::unique_ptr<BIGNUM, decltype(&BN_free)> p(BN_new(), BN_free), y(BN_new(), BN_free), neg(BN_new(), BN_free);
    std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> g(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1), EC_GROUP_free);
    // Only the field prime p is wanted; the null arguments skip the curve's coefficients and the
    // scratch context.
    ASSERT_EQ(EC_GROUP_get_curve(g.get(), p.get(), nullptr, nullptr, nullptr), 1);
    // A generator without the rule would get the smaller y about half the time, so one key proves
    // little; 24 in a row would pass by chance about once in 17 million runs.
    for (int i = 0; i < 24; ++i) {
        auto key = crypto::p256_generate_compact();
        ASSERT_TRUE(key);
        Bytes pub = *crypto::p256_public_raw(key->get());
        // The raw public key is x then y, 32 bytes each, so y starts at offset 32.
        BN_bin2bn(pub.data() + 32, 32, y.get());
        // With a small prime such as 23, y = 5 gives 18 and passes, while y = 18 gives 5 and
        // fails. An odd p rules out a tie.
        BN_sub(neg.get(), p.get(), y.get());
        EXPECT_LT(BN_cmp(y.get(), neg.get()), 0);
    }
}

}  // namespace
}  // namespace hvlink
