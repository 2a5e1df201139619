/*
 * Runs download_new and capture against a fake camera and a temporary folder. A test puts
 * listings, file bodies and scripted replies into the camera, makes the call through links(), then
 * compares the result with the files on disk, the request timeline and the State. The State
 * carries over between calls: an id that lands in its seen set is passed over next time, so
 * several tests call twice or more on one State and check what the earlier call left behind.
 */
#include "core/lumix/pictures.hpp"

#include <gtest/gtest.h>

#include "core/base/tests/test_support.hpp"
#include "core/lumix/tests/fake_camera.hpp"

namespace {

using namespace hvcore::lumix;
using hvcore::Error;
using hvcore::ErrorKind;
using hvcore::Json;
using hvtest::FakeCamera;
using hvtest::slurp;
using hvtest::TempDir;
namespace fs = std::filesystem;

const std::string kJpeg = "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_LRG;DLNA.ORG_OP=01";
const std::string kRaw = "http-get:*:application/octet-stream:DLNA.ORG_PN=CAM_RAW;DLNA.ORG_OP=01";
// The card's URLs use another port than st.host, yet their pictures are fetched: it is the host
// that has to match, not the port.
const std::string kCard = "http://127.0.0.1:50001/";

// A connected remote writing into `dir`, its card's first picture known already.
struct Connected {
    TempDir dir;
    FakeCamera camera;
    State st;
    Connected() {
        st.host = "127.0.0.1:5000";
        st.folder = dir.path().string();
        // This id must equal that of the card entry pushed below. It keeps DO1000100.JPG out of
        // the fetches although the camera could serve it.
        st.seen = {"old"};
        camera.card.push_back({"old", {{kCard + "DO1000100.JPG", kJpeg}}});
        camera.files[kCard + "DO1000100.JPG"] = "old picture";
    }
    // The timeline mixes queries, waits, browses and fetches in one list. This keeps the entries
    // that begin with "fetch " and cuts those six characters, leaving the URLs in the order they
    // were requested.
    std::vector<std::string> fetched() {
        std::vector<std::string> out;
        for (auto& t : camera.timeline())
            if (t.starts_with("fetch ")) out.push_back(t.substr(6));
        return out;
    }
};

TEST(LumixDownloadNew, SavesWhatIsNewAndHandlesEachPictureOnce) {
    Connected c;
    // A RAW and its JPEG: the RAW is wanted.
    c.camera.card.push_back({"p1", {{kCard + "DO1000101.JPG", kJpeg}, {kCard + "DO1000101.RW2", kRaw}}});
    c.camera.files[kCard + "DO1000101.RW2"] = "raw one";
    // A listing pointing elsewhere is never followed.
    c.camera.card.push_back({"p2", {{"http://127.0.0.2:50001/DO1000102.JPG", kJpeg}, {"file:///etc/passwd", kJpeg}}});
    // The folder has this one already: it is kept as it is.
    c.camera.card.push_back({"p3", {{kCard + "DO1000103.JPG", kJpeg}}});
    c.camera.files[kCard + "DO1000103.JPG"] = "from the card";
    std::ofstream(c.dir / "DO1000103.JPG") << "mine";
    c.camera.card.push_back({"p4", {}});
    // A lower-case .raw name with a query: the fetch uses the full URL, while the saved name drops
    // "?x=1" and ends in .RW2.
    c.camera.card.push_back({"p5", {{kCard + "p1000105.raw?x=1", kRaw}}});
    c.camera.files[kCard + "p1000105.raw?x=1"] = "raw five";

    auto files = download_new(c.st, c.camera.links());
    ASSERT_TRUE(files.has_value()) << files.error().text();
    // The result lists what this call wrote. p3 is missing from it because the folder's own
    // DO1000103.JPG was kept, and p2 and p4 because they had nothing to fetch.
    EXPECT_EQ(files.value(), (std::vector<std::string>{(c.dir / "DO1000101.RW2").string(), (c.dir / "p1000105.RW2").string()}));
    EXPECT_EQ(c.fetched(), (std::vector<std::string>{kCard + "DO1000101.RW2", kCard + "p1000105.raw?x=1"}));
    EXPECT_EQ(slurp(c.dir / "DO1000101.RW2"), "raw one");
    EXPECT_EQ(slurp(c.dir / "DO1000103.JPG"), "mine");
    // Skipped pictures are recorded too: p2 with its foreign URLs, p3 already in the folder and p4
    // without resources. Otherwise they would come up again on the next call.
    EXPECT_EQ(c.st.seen, (std::set<std::string>{"old", "p1", "p2", "p3", "p4", "p5"}));
    EXPECT_EQ(c.st.lines, (std::deque<std::string>{"saved DO1000101.RW2", "saved p1000105.RW2"}));

    // The skipped ones are not offered again, even when the folder's file goes.
    fs::remove(c.dir / "DO1000103.JPG");
    // The two earlier fetches have to leave the timeline, or the check on fetched() below would
    // still find them.
    c.camera.clear();
    auto again = download_new(c.st, c.camera.links());
    ASSERT_TRUE(again.has_value()) << again.error().text();
    EXPECT_TRUE(again.value().empty());
    EXPECT_TRUE(c.fetched().empty());
}

TEST(LumixDownloadNew, AFailedPictureIsTriedAgainATooLongOneIsNot) {
    Connected c;
    c.camera.card.push_back({"p1", {{kCard + "DO1.JPG", kJpeg}}});
    c.camera.files[kCard + "DO1.JPG"] = "one";
    c.camera.card.push_back({"p2", {{kCard + "DO2.JPG", kJpeg}}});  // not there yet: 404
    c.camera.card.push_back({"p3", {{kCard + "DO3.JPG", kJpeg}}});
    c.camera.files[kCard + "DO3.JPG"] = "three";
    // Kept in a variable because the fetch link is replaced further down, between the first call
    // and the second.
    auto links = c.camera.links();

    auto first = download_new(c.st, links);
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().text(), "다운로드 실패 (DO2.JPG): HTTP status 404");
    EXPECT_TRUE(fs::exists(c.dir / "DO1.JPG"));
    // The 404 ends the call at p2. p1 was saved and recorded before that and stays so, p2 remains
    // unrecorded and will be retried, and p3 has not been reached.
    EXPECT_EQ(c.st.seen, (std::set<std::string>{"old", "p1"}));

    // Next time it is longer than the largest picture: given up on, and the rest goes on next.
    auto fetch = links.fetch;
    // The wrapper calls the copy taken above; going through links.fetch here would make it call
    // itself.
    links.fetch = [&](const std::string& url, const fs::path& dest) -> hvcore::Status {
        if (url.ends_with("DO2.JPG")) {
            // The error kind decides the outcome: the plain 404 left p2 out of seen, while
            // too_large puts it in, so the third call moves on to p3.
            Error e("다운로드 실패 (DO2.JPG): the picture is longer than 536870912 bytes", ErrorKind::too_large);
            return e;
        }
        return fetch(url, dest);
    };
    auto second = download_new(c.st, links);
    // Giving a picture up still ends that call with an error, so p3 has to wait for the third one.
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(c.st.seen, (std::set<std::string>{"old", "p1", "p2"}));
    auto third = download_new(c.st, links);
    ASSERT_TRUE(third.has_value()) << third.error().text();
    EXPECT_EQ(third.value(), std::vector<std::string>{(c.dir / "DO3.JPG").string()});
}

TEST(LumixDownloadNew, NothingWithoutAFolderAndListingFailuresPassOn) {
    Connected c;
    c.st.folder.clear();
    auto none = download_new(c.st, c.camera.links());
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().text(), "저장할 폴더가 없어요");
    // The folder is checked before the camera is contacted, so the timeline stays empty.
    EXPECT_TRUE(c.camera.timeline().empty());

    Connected d;
    d.camera.browse_statuses = {404};
    auto failed = download_new(d.st, d.camera.links());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().text(), "사진 목록을 못 받았어요: HTTP status 404");
}

TEST(LumixCapture, WaitsForTheCardThenFetchesTheNewPicture) {
    Connected c;
    c.camera.card.push_back({"new", {{kCard + "P1000200.RW2", kRaw}, {kCard + "P1000200.JPG", kJpeg}}});
    c.camera.files[kCard + "P1000200.RW2"] = "the shot";
    // One reply is used per poll. The first three report the card as in use; the fourth has no
    // sd_access tag at all, which counts as finished just as a value other than "on" would end the
    // wait.
    c.camera.replies["mode=getstate"] = {"<state><sd_access>on</sd_access></state>", "<sd_access>on</sd_access>",
                                         "<sd_access>on</sd_access>", "<state><batt>3/3</batt></state>"};
    auto reply = capture(c.st, c.camera.links());
    ASSERT_TRUE(reply.has_value()) << reply.error().text();
    const std::string saved = (c.dir / "P1000200.RW2").string();
    EXPECT_EQ(reply.value(), (Json{{"files", {saved}}, {"ok", true}}));
    EXPECT_EQ(slurp(saved), "the shot");
    // The order matters here: the shutter is pressed and released, the card is polled after 400 ms
    // pauses, the listing is read in play mode, and record mode is restored before the fetch
    // starts.
    const std::vector<std::string> want = {
        "mode=camcmd&value=capture", "mode=camcmd&value=capture_cancel",
        "wait 400", "mode=getstate", "wait 400", "mode=getstate", "wait 400", "mode=getstate", "wait 400", "mode=getstate",
        "wait 700", "mode=camcmd&value=playmode", "wait 1000", "browse 0", "mode=camcmd&value=recmode",
        "fetch " + kCard + "P1000200.RW2"};
    EXPECT_EQ(c.camera.timeline(), want);
    EXPECT_EQ(c.st.lines.front(), "capture: <result>ok</result>");
}

TEST(LumixCapture, RefusedShutterBusyCardAndNoNewPicture) {
    Connected refused;
    refused.camera.replies["mode=camcmd&value=capture"] = {" err_busy\n"};
    auto r = capture(refused.st, refused.camera.links());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "촬영 실패: err_busy");
    // After a refused shutter nothing else is sent, not even capture_cancel. The message carries
    // the reply with its surrounding whitespace trimmed.
    EXPECT_EQ(refused.camera.asked(), std::vector<std::string>{"mode=camcmd&value=capture"});

    // A card busy for good and a picture that never shows: the waits run out, 15 s then 20 s.
    Connected idle;
    // A single scripted reply serves all the polls, so the card stays busy until the time runs
    // out.
    idle.camera.replies["mode=getstate"] = {"<sd_access>on</sd_access>"};
    auto links = idle.camera.links();
    auto start = links.clock.now();
    auto empty = capture(idle.st, links);
    ASSERT_TRUE(empty.has_value()) << empty.error().text();
    // A picture that does not turn up is no error: the shot was taken, so the answer is ok with an
    // empty file list.
    EXPECT_EQ(empty.value(), (Json{{"files", Json::array()}, {"ok", true}}));
    auto polls = idle.camera.asked();
    // 15000 ms in steps of 400 ms is 37.5 steps, so the 38th poll, at 15200 ms, is the last.
    EXPECT_EQ(std::count(polls.begin(), polls.end(), "mode=getstate"), 38);
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(links.clock.now() - start).count();
    // The lower bound is the two limits added, 15000 + 20000 ms. The upper one leaves 3 s for the
    // fixed pauses and for the last step of a wait running past its limit.
    EXPECT_GE(spent, 35000);
    EXPECT_LT(spent, 38000);
}

}  // namespace
