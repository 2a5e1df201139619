/*
 * Drives the link record and the client functions above it without a real hvlink: JSON events go
 * in through on_event, and the checks read the record, the replies built from it and the commands
 * it sent. LinkRecord gives each test a local record whose writer parses every command into a
 * list. Tests of client calls such as cam_cmd or wait_incoming work instead on the shared record
 * reached by with_link, which has no writer until a test attaches one. TearDown resets that shared
 * record so that nothing carries over to the next test.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/base/tests/test_support.hpp"
#include "core/link/client.hpp"
#include "core/link/link.hpp"

using hvcore::Json;
using namespace hvcore::link;

namespace {

// A writer that keeps every command line it is given.
struct Capture final : Writer {
    // Keeps a reference, so the list must outlive every write through this object.
    explicit Capture(std::vector<Json>& into) : lines(into) {}
    hvcore::Status write(std::string_view line) override {
        // Parsing checks the form as well: a command that isn't one complete JSON value throws and
        // fails the test.
        lines.push_back(Json::parse(line));
        return {};
    }
    std::vector<Json>& lines;
};

// A record with no service behind it and preferences of its own.
struct LinkRecord : ::testing::Test {
    hvtest::TempHome home;
    hvtest::TempDir state;
    // Declared after the directory because it needs its path. Members are destroyed in reverse, so
    // the variable's guard goes before the directory does.
    hvtest::ScopedEnv state_env{"HALVANE_LINK_STATE", state.path().c_str()};
    // No file is there, so helper() fails and nothing real can be started by a test.
    hvtest::ScopedEnv helper_env{"HALVANE_LINK", "/nonexistent/hvlink"};
    Link l;
    std::vector<Json> sent;

    void attach_capture(Link& link) {
        link.writer = std::make_unique<Capture>(sent);
        // The record has no child process, so it has to look like a login item's connection for
        // the status to report it as running.
        link.background = true;
    }
    void SetUp() override { attach_capture(l); }
    void TearDown() override {
        // Also drops a Capture attached to the shared record, which refers to this fixture's sent
        // list, before that list is destroyed.
        with_link([](Link& g) { g = Link{}; });
    }
    static void with_link(const std::function<void(Link&)>& f) { hvcore::link::testing::with_link(f); }
};

// The name is derived from the dev, so a check for "Phone a" shows which peer a value came from.
Json peer(const std::string& dev) { return Json{{"dev", dev}, {"name", "Phone " + dev}}; }

}  // namespace

TEST_F(LinkRecord, PairingCodeExpiresAsTheServiceSaysAndLeavesTheStatusOnceDue) {
    // want_from_now is an offset from the moment of the event; absolute, when set, is compared
    // instead of it.
    struct Case { Json expires; std::int64_t want_from_now; std::optional<std::uint64_t> absolute; };
    const Case cases[] = {
        {60000, 60000, std::nullopt},
        {2000000000000ull, 0, 2000000000000ull},
        {nullptr, 120000, std::nullopt},
        {"soon", 120000, std::nullopt},
        {-5, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        Json ev{{"ev", "pairCode"}, {"peer", peer("a")}, {"code", "123456"}};
        // A null case leaves the key out altogether, unlike "soon", which is present but not a
        // number. Both fall back to two minutes.
        if (!c.expires.is_null()) ev["expires"] = c.expires;
        // on_event reads the clock itself, so the exact expiry can't be known. Times taken before
        // and after it bound the result: for 60000 it must lie between before + 60000 and after +
        // 60000.
        const auto before = now_ms();
        // Planted so that the check below proves a new code clears an old failure.
        l.pair_failed = Json{{"reason", "old"}};
        on_event(l, ev);
        const auto after = now_ms();
        ASSERT_TRUE(l.pair) << ev.dump();
        const auto e = (*l.pair)["expires"].get<std::uint64_t>();
        if (c.absolute) {
            EXPECT_EQ(e, *c.absolute);
        } else {
            EXPECT_GE(e, before + c.want_from_now) << ev.dump();
            EXPECT_LE(e, after + c.want_from_now) << ev.dump();
        }
        EXPECT_FALSE(l.pair_failed);
        EXPECT_EQ((*l.pair)["code"], "123456");
    }
    // Once now passes it, the status drops it.
    on_event(l, Json{{"ev", "pairCode"}, {"peer", peer("a")}, {"code", "1"}, {"expires", 1000000000001ull}});
    // 1000000000001 is just above the 10^12 limit, so it is read as a point in time, one in 2001,
    // and not as a duration; it is long past.
    EXPECT_TRUE(snapshot(l)["pair"].is_null());
    // snapshot changes the record as well as the reply, so the expired code can't come back later.
    EXPECT_FALSE(l.pair);
}

TEST_F(LinkRecord, PairingAnswersFoldIntoTheRecord) {
    on_event(l, Json{{"ev", "pairCode"}, {"peer", peer("a")}, {"code", "1"}});
    on_event(l, Json{{"ev", "pairMatched"}, {"peer", peer("b")}});
    EXPECT_FALSE(l.pair->contains("phoneOk")) << "another phone's match";
    on_event(l, Json{{"ev", "pairMatched"}, {"peer", peer("a")}});
    EXPECT_EQ((*l.pair)["phoneOk"], true);
    on_event(l, Json{{"ev", "pairFailed"}, {"peer", peer("a")}, {"reason", "denied"}});
    // A failure removes the code even though the phone had already confirmed it.
    EXPECT_FALSE(l.pair);
    ASSERT_TRUE(l.pair_failed);
    EXPECT_EQ((*l.pair_failed)["reason"], "denied");

    // A phone already known adds nothing but still asks for the list; a new one is added online.
    l.peers = Json::array({Json{{"dev", "a"}, {"name", "A"}, {"online", false}}});
    on_event(l, Json{{"ev", "paired"}, {"peer", peer("a")}});
    // Phone "a" is matched by its dev although its name differs ("A" against "Phone a").
    EXPECT_EQ(l.peers.size(), 1u);
    on_event(l, Json{{"ev", "paired"}, {"peer", peer("b")}});
    ASSERT_EQ(l.peers.size(), 2u);
    EXPECT_EQ(l.peers[1]["online"], true);
    // One request for each of the two "paired" events, whether the phone was new or not. The
    // earlier pairing events sent nothing.
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& s : sent) EXPECT_EQ(s, (Json{{"cmd", "peers"}}));
}

TEST_F(LinkRecord, ConnectionEventsMoveOnlineRouteCameraAndProgress) {
    // The third peer has a number as its dev, to show that such an entry is passed over without an
    // exception.
    l.peers = Json::array({Json{{"dev", "a"}, {"online", false}}, Json{{"dev", "b"}, {"online", true}}, Json{{"dev", 7}}});
    on_event(l, Json{{"ev", "connected"}, {"peer", peer("a")}, {"route", "wifi"}});
    EXPECT_EQ(l.peers[0]["online"], true);
    EXPECT_EQ(l.peers[0]["route"], "wifi");
    EXPECT_EQ(l.peers[1]["online"], true);
    EXPECT_FALSE(l.peers[2].contains("online")) << "a dev that is not text never matches";

    on_event(l, Json{{"ev", "camState"}, {"peer", peer("a")}, {"state", {{"live", true}}}});
    // Set directly, as only its removal matters here and no decoding is needed.
    l.frame.jpeg = hvcore::Bytes{1, 2, 3};
    on_event(l, Json{{"ev", "progress"}, {"peer", peer("a")}, {"name", "x.jpg"}, {"done", 1}, {"size", 9}});
    on_event(l, Json{{"ev", "progress"}, {"peer", peer("b")}, {"name", "y.jpg"}, {"done", 1}, {"size", 9}});
    // Carries a route on purpose; the record must still end with none.
    on_event(l, Json{{"ev", "disconnected"}, {"peer", peer("a")}, {"route", "wifi"}});
    EXPECT_EQ(l.peers[0]["online"], false);
    EXPECT_TRUE(l.peers[0]["route"].is_null());
    EXPECT_FALSE(l.cam);
    EXPECT_FALSE(l.frame.jpeg);
    // Both phones had a transfer under way, and only that of the phone that left is removed.
    ASSERT_EQ(l.progress.size(), 1u);
    EXPECT_EQ(l.progress[0]["name"], "y.jpg");

    // The end of the service's output: everyone offline, the reason stored once.
    l.pair = Json{{"code", "1"}};
    // Taken just before the call, so the later check sees the single step that lost makes and not
    // those of the events above.
    const auto seq = l.seq;
    lost(l);
    EXPECT_FALSE(l.writer);
    EXPECT_FALSE(l.pair);
    EXPECT_TRUE(l.progress.empty());
    // Includes the peer whose dev is a number: lost marks every object in the list and doesn't
    // match by dev.
    for (const auto& p : l.peers) EXPECT_EQ(p["online"], false);
    // No error was set before, so the general text is stored.
    EXPECT_EQ(l.error, std::string(kEnded));
    EXPECT_EQ(l.seq, seq + 1);
    const auto s = snapshot(l);
    EXPECT_EQ(s["running"], false);
    EXPECT_EQ(s["error"], std::string(kEnded));
}

TEST_F(LinkRecord, ArrivalsKeepTheirLimitsAndClearMatchingProgress) {
    for (int i = 0; i < 60; ++i)
        on_event(l, Json{{"ev", "incoming"}, {"path", "/p/IMG_" + std::to_string(i) + ".JPG"}, {"peer", peer("a")}});
    // 60 arrivals against a limit of 50: numbers 0 to 9 fall off the back, leaving 59 at the front
    // and 10 at the end, while the counter still says 60.
    EXPECT_EQ(l.incoming.size(), 50u);
    EXPECT_EQ(l.files, 60u);
    EXPECT_EQ(l.incoming.front()["name"], "IMG_59.JPG");
    EXPECT_EQ(l.incoming.back()["name"], "IMG_10.JPG");

    // A finished upload clears its progress by name, or by size when the name changed on the way.
    on_event(l, Json{{"ev", "progress"}, {"peer", peer("a")}, {"name", "a.jpg"}, {"done", 1}, {"size", 10}});
    on_event(l, Json{{"ev", "progress"}, {"peer", peer("a")}, {"name", "b.jpg"}, {"done", 1}, {"size", 20}});
    on_event(l, Json{{"ev", "progress"}, {"peer", peer("z")}, {"name", "a.jpg"}, {"done", 1}, {"size", 10}});
    on_event(l, Json{{"ev", "progress"}, {"peer", peer("a")}, {"name", "a.jpg"}, {"done", 5}, {"size", 10}});
    // Four events but three entries: a.jpg and b.jpg of phone "a" and a.jpg of phone "z". The same
    // name from two phones makes two entries.
    EXPECT_EQ(l.progress.size(), 3u) << "a refresh replaces its entry";
    // Size 99 fits no entry, so only the name can clear a.jpg. The next event is the reverse case:
    // "b 1.jpg" fits no name, but size 20 clears b.jpg.
    on_event(l, Json{{"ev", "incoming"}, {"path", "/p/a.jpg"}, {"peer", peer("a")}, {"size", 99}});
    on_event(l, Json{{"ev", "incoming"}, {"path", "/p/b 1.jpg"}, {"peer", peer("a")}, {"size", 20}});
    // What is left has the same name and size as a cleared entry but belongs to another phone.
    ASSERT_EQ(l.progress.size(), 1u);
    EXPECT_EQ(l.progress[0]["peer"]["dev"], "z");

    // done == size ends an entry without adding one; one not refreshed for 30 s goes.
    on_event(l, Json{{"ev", "progress"}, {"peer", peer("z")}, {"name", "a.jpg"}, {"done", 10}, {"size", 10}});
    EXPECT_TRUE(l.progress.empty());
    on_event(l, Json{{"ev", "progress"}, {"peer", peer("z")}, {"name", "c.jpg"}, {"done", 0}, {"size", 10}});
    // Backdated instead of waiting. Snapshot reads the clock later, so the age is at least 30000
    // and the entry goes.
    l.progress[0]["at"] = now_ms() - 30000;
    EXPECT_TRUE(snapshot(l)["progress"].empty());

    // A phone's settings file names its photo.
    on_event(l, Json{{"ev", "settings"}, {"path", "/shoot/.halvane/IMG_1.CR3.json"}});
    on_event(l, Json{{"ev", "settings"}, {"path", "x.json"}});
    // "x.json" has no folder above it, so it adds neither an entry nor a count.
    ASSERT_EQ(l.edited.size(), 1u);
    EXPECT_EQ(l.edited.front(), "/shoot/IMG_1.CR3");
    EXPECT_EQ(l.edits, 1u);
    const auto a = arrivals(l);
    // 60 photos, the two that cleared progress and one edit make 63.
    EXPECT_EQ(a["events"], 63);
    EXPECT_EQ(a["edited"][0], "/shoot/IMG_1.CR3");

    for (int i = 0; i < 12; ++i) on_event(l, Json{{"ev", "sessionCreated"}, {"path", "/s/" + std::to_string(i)}});
    EXPECT_EQ(l.sessions.size(), 10u);
    // Twelve sessions against a limit of ten drop "/s/0" and "/s/1". This list is oldest first, so
    // "/s/2" is at the front.
    EXPECT_EQ(l.sessions.front()["path"], "/s/2");
}

TEST_F(LinkRecord, CameraFramesAreNotChangesAndTheReplyCarriesOnlyNewerOnes) {
    const auto seq = l.seq;
    // The number needs more than 32 bits, to show what the header cuts off, and the time is
    // written as a floating-point value, which must be accepted.
    on_event(l, Json{{"ev", "camFrame"}, {"jpeg", "/9j/AA=="}, {"seq", 0x100000002ull}, {"at", 1700000000123.0}});
    EXPECT_EQ(l.seq, seq);
    on_event(l, Json{{"ev", "camFrame"}, {"jpeg", "/9j/AB=="}, {"seq", 9}});  // not canonical: ignored
    on_event(l, Json{{"ev", "camFrame"}, {"jpeg", "not base64!"}, {"seq", 9}});
    // Neither refused frame moved the status counter: the step back happens whether or not the
    // picture was taken.
    EXPECT_EQ(l.seq, seq);
    ASSERT_TRUE(l.frame.jpeg);

    const auto full = frame_reply(l, 0);
    // Twelve header bytes and the four that the text decodes to. These also show that the refused
    // frames didn't replace the first one.
    ASSERT_EQ(full.size(), 12u + 4u);
    EXPECT_EQ(full[0], 2);  // the low 32 bits of the sequence number
    EXPECT_EQ(full[1] | full[2] | full[3], 0);
    std::uint64_t at = 0;
    // Rebuilds the time lowest byte first, the reverse of how frame_reply writes it.
    for (int i = 0; i < 8; ++i) at |= std::uint64_t(full[4 + i]) << (8 * i);
    EXPECT_EQ(at, 1700000000123ull);
    EXPECT_EQ(full[12], 0xFF);
    // The cursor is the full number, not the 2 seen in the header. An equal number is not newer,
    // so only the header comes back.
    EXPECT_EQ(frame_reply(l, 0x100000002ull).size(), 12u) << "the page has this frame";
    l.frame.jpeg.reset();
    // The record still holds the old number and time, yet without a picture none of it shows in
    // the header.
    EXPECT_EQ(frame_reply(l, 0), hvcore::Bytes(12, 0));
}

TEST_F(LinkRecord, OtherEventsGoToTheLinkLogAndLogEventsToBoth) {
    on_event(l, Json{{"ev", "busy"}, {"msg", "x"}});
    on_event(l, Json{{"ev", "who"}, {"exe", "/a"}});
    // With no "ev" the name is empty, so the line starts with the colon.
    on_event(l, Json{{"nothing", 1}});
    on_event(l, Json{{"ev", "log"}, {"msg", "listening"}});
    ASSERT_EQ(l.log.size(), 4u);
    EXPECT_EQ(l.log[0], R"(busy: {"ev":"busy","msg":"x"})");
    EXPECT_EQ(l.log[1], R"(who: {"ev":"who","exe":"/a"})");
    EXPECT_EQ(l.log[2], R"(: {"nothing":1})");
    // A log event is stored as its bare message, without the name and JSON that the others get.
    EXPECT_EQ(l.log[3], "listening");
    for (int i = 0; i < 50; ++i) push_log(l, std::to_string(i));
    EXPECT_EQ(l.log.size(), kLog);
    // 4 + 50 lines against a limit of 40 leave the last 40, which are "10" to "49".
    EXPECT_EQ(l.log.front(), "10");
}

TEST_F(LinkRecord, ReadyKeepsTheServiceAndSendsWhatThePreferencesSay) {
    on_event(l, Json{{"ev", "ready"}, {"sign", "k"}});
    EXPECT_EQ((*l.me)["sign"], "k");
    // The fresh state directory holds no preferences, so config_cmd gives none and nothing is
    // written.
    EXPECT_TRUE(sent.empty()) << "nothing to configure";

    struct Case { Json prefs; std::optional<Json> want; };
    // Covers what counts as set: an empty name or folder doesn't, nor does a certificate that
    // isn't text, but an empty certificate does. "enabled" is a preference the service isn't sent.
    const Case cases[] = {
        {Json::object(), std::nullopt},
        {{{"name", ""}, {"defaultSessionDir", ""}, {"cert", 3}}, std::nullopt},
        {{{"name", "Studio"}}, Json{{"cmd", "config"}, {"name", "Studio"}}},
        {{{"cert", ""}, {"enabled", true}}, Json{{"cmd", "config"}, {"cert", ""}}},
        {{{"defaultSessionDir", "/s"}, {"name", "N"}, {"cert", "c.d"}},
         Json{{"cmd", "config"}, {"defaultSessionDir", "/s"}, {"name", "N"}, {"cert", "c.d"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(config_cmd(c.prefs), c.want) << c.prefs.dump();

    ASSERT_TRUE(save_prefs(Json{{"name", "Studio"}}));
    on_event(l, Json{{"ev", "ready"}});
    // One command in all, from the second "ready"; the preferences are read again at each such
    // event, not remembered from the first.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Json{{"cmd", "config"}, {"name", "Studio"}}));
    const auto s = snapshot(l);
    EXPECT_EQ(s["name"], "Studio");
    EXPECT_TRUE(s["defaultSessionDir"].is_null());
    // Available and running are independent: no helper can be found on disk, yet a writer is
    // attached.
    EXPECT_EQ(s["available"], false);
    EXPECT_EQ(s["running"], true);
    EXPECT_EQ(s["background"], true);
}

TEST_F(LinkRecord, ConfigTrimsTheNameBeforeItFailsToReachAService) {
    // No hvlink can be found: the preferences are saved first, then the start fails.
    auto r = config(std::string(" /shoots "), std::string("  My Mac  "));
    // This call uses the shared record, which has no writer, and not the fixture's own, so it has
    // to try to start the helper.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), kNotFound);
    const auto p = prefs();
    EXPECT_EQ(p["name"], "My Mac");
    // Only the name is trimmed; the folder is stored exactly as given, spaces included.
    EXPECT_EQ(p["defaultSessionDir"], " /shoots ");
    // Within 5 s the same error comes back without another try.
    auto again = status(true);
    EXPECT_EQ(again["error"], kNotFound);
    EXPECT_EQ(again["available"], false);
    EXPECT_EQ(again["running"], false);
}

TEST_F(LinkRecord, PhoneCameraCommandsNeedACameraAndLiveOffDropsTheFrame) {
    // The shared record is still empty here, so the command is refused before anything is sent.
    auto none = cam_cmd(Json{{"op", "shoot"}});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), kNoCamera);
    EXPECT_TRUE(cam_state().is_null());

    // From here the shared record writes into the same sent list as the fixture's own, which is
    // what the counts below rely on.
    with_link([&](Link& g) {
        attach_capture(g);
        on_event(g, Json{{"ev", "camState"}, {"peer", peer("a")}, {"state", {{"zoom", 1}}}});
        on_event(g, Json{{"ev", "camFrame"}, {"jpeg", "/9j/AA=="}, {"seq", 3}});
        on_event(g, Json{{"ev", "camErr"}, {"msg", "lens"}});
    });
    auto c = cam_state();
    // The host comes from the name in the event's peer.
    EXPECT_EQ(c["host"], "Phone a");
    EXPECT_EQ(c["err"]["msg"], "lens");
    EXPECT_TRUE(cam_state()["err"].is_null()) << "an error is handed out once";

    // The caller's "dev" must not decide which phone is addressed; the line checked below carries
    // "a", the phone whose camera is on.
    ASSERT_TRUE(cam_cmd(Json{{"op", "zoom"}, {"to", 2}, {"dev", "forged"}}));
    // The full 12 + 4 bytes, so the picture is known to be there before live view is switched off.
    EXPECT_EQ(cam_frame(0)->size(), 16u);
    ASSERT_TRUE(cam_cmd(Json{{"op", "live"}, {"on", false}}));
    // Turning live view off drops the stored frame, so a page asking again gets a header of zeros
    // and not the last picture.
    EXPECT_EQ(*cam_frame(0), hvcore::Bytes(12, 0));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (Json{{"cmd", "cam"}, {"dev", "a"}, {"op", "zoom"}, {"to", 2}}));

    // The computer's camera: frames go only while a phone wants them.
    EXPECT_EQ(*mac_cam_frame(Json{{"seq", 1}, {"jpeg", "x"}}), (Json{{"live", false}}));
    with_link([](Link& g) { on_event(g, Json{{"ev", "macCamLive"}, {"on", true}}); });
    EXPECT_EQ(*mac_cam_frame(Json{{"seq", 1}, {"jpeg", "x"}}), (Json{{"live", true}}));
    // Still only the third command: the frame offered while no phone wanted it was answered but
    // not sent.
    ASSERT_EQ(sent.size(), 3u);
    // The caller gave no "ms", and the command carries it as null instead of leaving it out.
    EXPECT_EQ(sent[2], (Json{{"cmd", "macCamFrame"}, {"seq", 1}, {"ms", nullptr}, {"jpeg", "x"}}));
    with_link([](Link& g) {
        for (int i = 0; i < 55; ++i) on_event(g, Json{{"ev", "macCamCmd"}, {"n", i}});
    });
    auto cmds = mac_cam_cmds();
    EXPECT_EQ(cmds["cmds"].size(), kMacCamCmds);
    // 55 commands against a limit of 50 drop numbers 0 to 4.
    EXPECT_EQ(cmds["cmds"][0]["n"], 5);
    // Reading hands the commands over and empties the list, so no command is carried out twice.
    EXPECT_TRUE(mac_cam_cmds()["cmds"].empty());
}

TEST_F(LinkRecord, TheLongPollAnswersAtOnceWithoutACursorAndWakesOnAnArrival) {
    const auto start = std::chrono::steady_clock::now();
    // A cursor above the largest signed 64-bit value stands for none. Both calls allow a wait of
    // 25 and must still return with the empty record, together in under a second.
    EXPECT_EQ(wait_incoming(UINT64_MAX, 25)["events"], 0);
    EXPECT_EQ(wait_incoming(std::uint64_t(INT64_MAX) + 1, 25)["events"], 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

    // Two waiters start from cursor 0, one blocking a thread and one leaving a callback, so that a
    // single arrival has to wake both.
    auto waiting = std::async(std::launch::async, [] { return wait_incoming(0, 25); });
    std::promise<Json> parked;
    wait_incoming_async(0, 25, [&](Json j) { parked.set_value(std::move(j)); });
    // Nothing has arrived yet, so the blocking call must still be waiting after 200 ms.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    with_link([](Link& g) { on_event(g, Json{{"ev", "incoming"}, {"path", "/p/a.jpg"}}); });
    // Folding the event in through with_link only changes the record; this call is what tells the
    // waiters to look at it.
    hvcore::link::testing::notify_arrivals();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const auto got = waiting.get();
    EXPECT_EQ(got["files"], 1);
    EXPECT_EQ(got["incoming"][0]["name"], "a.jpg");
    // The callback may already have run by now; a promise keeps its value until the future is
    // taken.
    auto f = parked.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(f.get()["files"], 1);
}

TEST(LinkJoin, TheLoginItemIsTakenOverOnlyFromAnInstalledProgram) {
    struct Case { std::optional<std::string> who; std::string own; Join want; };
    // The first field is what the login item answered, the second is the program asking. An empty
    // answer is treated like any other path that differs. "/usrlocal" shows that the slash is part
    // of the prefix, so a similar folder name doesn't count as installed.
    const Case cases[] = {
        {"/usr/lib/halvane/hvlink", "/usr/lib/halvane/hvlink", Join::attach},
        {"/home/u/old/hvlink", "/usr/lib/halvane/hvlink", Join::take_over},
        {std::nullopt, "/opt/halvane/lib/halvane/hvlink", Join::take_over},
        {"", "/opt/halvane/hvlink", Join::take_over},
        {"/usr/lib/halvane/hvlink", "/home/u/build/app/hvlink", Join::attach},
        {std::nullopt, "/home/u/build/app/hvlink", Join::attach},
        {"/x", "", Join::attach},
        {"/x", "/usrlocal/hvlink", Join::attach},
    };
    for (const auto& c : cases) EXPECT_EQ(join_choice(c.who, c.own), c.want) << c.who.value_or("(none)") << " / " << c.own;
}

TEST(LinkNames, FileNameAndPeerDev) {
    EXPECT_EQ(file_name("/a/b/IMG_1.JPG"), "IMG_1.JPG");
    EXPECT_EQ(file_name("IMG_1.JPG"), "IMG_1.JPG");
    EXPECT_EQ(file_name("/a/b/"), "b");
    EXPECT_EQ(file_name("/a/b/."), "b");
    // ".." is no usable name, so the whole path comes back, as it does for "/" and for empty text.
    EXPECT_EQ(file_name("/a/.."), "/a/..");
    EXPECT_EQ(file_name("/"), "/");
    EXPECT_EQ(file_name(""), "");
    EXPECT_EQ(peer_dev(Json{{"peer", {{"dev", "d"}}}}), "d");
    EXPECT_EQ(peer_dev(Json{{"peer", {{"dev", 1}}}}), std::nullopt);
    // A peer given as plain text, or an event that is an array, yields none without throwing.
    EXPECT_EQ(peer_dev(Json{{"peer", "d"}}), std::nullopt);
    EXPECT_EQ(peer_dev(Json::array()), std::nullopt);
}

TEST_F(LinkRecord, CertificateIsStoredAndItsPayloadShown) {
    // {"lk":"K1","exp":1900000000} as Base64url without padding, then a signature part.
    const std::string cert = "eyJsayI6IksxIiwiZXhwIjoxOTAwMDAwMDAwfQ.c2ln";
    // Only "me" is set. The key reported below is its "sign" value, and with no writer there is
    // nobody to send the certificate to.
    with_link([](Link& g) { g.me = Json{{"ev", "ready"}, {"sign", "pub"}}; });
    auto r = hvcore::link::cert(cert);
    ASSERT_TRUE(r) << r.error().text();
    // The last two values are read from the certificate's first part; the signature part isn't
    // needed to show them.
    EXPECT_EQ(*r, (Json{{"key", "pub"}, {"cert", cert}, {"certKey", "K1"}, {"exp", 1900000000}}));
    EXPECT_EQ(prefs()["cert"], cert);
    EXPECT_TRUE(sent.empty()) << "no service attached: nothing sent";

    struct Case { std::string cert; Json key; };
    // Text that can't be read is still stored and returned as given; only the key shown is null.
    // The empty case comes last because the final check expects it to be what is stored.
    const Case cases[] = {
        {"not base64!", nullptr},
        {"eyJsayI6IksxIn0=.x", "K1"},  // trailing padding is dropped
        {"W10", nullptr},               // JSON, but not an object
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto got = hvcore::link::cert(c.cert);
        ASSERT_TRUE(got);
        EXPECT_EQ((*got)["certKey"], c.key) << c.cert;
        EXPECT_EQ((*got)["cert"], c.cert);
    }
    // Without an argument it only reports what is stored.
    EXPECT_EQ((*hvcore::link::cert(std::nullopt))["cert"], "");
}
