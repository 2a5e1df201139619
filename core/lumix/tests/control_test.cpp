/*
 * Runs connect, status, disconnect and download_new against a scripted FakeCamera and compares the
 * exact order of requests and waits with what State holds afterwards. Connecting pairs under an
 * identity kept in the "lumix" settings entry, sets the device name, asks for capabilities, lists
 * the card and returns to recording mode. The ids found on the card go into st.seen, which later
 * decides what download_new leaves alone. Tests that connect create a TempHome first, because the
 * identity is read from and written to settings.
 */
#include "core/lumix/control.hpp"
#include "core/lumix/pictures.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "core/base/storage.hpp"
#include "core/base/tests/test_support.hpp"
#include "core/lumix/tests/fake_camera.hpp"

namespace {

using namespace hvcore::lumix;
using hvcore::Json;
using hvtest::FakeCamera;
using hvtest::TempHome;

const std::string kPlay = "mode=camcmd&value=playmode";
const std::string kRec = "mode=camcmd&value=recmode";
const std::string kName = "mode=setsetting&type=device_name&value=halvane";
const std::string kCapability = "mode=getinfo&type=capability";

// The value is the stored identity on the first try and "0" for the fallback; value2 stays the
// same in both.
std::string pairing_request(const std::string& id) {
    return "mode=accctrl&type=req_acc&value=" + id + "&value2=halvane";
}

TEST(LumixConnect, PairsMarksTheCardAndReportsIt) {
    TempHome home;
    FakeCamera camera;
    camera.card = {{"p1", {}}, {"p2", {}}, {"p3", {}}};
    // FakeCamera looks up the whole query first and then the part before "&value=". Both pairing
    // requests therefore draw on this one queue: the identity gets err_param and the fallback gets
    // the ok.
    camera.replies["mode=accctrl&type=req_acc"] = {"err_param", "ok,halvane-cam,1"};
    // Keyed by the whole query, so the playmode request is not affected and gets the default
    // reply. The spaces and the line break must be gone from the log line that status shows.
    camera.replies[kRec] = {"  <result>ok</result>\n"};
    State st;
    auto reply = connect(st, camera.links(), "127.0.0.1:5000", "/shots", false);
    ASSERT_TRUE(reply.has_value()) << reply.error().text();
    EXPECT_EQ(reply.value(), (Json{{"host", "127.0.0.1:5000"}, {"items", 3}, {"ok", true}}));

    // The identity goes to the settings entry and into the first request; the fallback follows
    // at once; the listing runs in playback mode and recording mode comes back after it.
    auto id = identity();
    ASSERT_TRUE(id.has_value());
    EXPECT_TRUE(std::regex_match(id.value(), std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-a[0-9a-f]{3}-[0-9a-f]{12}")))
        << id.value();
    // Two kRec close the list: the first ends the listing, as in the listing tests, and the second
    // follows from connect. Just one of them leaves a "recmode:" line in the log checked below.
    const std::vector<std::string> want = {pairing_request(id.value()), pairing_request("0"), kName, kCapability, kPlay,
                                           "wait 1000", "browse 0", kRec, kRec};
    EXPECT_EQ(camera.timeline(), want);
    EXPECT_EQ(st.seen, (std::set<std::string>{"p1", "p2", "p3"}));

    auto s = status(st);
    EXPECT_EQ(s, (Json{{"connected", true},
                       {"folder", "/shots"},
                       {"host", "127.0.0.1:5000"},
                       {"log", {"accctrl: err_param", "accctrl: ok,halvane-cam,1", "recmode: <result>ok</result>"}},
                       {"raw", false},
                       {"streaming", false}}));

    // What was on the card at connect is not new.
    camera.card[1].res = {{"http://127.0.0.1:50001/DO1000002.JPG", "http-get:*:image/jpeg:DLNA.ORG_PN=CAM_RAW_JPG"}};
    // Drops the requests made by connect, so the loop below sees those of download_new alone. p2
    // now has a picture URL, and FakeCamera notes a fetch before it looks the URL up, so even a
    // failed attempt would show.
    camera.clear();
    auto sync = download_new(st, camera.links());
    ASSERT_TRUE(sync.has_value()) << sync.error().text();
    EXPECT_TRUE(sync.value().empty());
    for (const auto& t : camera.timeline()) EXPECT_FALSE(t.starts_with("fetch")) << t;
}

TEST(LumixConnect, IdentityIsMadeOnceAndTheEntryKeepsItsOtherKeys) {
    TempHome home;
    // The entry exists but has no uuid, so connect has to add one without overwriting "last".
    ASSERT_TRUE(hvcore::storage::write_settings("lumix", Json{{"last", "192.168.54.1"}}).has_value());
    FakeCamera camera;
    State st;
    ASSERT_TRUE(connect(st, camera.links(), "", "/shots", true).has_value());
    auto entry = hvcore::storage::read_settings("lumix").value();
    ASSERT_TRUE(entry["uuid"].is_string());
    EXPECT_EQ(entry["last"], "192.168.54.1");
    const std::string first = entry["uuid"];
    EXPECT_EQ(camera.asked().front(), pairing_request(first));

    // front() must be the pairing request of the second connect, so the first one's requests have
    // to go.
    camera.clear();
    ASSERT_TRUE(connect(st, camera.links(), "", "/shots", true).has_value());
    EXPECT_EQ(camera.asked().front(), pairing_request(first));
    EXPECT_EQ(hvcore::storage::read_settings("lumix").value()["uuid"], first);

    // An entry that is not an object becomes one; a stored text is used as it is.
    for (const Json& stored : {Json("junk"), Json{{"uuid", "kept-as-it-is"}}}) {
        // The plain string has no uuid to offer, so a new one is made and stored in an object. The
        // second entry's text does not have the form of a generated identity and is still sent
        // unchanged.
        ASSERT_TRUE(hvcore::storage::write_settings("lumix", stored).has_value());
        camera.clear();
        ASSERT_TRUE(connect(st, camera.links(), "", "/shots", true).has_value());
        auto now = hvcore::storage::read_settings("lumix").value();
        ASSERT_TRUE(now.is_object()) << stored.dump();
        EXPECT_EQ(camera.asked().front(), pairing_request(now["uuid"])) << stored.dump();
        if (stored.is_object()) EXPECT_EQ(now["uuid"], "kept-as-it-is");
    }
}

TEST(LumixConnect, FailuresAndWhatTheyLeave) {
    TempHome home;
    struct Case {
        const char* what;
        std::string host;
        std::map<std::string, std::deque<std::string>> replies;
        std::deque<long> browse;
        std::string error;  // empty: connects
        std::size_t seen;
    };
    const std::string refused_address = "카메라 주소는 내부 네트워크 주소여야 해요 (예: 192.168.54.1)";
    // In the pairing failure the expected text stops at "mode=accctrl" because the rest of the
    // query contains a generated identity. In the last case the listing's transfer fails, yet
    // connect succeeds and reports 0 items.
    const Case cases[] = {
        {"a user part sends curl elsewhere", "192.168.1.1@example.org", {}, {}, refused_address, 5},
        {"a host name", "10.example.org", {}, {}, refused_address, 5},
        {"no such port", "10.0.0.5:99999", {}, {}, refused_address, 5},
        {"pairing refused", "10.0.0.5", {{"mode=accctrl&type=req_acc", {"err_reject"}}}, {},
         "카메라가 연결을 거절했어요. 카메라 화면에서 연결을 허용한 뒤 다시 시도하세요.", 5},
        {"camera gone while pairing", "10.0.0.5", {{"mode=accctrl&type=req_acc", {"<down>"}}}, {},
         "카메라 응답 없음 (mode=accctrl", 5},
        {"recording mode refused after pairing", "10.0.0.5", {{kRec, {"<down>"}}}, {},
         "카메라 응답 없음 (mode=camcmd&value=recmode): down", 5},
        {"a failed listing marks nothing", "10.0.0.5", {}, {0}, "", 0},
    };
    for (const auto& c : cases) {
        FakeCamera camera;
        // With one picture on the card and five old ids in st.seen, the final size tells the
        // outcomes apart: 5 means untouched, 1 would mean the card was listed and marked, and 0
        // means the old ids were dropped with nothing put in their place.
        camera.card = {{"new", {}}};
        camera.replies = c.replies;
        camera.browse_statuses = c.browse;
        State st;
        st.seen = {"a", "b", "c", "d", "e"};
        auto reply = connect(st, camera.links(), c.host, "/shots", true);
        if (c.error.empty()) {
            ASSERT_TRUE(reply.has_value()) << c.what << ": " << reply.error().text();
            EXPECT_EQ(reply.value()["items"], 0) << c.what;
            EXPECT_TRUE(st.connected) << c.what;
        } else {
            ASSERT_FALSE(reply.has_value()) << c.what;
            EXPECT_TRUE(reply.error().text().starts_with(c.error)) << c.what << ": " << reply.error().text();
            EXPECT_FALSE(st.connected) << c.what;
            // An address that is refused is never asked anything, nor recorded.
            if (c.error == refused_address) {
                EXPECT_TRUE(camera.timeline().empty()) << c.what;
                EXPECT_EQ(st.host, kDefaultHost) << c.what;
            } else {
                // Once the address passes the check it is recorded, even when pairing or the mode
                // change then fails. st.connected stays false in that case.
                EXPECT_EQ(st.host, c.host) << c.what;
            }
        }
        EXPECT_EQ(st.seen.size(), c.seen) << c.what;
    }
}

TEST(LumixRemoteState, DisconnectStopsLiveViewAndTheLogKeepsFifty) {
    State st;
    st.connected = true;
    // Set by hand, as no receiver runs in this test; disconnect has to clear it.
    st.streaming->store(true);
    for (int i = 1; i <= 51; ++i) log(st, "line " + std::to_string(i));
    disconnect(st);
    auto s = status(st);
    EXPECT_EQ(s["connected"], false);
    EXPECT_EQ(s["streaming"], false);
    ASSERT_EQ(s["log"].size(), 50u);
    EXPECT_EQ(s["log"].front(), "line 2");
    EXPECT_EQ(s["log"].back(), "line 51");
    EXPECT_EQ(s["host"], "192.168.54.1");
}

}  // namespace
