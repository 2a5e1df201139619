/*
 * Tests the path from a configured updater to a verified manifest: whether the updater may run,
 * which address it asks, what the server's answers lead to, and which manifests, signatures and
 * keys are refused. Most tests are tables that compare exact error texts, so changing a message or
 * the order of the checks shows up here. Manifests are signed with the fixture's key, so a case
 * about one field still passes the signature check. The server is a loopback one, and environment
 * overrides point the code at it and at temporary files.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/base/tests/test_support.hpp"
#include "core/net/tests/loopback_http.hpp"
#include "core/update/check.hpp"
#include "core/update/manifest.hpp"
#include "core/update/signature.hpp"
#include "core/update/tries.hpp"
#include "core/update/tests/update_fixture.hpp"

namespace fs = std::filesystem;
using hvcore::update::Outcome;
using hvtest::LoopbackHttp;
using namespace hvtest::update;

namespace {

// Any 64 hex digits will do, as these tests check only the form of the hash and download no
// archive.
const std::string kSha = std::string(64, 'a');

// The valid manifest that the cases start from; each changes one thing, so a refusal can have only
// that cause.
nlohmann::ordered_json manifest_json() {
    return {{"id", "com.mirelle.halvane"}, {"build", kNewBuild}, {"version", "1.2"}, {"url", "https://127.0.0.1/u.tar.gz"},
            {"sha256", kSha},              {"size", 1000},       {"notes", "fixes"}};
}

// Dereferences the result unchecked, so the fixture's key must parse; the first case of the
// UpdateKey test shows that it does.
hvcore::update::PublicKey test_key() { return *hvcore::update::parse_pubkey(kTestPublicKey); }

// The verification's error text, or "ok".
std::string verdict(const std::string& manifest, const std::string& sig) {
    auto m = hvcore::update::verify_manifest(test_key(), manifest, sig);
    return m ? "ok" : m.error().text();
}

// Signs the very text it then verifies, which leaves the parser and the field rules as the only
// source of an error.
std::string verdict(const nlohmann::ordered_json& j) {
    std::string text = j.dump(2);
    return verdict(text, sign(text));
}

// Reads two digits per byte, so "302a" gives the bytes 0x30 and 0x2a. The input needs an even
// number of digits, and std::stoi throws where it finds none.
std::string hex_to_bytes(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The Base64 SubjectPublicKeyInfo of a raw 32-byte point encoding.
std::string spki(const std::string& raw) { return base64(hex_to_bytes("302a300506032b6570032100") + raw); }

// Lets a unique_ptr own each BIGNUM, so it is freed even when an ASSERT leaves the test early.
struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn group_order() {
    BIGNUM* l = nullptr;
    // With a null pointer passed in, BN_dec2bn allocates the number itself, and the returned Bn
    // takes it over. This is L, the order of the Ed25519 base point.
    BN_dec2bn(&l, "7237005577332262213973186563042994240857116359379907606001950938285454250989");  // 2^252 + ...
    return Bn(l);
}

// A signature whose R is the neutral point: s = H(R, A, M) * a, which plain RFC 8032
// verification accepts and which only the holder of the key can make.
std::string neutral_r_signature(const std::string& message) {
    Pkey key = test_private_key();
    unsigned char seed[32], pub[32];
    std::size_t n = 32;
    EVP_PKEY_get_raw_private_key(key.get(), seed, &n);
    // n is both input and output: it gives the buffer's size and comes back as the length written,
    // so it is set again before the second call.
    n = 32;
    EVP_PKEY_get_raw_public_key(key.get(), pub, &n);
    unsigned char h[64];
    SHA512(seed, 32, h);
    // The private scalar is the lower half of the seed's SHA-512 with fixed bits: the lowest three
    // cleared, bit 255 cleared and bit 254 set. Without this step `a` would not belong to the
    // public key and the signature would fail everywhere.
    h[0] &= 248;
    h[31] &= 127;
    h[31] |= 64;
    Bn a(BN_lebin2bn(h, 32, nullptr));
    std::string r(32, '\0');
    // A point is encoded as its y in little-endian order, so the neutral point (0, 1) is a 1
    // followed by 31 zero bytes.
    r[0] = 1;
    // The order R, public key, message is the one the verifier hashes; any other gives a different
    // k.
    std::string hashed = r + std::string(reinterpret_cast<char*>(pub), 32) + message;
    unsigned char k64[64];
    SHA512(reinterpret_cast<const unsigned char*>(hashed.data()), hashed.size(), k64);
    Bn k(BN_lebin2bn(k64, 64, nullptr));
    Bn s(BN_new());
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
    Bn l = group_order();
    // A normal signature has s = r + k * a mod L. The neutral R stands for r = 0, so s = k * a
    // satisfies the equation s * B = R + k * A.
    BN_mod_mul(s.get(), k.get(), a.get(), l.get(), ctx.get());
    unsigned char s_le[32];
    // Pads to the full 32 bytes; a small s would otherwise come out shorter and break the fixed
    // 64-byte layout.
    BN_bn2lebinpad(s.get(), s_le, 32);
    return r + std::string(reinterpret_cast<char*>(s_le), 32);
}

// The control for the strict check: verifies with OpenSSL alone, using the public half of the test
// key.
bool openssl_accepts(const std::string& message, const std::string& sig) {
    Pkey key = test_private_key();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so no digest is named. Only 1 means valid; a mismatch or an
    // error gives another value, which a plain truth test could take for success.
    return EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace

TEST(UpdateManifest, FieldsAreCheckedInOrderAfterTheSignature) {
    // Each call starts from a fresh manifest, so no change leaks into the next case.
    auto with = [](const char* key, nlohmann::ordered_json v) {
        auto j = manifest_json();
        j[key] = std::move(v);
        return j;
    };
    auto without = [](const char* key) {
        auto j = manifest_json();
        j.erase(key);
        return j;
    };
    struct Case {
        nlohmann::ordered_json j;
        std::string want;
    };
    // The size cases stand on both sides of each limit: 0 is refused, 4294967296 (2^32) passes and
    // one more is refused. A size of -1 fails earlier, while the field is read as unsigned, and so
    // gets a JSON error instead of a range error.
    for (const auto& c : std::vector<Case>{
             {manifest_json(), "ok"},
             {without("notes"), "ok"},
             {with("size", 0), "update size 0 out of range"},
             {with("size", 4294967296ull), "ok"},
             {with("size", 4294967297ull), "update size 4294967297 out of range"},
             {with("sha256", std::string(64, 'F')), "ok"},
             {with("sha256", std::string(63, 'a')), "bad sha256 in manifest"},
             {with("sha256", std::string(65, 'a')), "bad sha256 in manifest"},
             {with("sha256", std::string(63, 'a') + "g"), "bad sha256 in manifest"},
             {with("id", "com.example.other"), "manifest is for com.example.other"},
             {with("build", 0), "manifest has no build number"},
             {with("url", "http://127.0.0.1/u.tar.gz"), "update URL is not https"},
             {with("size", -1), "manifest is not valid JSON: `size` is not an unsigned integer"},
             {without("size"), "manifest is not valid JSON: missing field `size`"},
         }) {
        EXPECT_EQ(verdict(c.j), c.want) << c.j.dump();
    }
    // nlohmann would keep the second "url"; a manifest that names two is refused.
    std::string twice = R"({"id":"com.mirelle.halvane","build":5,"version":"1","url":"https://a/x","sha256":")" + kSha +
                        R"(","size":1,"url":"https://b/x"})";
    // The text is correctly signed, so the refusal comes from the parser and not from the
    // signature.
    EXPECT_EQ(verdict(twice, sign(twice)), "manifest is not valid JSON: duplicate key \"url\"");
    // Uses the compact layout where verdict() indents: the layout is free as long as the signature
    // covers those same bytes.
    auto m = hvcore::update::verify_manifest(test_key(), manifest_json().dump(), sign(manifest_json().dump()));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->build, kNewBuild);
    EXPECT_EQ(m->notes, "fixes");
}

TEST(UpdateManifest, SignatureCoversTheExactBytes) {
    std::string text = manifest_json().dump(2);
    std::string raw = sign_raw(text);
    EXPECT_EQ(verdict(text, base64(raw)), "ok");
    // White space around the Base64 is trimmed, so a signature file may end in a line break.
    EXPECT_EQ(verdict(text, "\n  " + base64(raw) + "\r\n"), "ok");
    // 63 and 65 bytes, one to each side of the required 64, are still valid Base64 and so reach
    // the length check.
    EXPECT_EQ(verdict(text, base64(raw.substr(0, 63))), "signature has the wrong length");
    EXPECT_EQ(verdict(text, base64(raw + "x")), "signature has the wrong length");
    EXPECT_EQ(verdict(text, "not base64!"), "signature is not base64");
    // The same JSON with one white-space byte changed.
    std::string spaced = text;
    // Turns the two-space indent before "id" into a space and a tab. This needs the dump(2)
    // layout: in compact text find() would fail and replace() would throw.
    spaced.replace(spaced.find("  \"id\""), 2, " \t");
    // Proves that both texts mean the same JSON, so the mismatch below can only come from the
    // bytes.
    ASSERT_TRUE(nlohmann::json::parse(spaced) == nlohmann::json::parse(text));
    EXPECT_EQ(verdict(spaced, base64(raw)), "signature does not match");
    // Another key's signature.
    EXPECT_EQ(verdict(text, sign(text + " ")), "signature does not match");
}

TEST(UpdateManifest, StrictVerificationRefusesWhatPlainVerificationLetsThrough) {
    std::string text = manifest_json().dump();
    // R is the neutral point: a valid signature for plain verification.
    std::string neutral = neutral_r_signature(text);
    // Must hold first: it shows the signature is properly built, so the refusal below is due to
    // the strict rule and not to a mistake in the helper.
    ASSERT_TRUE(openssl_accepts(text, neutral));
    EXPECT_EQ(verdict(text, base64(neutral)), "signature does not match");
    // S + L in place of S.
    std::string sig = sign_raw(text);
    // A signature is R in bytes 0 to 31 and S, little-endian, in bytes 32 to 63.
    Bn s(BN_lebin2bn(reinterpret_cast<const unsigned char*>(sig.data()) + 32, 32, nullptr));
    // L times the base point is the neutral point, so S + L satisfies the same equation as S and
    // would be a second signature for one message. The sum is below 2^254 and still fits in 32
    // bytes.
    BN_add(s.get(), s.get(), group_order().get());
    unsigned char s_le[32];
    BN_bn2lebinpad(s.get(), s_le, 32);
    EXPECT_EQ(verdict(text, base64(sig.substr(0, 32) + std::string(reinterpret_cast<char*>(s_le), 32))),
              "signature does not match");
}

TEST(UpdateKey, OnlyACanonicalPointOfLargeOrderIsAKey) {
    struct Case {
        std::string text;
        std::string want;
    };
    // One byte in front of these 31 makes a 32-byte encoding of a small y.
    std::string zeros(31, '\0');
    // With p = 2^255 - 19, p itself would be written ed ff … 7f. So ec ff … 7f is p - 1, that is y
    // = -1, and ee ff … 7f is p + 1, which reduces to 1. The latter is also of small order, yet
    // the expected error is the encoding one, so that check must come first.
    for (const auto& c : std::vector<Case>{
             {kTestPublicKey, "ok"},
             {"", "update key is empty"},
             {"MCowBQYDK2VwAyEA6K1umuGYLKBk+othcfErhVvoNuXL3g6qNLrErtzo4Qk", "update key is not base64"},
             {base64(hex_to_bytes("302a300506032b6571032100") + std::string(32, 'x')), "update key is not an Ed25519 public key"},
             {base64(std::string(40, 'x')), "update key is not an Ed25519 public key"},
             // the neutral point (0, 1), and (0, -1) of order 2
             {spki(std::string(1, '\x01') + zeros), "update key is a point of small order"},
             {spki(hex_to_bytes("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")),
              "update key is a point of small order"},
             // a point of order 8
             {spki(hex_to_bytes("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05")),
              "update key is a point of small order"},
             // y = p + 1: the neutral point written with a y that is not below p
             {spki(hex_to_bytes("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")),
              "update key is not a canonical point encoding"},
             // y = 2 is no point of the curve
             {spki(std::string(1, '\x02') + zeros), "update key is not a point on the curve"},
         }) {
        auto k = hvcore::update::parse_pubkey(c.text);
        EXPECT_EQ(k ? "ok" : k.error().text(), c.want) << c.text;
    }
}

TEST(UpdateStart, RulesInOrderNameWhyTheUpdaterStaysOff) {
    hvtest::TempDir dir;
    fs::path good = dir / "opt/halvane";
    make_install_folder(good, kOldBuild);
    fs::path other = dir / "other/halvane";
    make_install_folder(other, kOldBuild, "com.example.else");
    // An ordinary folder without the install layout, for the "not running from an install folder"
    // case.
    fs::create_directories(dir / "build/app");
    auto config = test_config();
    // Folds a decision into one string: the folder when the updater may run, otherwise the reason
    // it stays off.
    auto reason = [&](const hvcore::update::Config& c, const fs::path& exe) {
        auto d = hvcore::update::decide(c, exe);
        return d.folder ? "on: " + d.folder->string() : d.reason;
    };
    struct Env {
        const char* value;
        bool on;
    };
    // Unset, empty and "0" leave the updater on; any other value turns it off, even "false".
    for (auto e : {Env{nullptr, true}, Env{"", true}, Env{"0", true}, Env{"1", false}, Env{"yes", false}, Env{"false", false}}) {
        hvtest::ScopedEnv env("HALVANE_NO_UPDATE", e.value);
        EXPECT_EQ(reason(config, good / "halvane"), e.on ? "on: " + good.string() : "HALVANE_NO_UPDATE") << (e.value ? e.value : "unset");
    }
    // Unset for the rest of the test, so a value in the developer's own environment cannot hide
    // the later rules.
    hvtest::ScopedEnv env("HALVANE_NO_UPDATE", nullptr);
    auto no_key = config;
    no_key.key = "";
    EXPECT_EQ(reason(no_key, good / "halvane"), "no update key (update key is empty)");
    EXPECT_EQ(reason(config, dir / "build/app/halvane"), "not running from an install folder");
    EXPECT_EQ(reason(config, fs::path()), "not running from an install folder");
    EXPECT_EQ(reason(config, other / "halvane"), "bundle id Some(\"com.example.else\"), not com.mirelle.halvane");
    // Bytes that are not UTF-8 count as no id at all, so the reason says None instead of quoting
    // them.
    hvtest::put(other / "halvane.id", "\xff\xfe");
    EXPECT_EQ(reason(config, other / "halvane"), "bundle id None, not com.mirelle.halvane");
}

TEST(UpdateStart, FolderThisUserCannotChangeIsLeftAlone) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere: the not-writable rule cannot be shown as root";
    hvtest::TempDir dir;
    make_install_folder(dir / "opt/halvane", kOldBuild);
    hvtest::ScopedEnv env("HALVANE_NO_UPDATE", nullptr);
    // Locks the parent first and then the folder itself; either one alone is enough to keep the
    // updater off.
    for (const fs::path& locked : {dir / "opt", dir / "opt/halvane"}) {
        // Read and execute stay allowed, so the folder can still be entered and recognized and
        // only the missing write permission decides.
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(hvcore::update::decide(test_config(), dir / "opt/halvane/halvane").reason, "install folder not writable");
        // Gives the rights back, so the next round has a single locked folder and the temporary
        // tree can be deleted.
        fs::permissions(locked, fs::perms::owner_all);
    }
}

TEST(UpdateCheck, OverrideAddressIsHttpsOrPlainHttpToTheLoopbackNumber) {
    struct Case {
        const char* url;
        bool used;
    };
    for (auto c : {Case{"https://updates.example.com/update.json", true}, Case{"http://127.0.0.1:8080/update.json", true},
                   Case{"http://127.0.0.1/update.json", true}, Case{"http://127.0.0.1", true},
                   Case{"http://localhost:8080/update.json", false}, Case{"http://127.0.0.1.example.com/update.json", false},
                   Case{"http://127.0.0.10/update.json", false}, Case{"http://127.0.0.1:80@example.com/update.json", false},
                   Case{"http://example.com/update.json", false}, Case{"ftp://127.0.0.1/update.json", false},
                   Case{"https://user@updates.example.com/update.json", false}}) {
        hvtest::ScopedEnv env("HALVANE_UPDATE_URL", c.url);
        auto config = test_config();
        // A refused override is ignored, not reported: the configured address is used instead.
        EXPECT_EQ(hvcore::update::manifest_url(config), c.used ? std::string(c.url) : config.manifest_url) << c.url;
    }
}

TEST(UpdateCheck, OutcomesFromTheServer) {
    hvtest::TempHome home;
    std::string manifest = manifest_json().dump(2);
    // A correctly signed manifest that offers the build already running, which must count as up to
    // date.
    std::string same = [] {
        auto j = manifest_json();
        j["build"] = kOldBuild;
        return j.dump();
    }();
    // Trailing spaces keep the JSON valid and take it past 65536 bytes, so only the cut can make
    // this case fail.
    std::string big = manifest + std::string(70000, ' ');
    LoopbackHttp srv([&](const hvtest::HttpRequest& r) {
        if (r.target == "/none.json") return LoopbackHttp::response(404, "");
        if (r.target == "/nosig.json") return LoopbackHttp::response(200, manifest);
        if (r.target == "/nosig.json.sig") return LoopbackHttp::response(404, "");
        if (r.target == "/down.json") return LoopbackHttp::response(503, "later");
        // an error page that announces far more than it sends
        if (r.target == "/cut.json") return std::string("HTTP/1.1 404 X\r\nContent-Length: 100000000\r\nConnection: close\r\n\r\ngone");
        if (r.target == "/same.json") return LoopbackHttp::response(200, same);
        if (r.target == "/same.json.sig") return LoopbackHttp::response(200, sign(same));
        if (r.target == "/big.json") return LoopbackHttp::response(200, big);
        if (r.target == "/big.json.sig") return LoopbackHttp::response(200, sign(big));
        if (r.target == "/new.json") return LoopbackHttp::response(200, manifest);
        if (r.target == "/new.json.sig") return LoopbackHttp::response(200, sign(manifest));
        // A path no case expects gets a 500, so a wrongly built address shows up as a failed case.
        return LoopbackHttp::response(500, "");
    });
    auto config = test_config();
    struct Case {
        std::string path;
        Outcome outcome;
        std::string phase, detail;
    };
    // A 404 means something different for each file: a missing manifest means no update, a missing
    // signature makes the manifest bad. An available update leaves the phase at "checking", since
    // check() only reports it.
    for (const auto& c : std::vector<Case>{
             {"/none.json", Outcome::current, "ok", ""},
             {"/nosig.json", Outcome::bad, "bad", "manifest without signature"},
             {"/down.json", Outcome::offline, "offline", "HTTP 503"},
             {"/cut.json", Outcome::current, "ok", ""},
             {"/same.json", Outcome::current, "ok", ""},
             // cut at 64 KiB, so the signature over the whole text no longer matches
             {"/big.json", Outcome::bad, "bad", "signature does not match"},
             {"/new.json", Outcome::available, "checking", ""},
         }) {
        hvtest::ScopedEnv env("HALVANE_UPDATE_URL", srv.url(c.path).c_str());
        // A fresh Slot per case, so no phase or detail is left over from the one before.
        hvcore::update::Slot s(config.build);
        auto r = hvcore::update::check(s, config, false);
        EXPECT_EQ(r.outcome, c.outcome) << c.path;
        EXPECT_EQ(s.snapshot().phase, c.phase) << c.path;
        EXPECT_EQ(s.snapshot().detail, c.detail) << c.path;
        EXPECT_FALSE(s.snapshot().blocking) << c.path;
    }
    // The last request belongs to the /new.json case, which ran last.
    auto last = srv.requests().back();
    EXPECT_EQ(last.headers["cache-control"], "no-cache");
    EXPECT_EQ(last.headers["user-agent"], "HalvaneStudio/0.1.0 build 202601010000");

    // Nobody listening: offline with the client's own text; a recheck shows "recheck" first.
    int port = srv.port();
    { LoopbackHttp gone([](const hvtest::HttpRequest&) { return std::string(); }); port = gone.port(); }
    // The inner server is gone at the end of its block, which leaves a port number that was just
    // valid but now has no listener.
    hvtest::ScopedEnv env("HALVANE_UPDATE_URL", ("http://127.0.0.1:" + std::to_string(port) + "/u.json").c_str());
    hvcore::update::Slot s(config.build);
    auto r = hvcore::update::check(s, config, true);
    EXPECT_EQ(r.outcome, Outcome::offline);
    EXPECT_NE(r.text.find("127.0.0.1"), std::string::npos) << r.text;
    EXPECT_EQ(s.snapshot().seq, 2u);  // "recheck", then "offline"
}

TEST(UpdateTries, FinishedUpdateIsForgottenAtStartAnUnfinishedOneKept) {
    hvtest::TempHome home;
    hvtest::TempDir dir;
    // Nothing here creates the "tries" folder, so write_tries() has to make it.
    hvtest::ScopedEnv state("HALVANE_UPDATE_STATE", (dir / "tries/update.json").c_str());
    hvtest::ScopedEnv log("HALVANE_LOG", (dir / "log.txt").c_str());
    auto config = test_config(kNewBuild);
    // A target above the running build is still to be installed and its record is kept; a target
    // equal to or below it is done and forgotten.
    for (auto [target, kept] : {std::pair{kNewBuild + 1, true}, {kNewBuild, false}, {kOldBuild, false}}) {
        hvcore::update::write_tries({target, 2, 1000});
        hvcore::update::report_tries(config);
        EXPECT_EQ(fs::exists(dir / "tries/update.json"), kept) << target;
    }
    // The rounds share one log file, so both messages are looked for after the loop.
    std::string text = hvtest::slurp(dir / "log.txt");
    EXPECT_NE(text.find("update: still build 202612180820 after 2 tries to install 202612180821"), std::string::npos) << text;
    EXPECT_NE(text.find("update: now build 202612180820: the update to 202612180820 went in (2 tries)"), std::string::npos) << text;
    EXPECT_EQ(hvtest::slurp(dir / "tries/update.json"), "");
    // A negative time is written as it is; the exact text also fixes the key order and the compact
    // form.
    hvcore::update::write_tries({7, 3, -5});
    EXPECT_EQ(hvtest::slurp(dir / "tries/update.json"), R"({"target":7,"tries":3,"at":-5})");
    // A missing field, a count of 2^32, one more than 32 bits hold, and text that is not JSON.
    for (const char* bad : {R"({"target":7,"tries":3})", R"({"target":7,"tries":4294967296,"at":1})", "not json"}) {
        hvtest::put(dir / "tries/update.json", bad);
        auto t = hvcore::update::read_tries();
        // A sum of 0 shows that no field was kept: a record read only in part would still carry
        // the 7 or the 1.
        EXPECT_EQ(t.target + t.tries + t.at, 0u) << bad;
    }
}
