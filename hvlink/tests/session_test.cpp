// One session on loopback against the phone simulator: handshake, sealed frames, admission.
#include <gtest/gtest.h>

#include "hvlink/certificate.hpp"
#include "sim_host.hpp"

namespace hvlink::test {
namespace {

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Pairs the simulator in `phone_state` with `host` by code and Allow; answers the phone's dev.
std::string pair(Host& host, const hvtest::TempDir& phone_state, std::vector<std::string> extra = {}) {
    // The simulator lives only as long as this function, so the session is over when the caller
    // goes on. The identity stays in phone_state, and a later Sim with the same --state is the
    // same phone.
    Sim sim(host.sim_args(std::vector<std::string>{"--state", phone_state.path().string()} + extra));
    auto pair = sim.next("pair");
    EXPECT_TRUE(pair) << sim.diagnostics();
    // ASSERT macros return without a value and cannot be used in a function that answers a string.
    // An empty string tells the caller that pairing failed, and callers check for it.
    if (!pair) return "";
    // Allow comes before the code is typed here; either order admits the phone, as the tests below
    // show.
    host.allow();
    sim.command({{"type", (*pair)["code"]}});
    EXPECT_TRUE(sim.next("ready")) << sim.diagnostics();
    return sim_identity(phone_state.path())["dev"];
}

TEST(LinkSession, PairingCodeDigits) {
    // The code is the number's last six decimal digits, padded with zeros on the left: 4294967295
    // leaves 967295, and 1000000 leaves 000000.
    EXPECT_EQ(pairing_code(4294967295u), "967295");
    EXPECT_EQ(pairing_code(1234), "001234");
    EXPECT_EQ(pairing_code(0), "000000");
    EXPECT_EQ(pairing_code(999999), "999999");
    EXPECT_EQ(pairing_code(1000000), "000000");
    // A nonce is 12 bytes: four zero bytes, then the counter as eight bytes with the highest
    // first. The second value has a different digit in each byte, so a wrong byte order would
    // show.
    const auto n1 = nonce_for(1);
    EXPECT_EQ(hex(n1), "000000000000000000000001");
    EXPECT_EQ(hex(nonce_for(0x0102030405060708ull)), "000000000102030405060708");
}

TEST(LinkSession, BothSidesDeriveOneCodeAndThePhoneAloneDoesNotPair) {
    Host host;
    hvtest::TempDir phone;
    Sim sim(host.sim_args({"--state", phone.path().string()}));
    auto hello = sim.next("hello");
    auto keys = sim.next("keys");
    auto pair = sim.next("pair");
    ASSERT_TRUE(hello && keys && pair) << sim.diagnostics();
    EXPECT_EQ((*hello)["computer"]["known"], false);
    EXPECT_EQ((*hello)["computer"]["dev"], host.dev());
    EXPECT_EQ((*hello)["computer"]["kind"], "pc");
    ASSERT_TRUE(host.wait([](const Seen& s) { return !s.codes.empty(); }));
    // The computer's own code is compared with the one in the phone's "keys" event, and the line
    // below ties that to the one in "pair". Together they show that both ends derived the same
    // digits.
    EXPECT_EQ(host.seen().codes, std::vector<std::string>{(*keys)["code"].get<std::string>()});
    EXPECT_EQ((*pair)["code"], (*keys)["code"]);

    // The user types the code shown on the computer (with a blank, which does not count).
    const std::string shown = host.seen().codes[0];
    sim.command({{"type", shown.substr(0, 3) + " " + shown.substr(3)}});
    // matched counts correct codes reported to the computer. It reaches 1 here although nobody has
    // allowed the phone yet, so the checks below show that a match alone admits nobody.
    ASSERT_TRUE(host.wait([](const Seen& s) { return s.matched == 1; }));
    // Without the photographer's Allow nothing is stored and the phone hears nothing.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(host.seen().ready.empty());
    EXPECT_TRUE(host.peers().peers.empty());
    // The file itself must be absent, not merely empty: nothing is written to disk before both the
    // code and Allow are there.
    EXPECT_FALSE(std::filesystem::exists(host.state() / "peers.json"));
    EXPECT_FALSE(sim.seen("ready"));
    EXPECT_FALSE(sim.seen("message"));

    // The missing half. Only now may the phone become ready and both sides store each other.
    host.allow();
    auto ready = sim.next("ready");
    ASSERT_TRUE(ready) << sim.diagnostics();
    EXPECT_EQ((*ready)["via"], "pair");
    ASSERT_TRUE(host.wait([](const Seen& s) { return !s.ready.empty(); }));
    // The recorded flag is true when the admission made a new peer. A phone that comes back and is
    // admitted by its key records false.
    EXPECT_EQ(host.seen().ready, std::vector<bool>{true});
    const Json me = sim_identity(phone.path());
    // Read from the file and not from the host's memory, which shows that the peer was persisted
    // by the time ready was reported.
    auto stored = get_peer(load_peers(host.state() / "peers.json"), me["dev"]);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->sign, me["sign"]);
    EXPECT_EQ(stored->name, "Sim Phone");
    EXPECT_EQ(stored->kind, "mobile");
    EXPECT_NEAR(stored->paired, paired_now(), 30);
    // The phone stored the computer as its peer.
    auto computers = Json::parse(hvtest::slurp(phone.path() / "computers.json"));
    // The phone files the computer under its dev, with the signing key that later sessions rely
    // on.
    EXPECT_EQ(computers[host.dev()]["sign"], host.sign());
    host.with_session([](LinkSession& s) {
        EXPECT_TRUE(s.ready());
        EXPECT_EQ(s.mode(), "pair");
        EXPECT_FALSE(s.via_account());
        EXPECT_EQ(s.route(), "multipeer");
    });
}

TEST(LinkSession, AllowBeforeTheCodeIsTypedAlsoAdmits) {
    Host host;
    // Allow is given as soon as the code appears, before anyone typed it, which is the reverse of
    // the order in the test above.
    host.answer_at_code(true);
    hvtest::TempDir phone;
    Sim sim(host.sim_args({"--state", phone.path().string()}));
    auto pair = sim.next("pair");
    ASSERT_TRUE(pair) << sim.diagnostics();
    ASSERT_TRUE(host.wait([](const Seen& s) { return !s.codes.empty(); }));
    // Leaves time for a wrong early admission to show. Allow without the typed code must not store
    // the phone.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(host.peers().peers.empty());
    sim.command({{"type", (*pair)["code"]}});
    ASSERT_TRUE(sim.next("ready")) << sim.diagnostics();
    ASSERT_TRUE(host.wait([](const Seen& s) { return !s.ready.empty(); }));
    EXPECT_EQ(host.seen().matched, 1);
    EXPECT_EQ(host.peers().peers.size(), 1u);
}

TEST(LinkSession, DenyReachesThePhoneAsAnError) {
    for (auto route : {Host::Route::multipeer, Host::Route::lan}) {
        // Each route is tried with the code typed before the refusal and with it not typed at all,
        // because the session is in a different state in the two cases.
        for (bool typed_first : {true, false}) {
            Host host(route);
            hvtest::TempDir phone;
            Sim sim(host.sim_args({"--state", phone.path().string()}));
            auto pair = sim.next("pair");
            ASSERT_TRUE(pair) << sim.diagnostics();
            if (typed_first) {
                sim.command({{"type", (*pair)["code"]}});
                ASSERT_TRUE(host.wait([](const Seen& s) { return s.matched == 1; }));
            }
            host.deny();
            Json end = sim.finished();
            // The phone hears the full reason on both routes; only what the owner on the computer
            // hears depends on the route.
            EXPECT_EQ(end["error"], "pairing refused on this computer");
            // On TCP the pipe reports its own end from inside close(), so the owner hears "closed".
            EXPECT_EQ(host.close_reason(), route == Host::Route::lan ? "closed" : "pairing refused on this computer");
            // Even with a correct code typed first, a refusal leaves no stored peer and no ready
            // event.
            EXPECT_TRUE(host.peers().peers.empty());
            EXPECT_TRUE(host.seen().ready.empty());
        }
    }
}

TEST(LinkSession, AWrongCodeOnThePhoneEndsTheSession) {
    Host host;
    hvtest::TempDir phone;
    Sim sim(host.sim_args({"--state", phone.path().string()}));
    auto pair = sim.next("pair");
    ASSERT_TRUE(pair);
    std::string wrong = (*pair)["code"];
    // Changes the first digit and keeps it a digit: 967295 becomes 067295 and 001234 becomes
    // 101234. The result differs from the real code whatever that was.
    wrong[0] = wrong[0] == '9' ? '0' : static_cast<char>(wrong[0] + 1);
    // Allow is already given, so the wrong code is the only thing left that can stop the
    // admission.
    host.allow();
    sim.command({{"type", wrong}});
    EXPECT_EQ(host.close_reason(), "the code typed on the phone did not match");
    EXPECT_TRUE(host.peers().peers.empty());
}

TEST(LinkSession, PairingOffIsToldToThePhone) {
    Host host;
    // Set before the simulator connects, so the session meets the setting from its first message
    // on.
    host.set_allow_pairing(false);
    Sim sim(host.sim_args());
    Json end = sim.finished();
    EXPECT_EQ(end["error"], "pairing is off on this computer (turn on Phone Link)");
    EXPECT_EQ(host.close_reason(), "pairing is off on this computer (turn on Phone Link)");
    // The refusal comes before a code is reported, so the user on the computer has nothing to
    // confirm.
    EXPECT_TRUE(host.seen().codes.empty());
}

TEST(LinkSession, AKnownPhoneIsAdmittedByItsKeyAndKeepsItsPairingDate) {
    Host host;
    hvtest::TempDir phone;
    const std::string dev = pair(host, phone);
    ASSERT_FALSE(dev.empty());
    host.set_peers([&](PeerStore& s) {
        auto p = *get_peer(s, dev);
        // A value no current clock would give. If the second session stamped the peer again, the
        // last check of this test would fail.
        p.paired = 12345.5;
        put_peer(s, p);
    });
    // The same state directory means the same dev and key; only the name and kind differ from the
    // first visit.
    Sim again(host.sim_args({"--state", phone.path().string(), "--name", "Renamed", "--kind", "tablet"}));
    auto hello = again.next("hello");
    ASSERT_TRUE(hello);
    EXPECT_EQ((*hello)["computer"]["known"], true);
    auto ready = again.next("ready");
    ASSERT_TRUE(ready) << again.diagnostics();
    EXPECT_EQ((*ready)["via"], "auth");
    ASSERT_TRUE(host.wait([](const Seen& s) { return s.ready.size() == 2; }));
    // Entry 0 comes from the pairing in pair(), entry 1 from this session, which was admitted by
    // key and made no new peer.
    EXPECT_EQ(host.seen().ready[1], false);
    EXPECT_EQ(host.seen().codes.size(), 1u);  // no new code
    auto stored = get_peer(load_peers(host.state() / "peers.json"), dev);
    ASSERT_TRUE(stored);
    // Name and kind follow what the phone says now, while the pairing date is carried over from
    // the stored peer.
    EXPECT_EQ(stored->name, "Renamed");
    EXPECT_EQ(stored->kind, "tablet");
    EXPECT_EQ(stored->paired, 12345.5);
}

TEST(LinkSession, AKnownPhoneSigningWithAnotherKeyIsRefused) {
    Host host;
    hvtest::TempDir phone;
    ASSERT_FALSE(pair(host, phone).empty());
    Sim again(host.sim_args({"--state", phone.path().string(), "--hostile", "wrong-auth-key"}));
    Json end = again.finished();
    EXPECT_EQ(end["error"], "phone signature does not match");
    // The first close belongs to the session inside pair(), so this session's reason is the second
    // entry.
    ASSERT_TRUE(host.wait([](const Seen& s) { return s.closes.size() == 2; }));
    EXPECT_EQ(host.seen().closes[1], "phone signature does not match");
}

TEST(LinkSession, AStoredDevWithAnotherKeyMustPairAgain) {
    Host host;
    hvtest::TempDir phone;
    const std::string dev = pair(host, phone);
    ASSERT_FALSE(dev.empty());
    // An identity from a fresh directory supplies a signing key that differs from the phone's. The
    // temporary directory lasts until the end of this statement; only the string is kept.
    const std::string other_key = sim_identity(hvtest::TempDir().path())["sign"];
    host.set_peers([&](PeerStore& s) {
        auto p = *get_peer(s, dev);
        p.sign = other_key;
        put_peer(s, p);
    });
    Sim again(host.sim_args({"--state", phone.path().string()}));
    auto hello = again.next("hello");
    ASSERT_TRUE(hello);
    EXPECT_EQ((*hello)["computer"]["known"], true);  // the computer knows the dev, whatever the key
    // A stored key that is not the phone's leads to a new code instead of the refusal the test
    // above expects. The second entry in codes confirms that the computer asked again.
    ASSERT_TRUE(again.next("pair")) << again.diagnostics();
    EXPECT_EQ(host.seen().codes.size(), 2u);
}

TEST(LinkSession, AHelloWithoutNameOrKind) {
    Host host;
    Sim sim(host.sim_args({"--no-name", "--no-kind"}));
    ASSERT_TRUE(sim.next("pair"));
    host.with_session([](LinkSession& s) {
        EXPECT_EQ(s.peer_name(), "?");
        EXPECT_EQ(s.peer_kind(), "mobile");
        EXPECT_EQ(s.sas().size(), 6u);
    });
}

TEST(LinkSession, HostilePhones) {
    struct Case {
        std::string hostile;
        std::string reason;
        // Whether the phone must receive the reason as an error message. For the other cases the
        // simulator has to end without one.
        bool phone_told = false;
    };
    // Each row starts a new session and pins the exact reason. A message that is out of place
    // yields "unexpected " and its t, so an object without t leaves the trailing blank. An error
    // sent by the phone is reported in the phone's own words, or as "error" if it has none.
    const Case cases[] = {
        {"not-json", "bad handshake"},
        {"empty-object", "bad handshake"},
        {"v2", "bad hello"},
        {"no-commit", "bad hello"},
        {"bad-commit", "bad hello"},
        {"reveal-first", "unexpected reveal"},
        {"second-hello", "unexpected hello"},
        {"commit-mismatch", "commit mismatch"},
        {"short-eph", "bad reveal"},
        {"small-order-eph", "key agreement"},
        {"big-hello:65537", "frame too large (65537 bytes)"},
        {"replay", "bad frame"},
        {"short-frame", "bad frame"},
        {"bad-tag", "bad frame"},
        // An empty sealed frame is ignored but uses up counter 0: the next one opens with 1.
        {"empty-sealed", "the code typed on the phone did not match"},
        {"chunk-n0", "bad chunk"},
        {"error-no-text", "error"},
        {R"(say:{"t":"error","error":"phone gave up"})", "phone gave up"},
        {R"(say:{"t":"ready"})", "unexpected ready"},
        {R"(say:{"t":"pair"})", "unexpected pair"},
        {R"(say:{"x":1})", "unexpected "},
        {R"(say:{"t":"acct","cert":"a.b","sig":""})", "unexpected acct"},
        {R"(say:{"t":"acctNo"})", "unexpected acctNo"},
        {R"(say:{"t":"auth","sig":""})", "phone signature does not match", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hostile);
        Host host;
        Sim sim(host.sim_args({"--hostile", c.hostile}));
        // Waits for the computer's side to end first, so the simulator is asked for its result
        // after the session is already over.
        EXPECT_EQ(host.close_reason(), c.reason);
        Json end = sim.finished();
        if (c.phone_told) {
            EXPECT_EQ(end["error"], c.reason);
        } else {
            EXPECT_TRUE(end["error"].is_null()) << end;
        }
        EXPECT_TRUE(host.seen().ready.empty());
        // Nothing sealed reaches a phone whose handshake failed.
        if (c.hostile.find("commit") != std::string::npos || c.hostile.find("eph") != std::string::npos) {
            // The substring test picks the five rows whose names contain "commit" or "eph", which
            // are the ones that break the key exchange itself.
            EXPECT_FALSE(sim.seen("message"));
            EXPECT_FALSE(sim.seen("pair"));
        }
    }
    // The owner of a TCP session hears "closed" for any of them.
    Host lan(Host::Route::lan);
    // The same "v2" phone gives "bad hello" in the table above, so the difference in the reason
    // comes from the route alone.
    Sim sim(lan.sim_args({"--hostile", "v2"}));
    EXPECT_EQ(lan.close_reason(), "closed");
}

TEST(LinkSession, AHelloOfExactlyTheWaitingLimitIsRead) {
    Host host;
    // The counterpart of big-hello:65537 in the table: one byte less and the hello is accepted.
    Sim sim(host.sim_args({"--hostile", "big-hello:65536"}));
    EXPECT_TRUE(sim.next("pair")) << sim.diagnostics();
    // The padding travels in the name, so its length shows that the hello was taken whole and not
    // cut.
    host.with_session([](LinkSession& s) { EXPECT_GT(s.peer_name().size(), 65000u); });
}

TEST(LinkSession, AReadySessionCarriesRequestsUploadsAndCameraMessages) {
    Host host;
    host.answer_at_code(true);
    hvtest::TempDir phone;
    // early-chunk makes the phone send a chunk before it is admitted. The session must drop it and
    // still become ready.
    Sim sim(host.sim_args({"--state", phone.path().string(), "--hostile", "early-chunk"}));
    auto pair = sim.next("pair");
    ASSERT_TRUE(pair);
    sim.command({{"type", (*pair)["code"]}});
    ASSERT_TRUE(sim.next("ready")) << sim.diagnostics();
    ASSERT_TRUE(host.wait([](const Seen& s) { return !s.ready.empty(); }));
    EXPECT_TRUE(host.seen().chunks.empty()) << "a chunk before admission is dropped";

    // A request and its reply.
    sim.command({{"req", {{"op", "ping"}, {"id", 7}}}});
    ASSERT_TRUE(host.wait([](const Seen& s) { return !s.messages.empty(); }));
    // The whole object is compared, so an extra or missing field fails too. A request given
    // without arguments arrives with an empty args object.
    EXPECT_EQ(host.seen().messages[0], (Json{{"t", "req"}, {"id", 7}, {"op", "ping"}, {"args", Json::object()}}));
    host.with_session([](LinkSession& s) {
        s.send_json({{"t", "res"}, {"id", 7}, {"ok", true}, {"result", Json::object()}});
    });
    auto reply = sim.next("reply");
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["reply"]["ok"], true);

    // An upload larger than the waiting limit, in 1 MiB chunks from the offset the computer gives.
    Bytes file(1536 * 1024 + 17);
    // i * 13 alone would repeat every 256 bytes. Adding i >> 11 shifts the pattern every 2048
    // bytes, so it repeats only after 512 KiB and misplaced data is easier to notice.
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 13 + (i >> 11));
    sim.command({{"put", {{"dir", "/photos"}, {"name", "IMG_0001.HEIC"}, {"data", b64(file)}, {"id", 9}}}});
    ASSERT_TRUE(host.wait([](const Seen& s) { return s.messages.size() == 2; }));
    const Json put = host.seen().messages[1];
    EXPECT_EQ(put["op"], "put");
    EXPECT_EQ(put["args"]["size"], file.size());
    EXPECT_EQ(put["args"]["sha256"], hex(crypto::sha256(file)));
    host.with_session([](LinkSession& s) {
        // A non-zero offset stands for an upload that resumes: the phone has to skip the first
        // 1000 bytes instead of starting over.
        s.send_json({{"t", "res"}, {"id", 9}, {"ok", true}, {"result", {{"xid", 9}, {"offset", 1000}}}});
    });
    ASSERT_TRUE(host.wait([](const Seen& s) { return s.chunks.size() == 2; }));
    Bytes got;
    for (const auto& [header, data] : host.seen().chunks) {
        EXPECT_EQ(header["xid"], 9);
        // Each chunk must start where the previous one ended: 1000 for the first, then 1000 +
        // 1048576 = 1049576.
        EXPECT_EQ(header["off"], 1000 + got.size());
        got.insert(got.end(), data.begin(), data.end());
    }
    EXPECT_EQ(got, Bytes(file.begin() + 1000, file.end()));
    host.with_session([&](LinkSession& s) {
        // Repeats the hash from the phone's own put request, and the phone reports the upload as
        // done after this message.
        s.send_json({{"t", "stored"}, {"xid", 9}, {"path", "/photos/IMG_0001.HEIC"}, {"sha256", put["args"]["sha256"]}});
    });
    auto uploaded = sim.next("uploaded");
    ASSERT_TRUE(uploaded);
    EXPECT_EQ((*uploaded)["result"]["t"], "stored");

    // Camera messages: three JSON messages and a frame chunk; the computer's frame back.
    sim.command({{"camState", {{"live", true}}}});
    sim.command({{"camErr", "lens cap"}});
    sim.command({{"macCamCmd", {{"op", "live"}, {"on", true}}}});
    sim.command({{"camFrame", {{"seq", 3}, {"ms", 40}, {"at", 99}, {"data", b64(to_bytes("jpeg bytes"))}}}});
    // The counts run on from the upload: two earlier messages plus three, and two upload chunks
    // plus the camera frame. The indexes below depend on this.
    ASSERT_TRUE(host.wait([](const Seen& s) { return s.messages.size() == 5 && s.chunks.size() == 3; }));
    Seen seen = host.seen();
    EXPECT_EQ(seen.messages[2], (Json{{"t", "camState"}, {"state", {{"live", true}}}}));
    EXPECT_EQ(seen.messages[3], (Json{{"t", "camErr"}, {"msg", "lens cap"}}));
    EXPECT_EQ(seen.messages[4], (Json{{"t", "macCamCmd"}, {"op", "live"}, {"on", true}}));
    EXPECT_EQ(seen.chunks[2].first, (Json{{"t", "camFrame"}, {"seq", 3}, {"ms", 40}, {"at", 99}}));
    EXPECT_EQ(as_text(seen.chunks[2].second), "jpeg bytes");
    const Bytes frame(200000, 0x42);
    // Set by the completion callback on another thread, hence atomic. It is declared outside
    // with_session because the callback may run after that call has returned.
    std::atomic<bool> sent{false};
    host.with_session([&](LinkSession& s) { s.send_chunk({{"t", "macCamFrame"}, {"seq", 1}}, frame, [&] { sent = true; }); });
    auto chunk = sim.next("chunk");
    ASSERT_TRUE(chunk);
    EXPECT_EQ((*chunk)["header"]["t"], "macCamFrame");
    EXPECT_EQ((*chunk)["sha256"], hex(crypto::sha256(frame)));
    EXPECT_TRUE(host.wait([&](const Seen&) { return sent.load(); }, 5s));

    // Closing twice ends once.
    host.with_session([](LinkSession& s) {
        // The first reason wins. The second close must neither replace it nor report another end,
        // so exactly one entry is expected below.
        s.close("unpaired on the computer");
        s.close("again");
    });
    sim.finished();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(host.seen().closes, std::vector<std::string>{"unpaired on the computer"});
}

// ---- account certificates

Json payload(const std::string& lk, const std::string& kind, double exp_from_now = 3600, const std::string& sub = "studio") {
    // The expiry is relative to now in seconds, so a negative exp_from_now builds a certificate
    // that has already expired.
    return {{"v", 2}, {"aud", "link"}, {"sub", sub}, {"lk", lk}, {"kind", kind}, {"exp", unix_now() + exp_from_now}};
}

TEST(AccountCertificate, Rules) {
    const std::string lk = std::string(86, 'A') + "==";
    Json good = payload(lk, "pc");
    // Each variant is a copy of the good payload with a single change, so a refusal can only come
    // from that change.
    Json v1 = good, aud = good, expired = good, exp_text = good, no_sub = good, no_lk = good, no_kind = good;
    v1["v"] = 1;
    aud["aud"] = "photos";
    expired["exp"] = unix_now() - 1;
    // Far in the future if read as a number, so only its being text can make the certificate
    // invalid.
    exp_text["exp"] = "2999999999";
    no_sub.erase("sub");
    no_lk.erase("lk");
    no_kind.erase("kind");
    struct Case { const char* name; Json spec; bool valid; };
    const Case cases[] = {
        {"unpadded", {{"payload", good}}, true},
        {"padded", {{"payload", good}, {"pad", true}}, true},
        {"without kind", {{"payload", no_kind}}, true},
        {"three pieces", {{"payload", good}, {"extraPiece", true}}, false},
        {"bad signature", {{"payload", good}, {"badSignature", true}}, false},
        {"v 1", {{"payload", v1}}, false},
        {"aud", {{"payload", aud}}, false},
        {"expired", {{"payload", expired}}, false},
        {"exp as text", {{"payload", exp_text}}, false},
        {"no sub", {{"payload", no_sub}}, false},
        {"no lk", {{"payload", no_lk}}, false},
        {"not an object", {{"payloadText", "[1,2]"}}, false},
        {"not JSON", {{"payloadText", "v=2"}}, false},
    };
    // All certificates are minted in one call and matched to their cases by index, which is why
    // the sizes are asserted before the loop.
    Json specs = Json::array();
    for (const Case& c : cases) specs.push_back(c.spec);
    const auto certs = mint(specs);
    ASSERT_EQ(certs.size(), std::size(cases));
    for (std::size_t i = 0; i < certs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        auto p = cert_payload(certs[i]);
        EXPECT_EQ(p.has_value(), cases[i].valid) << certs[i];
        if (p) {
            EXPECT_EQ((*p)["lk"], lk);
        }
    }
    // Rows 0 and 1 of the table are the unpadded and the padded form. These checks show that the
    // minted texts really differ in that way, so the first two rows must keep their places.
    EXPECT_NE(certs[0].find('.'), std::string::npos);
    EXPECT_EQ(certs[0].find('='), std::string::npos);
    EXPECT_NE(certs[1].find('='), std::string::npos);
    // Without the build's account key no certificate is valid, however well it is signed.
    EXPECT_FALSE(cert_payload(certs[0], std::nullopt, unix_now()));
    EXPECT_FALSE(cert_payload(std::nullopt));
    EXPECT_FALSE(cert_payload(std::string("")));
    EXPECT_FALSE(cert_payload(std::string(".")));
}

// The account path: the computer's certificate names the computer; the phone's is minted
// by the simulator with its own key unless a case says otherwise.
TEST(AccountCertificate, AccountPath) {
    struct Case {
        const char* name;
        std::vector<std::string> phone;  // simulator options
        bool computer_cert_valid = true;
        std::string computer_kind = "pc";
        // True when the certificates alone are to admit the phone. Otherwise the session has to
        // fall back to pairing by code, unless reason is set.
        bool by_account = false;
        std::string reason;              // when the session is to end instead
    };
    // A kind missing from the phone's certificate sends it to pairing, whereas one missing from
    // the computer's does not stop the account path. Two devices of the same kind must pair by
    // code even within one account.
    const Case cases[] = {
        {"same account", {"--mint", "{}"}, true, "pc", true},
        {"phone has no certificate", {}, true, "pc", false},
        {"another account", {"--mint", R"({"sub":"other"})", "--acct-always"}, true, "pc", false},
        {"certificate of another key", {"--mint", R"({"lk":"QUFB"})", "--acct-always"}, true, "pc", false},
        {"certificate of another kind", {"--mint", R"({"kind":"tablet"})", "--acct-always"}, true, "pc", false},
        {"certificate without kind", {"--mint", R"({"kind":null})", "--acct-always"}, true, "pc", false},
        {"both of the computer's kind", {"--kind", "pc", "--mint", "{}", "--acct-always"}, true, "pc", false},
        {"computer certificate without kind", {"--mint", "{}", "--acct-always"}, true, "", true},
        {"signature over the wrong bytes", {"--mint", "{}", "--bad-acct-sig"}, true, "pc", false},
        {"expired certificate on the computer", {"--mint", "{}"}, false, "pc", false},
        {"paired while on the account path", {"--mint", "{}", "--hostile", R"(say:{"t":"paired"})"}, true, "pc", false,
         "unexpected paired"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        // The certificate carries the host's own signing key as lk, so it names this computer. An
        // offset of -5 puts its expiry five seconds in the past.
        Json p = payload(host.sign(), c.computer_kind, c.computer_cert_valid ? 3600 : -5);
        // An empty kind in the table means the field is absent, not that it holds an empty text.
        if (c.computer_kind.empty()) p.erase("kind");
        // Installed before the simulator connects, because the session needs it during the
        // handshake.
        host.set_cert(mint(Json::array({{{"payload", p}}}))[0]);
        Sim sim(host.sim_args(c.phone));
        if (!c.reason.empty()) {
            EXPECT_EQ(host.close_reason(), c.reason);
            continue;
        }
        if (c.by_account) {
            auto ready = sim.next("ready");
            ASSERT_TRUE(ready) << sim.diagnostics();
            EXPECT_EQ((*ready)["via"], "acct");
            ASSERT_TRUE(host.wait([](const Seen& s) { return !s.ready.empty(); }));
            // Admission by account counts as a new pairing and stores the phone, although no code
            // was shown and nobody pressed Allow.
            EXPECT_EQ(host.seen().ready, std::vector<bool>{true});
            EXPECT_TRUE(host.seen().codes.empty());
            EXPECT_EQ(host.peers().peers.size(), 1u);
            host.with_session([](LinkSession& s) { EXPECT_TRUE(s.via_account()); });
        } else {
            ASSERT_TRUE(sim.next("pair")) << sim.diagnostics();
            ASSERT_TRUE(host.wait([](const Seen& s) { return !s.codes.empty(); }));
            // Gives a late admission or a second code time to appear, so the checks below do not
            // pass merely because they ran early.
            std::this_thread::sleep_for(50ms);
            EXPECT_EQ(host.seen().codes.size(), 1u);
            EXPECT_TRUE(host.peers().peers.empty());
            // After the fallback the session must look like any other pairing, with no trace of
            // the failed account attempt in its mode.
            host.with_session([](LinkSession& s) {
                EXPECT_FALSE(s.via_account());
                EXPECT_EQ(s.mode(), "pair");
            });
        }
    }
}

}  // namespace
}  // namespace hvlink::test
