#include "core/tether/session.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/base/tests/test_support.hpp"
#include "core/tether/runner.hpp"
#include "core/tether/tests/fake.hpp"
#include "core/tether/usb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace hvcore::tether;
using namespace std::chrono_literals;
using hvcore::Json;

// Polls status until `done` holds or 8 s passed.
Json status_when(const std::function<bool(const Json&)>& done) {
    // Running out of time is no failure here: the last status comes back and the caller's
    // expectations report what is missing.
    Json s;
    for (int i = 0; i < 80; ++i) {
        s = status();
        if (done(s)) break;
        std::this_thread::sleep_for(100ms);
    }
    return s;
}

// Three shots arrive while the folder already holds a file with the name of the first. Each must
// come in whole, and the older file must keep its content.
TEST(TetherSession, ShotsLandInTheFolderAndNeverReplaceAnEarlierFrame) {
    hvtest::FakeGphoto fake;
    hvtest::TempDir t;
    // A "%" of the folder's own must not reach gphoto2 as one of its codes.
    const auto folder = (t / "shoot 50%").string();
    fs::create_directories(folder);
    // Occupies the name the first shot will arrive under, which forces the rename to
    // IMG_0001-1.JPG checked below.
    std::ofstream(folder + "/IMG_0001.JPG") << "earlier frame";
    const auto tmp = tmp_dir(folder);
    fake.put("wait-event-and-download.files", "IMG_0001.JPG=one\nIMG_0002.JPG=two\nIMG_0003.JPG=three\n");
    // One "New file" line stands against three "Saving file as" lines, and both counters must
    // reach 3, so events is not a count of the location lines.
    fake.put("wait-event-and-download.out", "Waiting for events from camera. Press Ctrl-C to abort.\nUNKNOWN PTP Property d1d3 changed\n"
                                            "New file is in location /store_00010001/DCIM/100CANON/IMG_0001.JPG on the camera\n"
                                            "Saving file as " + tmp + "/IMG_0001.JPG\nSaving file as " + tmp +
                                            "/IMG_0002.JPG\nSaving file as " + tmp + "/IMG_0003.JPG\n");
    // Keeps the program alive after its output; otherwise "running" could already be false when it
    // is checked.
    fake.put("wait-event-and-download.hold", "30");
    // This name wins over the template handed to start: the arguments below carry IMG_%04n with
    // .%C added and the number 7, not %f.%C.
    ASSERT_TRUE(set_naming("IMG_%04n", 7));
    // The doubled slash tests two things at once: status gives the folder back exactly as passed,
    // while the saved paths have a single slash.
    auto started = start(folder + "//", "%f.%C");
    ASSERT_TRUE(started) << started.error().text();
    EXPECT_EQ((*started)["mode"], "event");
    auto s = status_when([](const Json& j) { return j["saved"] == 3; });
    EXPECT_EQ(s["running"], true);
    EXPECT_EQ(s["events"], 3);
    EXPECT_EQ(s["saved"], 3);
    EXPECT_EQ(s["folder"], folder + "//");
    EXPECT_EQ(s["error"], "");
    ASSERT_EQ(s["files"].size(), 3u);
    EXPECT_EQ(s["savedAt"].size(), 3u);
    // Compared as a set, so the order in which the shots are recorded does not matter.
    std::set<std::string> files(s["files"].begin(), s["files"].end());
    EXPECT_EQ(files, (std::set<std::string>{folder + "/IMG_0001-1.JPG", folder + "/IMG_0002.JPG", folder + "/IMG_0003.JPG"}));
    EXPECT_EQ(hvtest::slurp(folder + "/IMG_0001.JPG"), "earlier frame");
    EXPECT_EQ(hvtest::slurp(folder + "/IMG_0001-1.JPG"), "one");
    // A shot is moved out of the temporary folder, not copied, so nothing stays behind there.
    EXPECT_FALSE(fs::exists(tmp + "/IMG_0002.JPG"));

    const auto argv = fake.runs().front()["argv"];
    // Only the folder part is escaped: "shoot 50%" becomes "shoot 50%%", while the codes in the
    // file name stay single so that gphoto2 still expands them.
    EXPECT_EQ(argv, (Json{"--capture-tethered", "--keep", "--force-overwrite", "--filenumber", "7", "--filename",
                          (t / "shoot 50%%").string() + "/.halvane/tether-tmp/IMG_%04n.%C"}));
    // The working directory is a plain path and no pattern, so its "%" is not doubled.
    EXPECT_EQ(fake.runs().front()["cwd"], tmp);

    EXPECT_EQ(stop(), (Json{{"ok", true}}));
    EXPECT_EQ(status()["running"], false);
    // The counters outlive the session, so a page that asks after the stop still sees the result.
    EXPECT_EQ(status()["saved"], 3);
}

// The error entries have no run number, so each try fails the same way. Here start itself fails
// after the fifth run, and status carries the same message under the code "busy".
TEST(TetherSession, HeldCameraIsTriedFiveTimesThenNamed) {
    hvtest::FakeGphoto fake;
    hvtest::TempDir t;
    fake.put("wait-event-and-download.err", hvtest::gp_text::kBanner + hvtest::gp_text::kClaimed);
    fake.put("wait-event-and-download.rc", "1");
    auto r = start(t.path().string(), "x.%C");
    ASSERT_FALSE(r);
    EXPECT_EQ(fake.count("wait-event-and-download"), 5);
    const auto problem = status()["problem"];
    EXPECT_EQ(problem["code"], "busy");
    EXPECT_EQ(problem["msg"], r.error().message);
    EXPECT_EQ(status()["running"], false);
}

// An unplugged camera shows as such and keeps the event listener; an unclear failure before
// any shot moves the next session to list compare.
TEST(TetherSession, ListenerEndingUnpluggedOrUnclear) {
    hvtest::FakeGphoto fake;
    hvtest::TempDir t;
    fake.put("wait-event-and-download.1.err", hvtest::gp_text::kBanner + hvtest::gp_text::kUnplugged);
    fake.put("wait-event-and-download.1.rc", "1");
    // Unlike with a held camera, start succeeds here; the listener's end is seen only through
    // status.
    ASSERT_TRUE(start(t.path().string(), "%f.%C"));
    auto s = status_when([](const Json& j) { return j["running"] == false; });
    // "error" keeps the line gphoto2 wrote, while "exit" holds the sentence shown to the user.
    EXPECT_EQ(s["error"], "PTP No Device");
    EXPECT_EQ(s["exit"], "카메라를 찾지 못했어요. USB로 연결하고 켜 주세요.");

    fake.put("wait-event-and-download.2.err", hvtest::gp_text::kBanner + hvtest::gp_text::kIoProblem);
    fake.put("wait-event-and-download.2.rc", "1");
    auto again = start(t.path().string(), "%f.%C");
    ASSERT_TRUE(again);
    // Still the event listener, because the unplugged camera before it said nothing against that
    // mode. The I/O problem of this run is what changes the next start.
    EXPECT_EQ((*again)["mode"], "event");
    s = status_when([](const Json& j) { return j["running"] == false; });
    EXPECT_EQ(s["error"], "*** Error (-7: 'I/O problem') ***");
    EXPECT_TRUE(s["exit"].get<std::string>().starts_with("카메라와 통신하지 못했어요")) << s["exit"];

    // Gives the list compare an empty card to begin with.
    fake.put("list-files.out", "There is no file in folder '/'.\n");
    auto third = start(t.path().string(), "%f.%C");
    ASSERT_TRUE(third);
    EXPECT_EQ((*third)["mode"], "poll");
    (void)stop();
}

// The listing numbers files across folders, so the new shot is #3, yet it is the first file of
// 101_FUJI. It must be fetched with that folder and the number 1; asking for 3 there would miss
// it.
TEST(TetherSession, ListCompareFetchesANewShotInASecondFolderByItsOwnNumber) {
    hvtest::FakeGphoto fake;
    hvtest::TempDir t;
    const auto folder = t.path().string();
    const std::string first = "There are 2 files in folder '/store_00010001/DCIM/100_FUJI'.\n"
                              "#1     DSCF0001.RAF               rw 51200 KB image/x-fuji-raf 1703660000\n"
                              "#2     DSCF0002.RAF               rw 51200 KB image/x-fuji-raf 1703660001\n";
    // The first listing is the baseline. Later ones add a third file, and only what the baseline
    // lacks counts as a new shot.
    fake.put("list-files.1.out", first);
    fake.put("list-files.out", first + "There is 1 file in folder '/store_00010001/DCIM/101_FUJI'.\n"
                                       "#3     DSCF0003.RAF               rw 51200 KB image/x-fuji-raf 1703660002\n");
    fake.put("get-file.files", "DSCF0003.RAF=raw");
    fake.put("get-file.out", "Saving file as " + tmp_dir(folder) + "/DSCF0003.RAF\n");
    ASSERT_TRUE(set_mode("poll"));
    ASSERT_TRUE(set_naming("%f", 1));
    auto r = start(folder, "%f.%C");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)["mode"], "poll");
    auto s = status_when([](const Json& j) { return j["saved"] == 1; });
    EXPECT_EQ(s["running"], true);
    EXPECT_EQ(s["files"], (Json{folder + "/DSCF0003.RAF"})) << s.dump(1);
    EXPECT_EQ(hvtest::slurp(folder + "/DSCF0003.RAF"), "raw");
    // Exactly one fetch shows that the two files already on the card were left alone.
    ASSERT_EQ(fake.count("get-file"), 1);
    // The listing runs are recorded too, so the fetch has to be picked out by its operation.
    for (const auto& run : fake.runs())
        if (run["op"] == "get-file")
            EXPECT_EQ(run["argv"], (Json{"--folder", "/store_00010001/DCIM/101_FUJI", "--get-file", "1", "--force-overwrite", "--filenumber",
                                         "1", "--filename", tmp_dir(folder) + "/%f.%C"}));
    EXPECT_NE(std::find(s["log"].begin(), s["log"].end(), "2 files on the camera now; waiting for new ones"), s["log"].end());
    const auto t0 = std::chrono::steady_clock::now();
    (void)stop();
    // Stopping has to cut a waiting compare loop short, since the caller is held until it returns.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    EXPECT_EQ(status()["running"], false);
}

TEST(TetherSession, ListingsAndNamingRules) {
    // Of five rows two survive. "#x" has no number, "#8" has no name and 99999999999 does not fit
    // in 32 bits, while "#+9" is read as a number. The header ends in "\r\n", and the "\r" must
    // not end up in the folder name.
    const auto entries = parse_list_files("There are 3 files in folder '/store_00010001/DCIM/100_FUJI'.\r\n"
                                          "#7     DSCF0007.RAF  rw 1 KB\n#x     BAD.RAF\n#8\n#+9 PLUS.JPG\n#99999999999 BIG.JPG\n");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].folder, "/store_00010001/DCIM/100_FUJI");
    EXPECT_EQ(entries[0].name, "DSCF0007.RAF");
    EXPECT_EQ(entries[0].number, 7u);
    EXPECT_EQ(entries[1].name, "PLUS.JPG");

    // Refused are an empty name, a path separator, "..", a wildcard and a quote; the length limit
    // is tried next with 120 letters.
    for (const char* bad : {"", "a/b", "a..b", "a*b", "%f\".%C"}) EXPECT_FALSE(set_naming(bad, 1)) << bad;
    EXPECT_FALSE(set_naming(std::string(120, 'a'), 1));
    ASSERT_TRUE(set_naming("촬영_01", 5));
    // The stored name has no extension of its own; ".%C" is added when the arguments are built.
    EXPECT_EQ(naming_args(), (std::pair<std::string, std::uint32_t>{"촬영_01.%C", 5}));
    // Mode words are matched with their case.
    EXPECT_FALSE(set_mode("Auto"));

    EXPECT_EQ(tmp_pattern("/a/50%/", "%f.%C"), "/a/50%%/.halvane/tether-tmp/%f.%C");
    // A failure that is not serious is the unclear kind that moves the next session to list
    // compare, as the I/O problem does in the listener test. Those in the loop, the empty text
    // included, keep the event listener.
    EXPECT_FALSE(serious_failure("*** Error (-7: 'I/O problem') ***", 0));
    for (const char* s : {"", "PTP No Device", "Could not detect any camera", "PTP Store Full", "Could not claim the USB device"})
        EXPECT_TRUE(serious_failure(s, 0)) << s;
    // The same function calls an unfamiliar text serious once the second argument is 15.
    EXPECT_TRUE(serious_failure("odd", 15));
}

TEST(TetherSession, ErrorLinesIntoTheStats) {
    auto stats = std::make_shared<Stats>();
    struct Step {
        std::string line, error;
    };
    // The steps share one Stats, so their order matters: each expected error is what remains after
    // all the lines so far. A telling line replaces the older error, whereas the bare "*** Error
    // ***", the unknown status and the debug hint leave it as it was.
    const Step steps[] = {
        {"*** Error ***              ", ""},
        {"PTP No Device", "PTP No Device"},
        {"*** Error (-52: 'Could not find the requested device') ***", "PTP No Device"},
        {"ERROR: Could not capture.", "ERROR: Could not capture."},
        {"*** Error ***", "ERROR: Could not capture."},
        {"UNKNOWN Camera Status 1", "ERROR: Could not capture."},
        {"please use the --debug option", "ERROR: Could not capture."},
    };
    for (const auto& s : steps) {
        note_line(s.line, stats);
        EXPECT_EQ(stats->error, s.error) << s.line;
    }
    auto log = std::make_shared<SessionLog>();
    // One line over the limit of 200: "1" drops out and "2" becomes the oldest.
    for (int i = 1; i <= 201; ++i) push_log(*log, std::to_string(i));
    EXPECT_EQ(log->lines.size(), 200u);
    EXPECT_EQ(log->lines.front(), "2");
    // The list keeps the newest 20 names, so "f0" is gone, but the saved counter still counts all
    // 21.
    for (int i = 0; i < 21; ++i) stats->add_file("f" + std::to_string(i));
    EXPECT_EQ(stats->files.size(), 20u);
    EXPECT_EQ(stats->files.front(), "f1");
    EXPECT_EQ(stats->saved, 21u);
}

// Both clock and sleep are replaced, so half a minute of waiting takes no real time; time moves
// only when the wait sleeps.
TEST(TetherSession, FileWaitOnASteppingClock) {
    hvtest::TempDir t;
    const auto path = (t / "shot.JPG").string();
    auto now = std::chrono::steady_clock::time_point{};
    int sleeps = 0;
    Waiter w;
    w.now = [&] { return now; };
    // The file appears after 1 s and grows for 5 s.
    w.sleep = [&](std::chrono::milliseconds d) {
        now += d;
        ++sleeps;
        // One byte is added per sleep from 1 s to 5 s, both ends included. With sleeps of 250 ms
        // that makes 4 / 0.25 + 1 = 17 bytes, the size expected below; a smaller size would mean
        // the wait returned while the file was still growing.
        if (now >= std::chrono::steady_clock::time_point{} + 1s && now <= std::chrono::steady_clock::time_point{} + 5s)
            std::ofstream(path, std::ios::app) << "x";
    };
    auto size = wait_for_file(path, 30, w);
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, 17u);
    EXPECT_GE(now, std::chrono::steady_clock::time_point{} + 5s);

    sleeps = 0;
    now = {};
    EXPECT_FALSE(wait_for_file((t / "never.JPG").string(), 30, w));
    // 30 s in steps of 250 ms make 120 sleeps, after which the wait gives up.
    EXPECT_EQ(sleeps, 120);
}

TEST(TetherCapture, OneShotIntoTheFolderOrTheReason) {
    hvtest::FakeGphoto fake;
    hvtest::TempDir t;
    const auto folder = (t / "cap").string();
    // Sets its own naming, because one left by an earlier call would change the arguments checked
    // below.
    ASSERT_TRUE(set_naming("%f", 1));
    // The numbered entries script three captures in a row: a shot, a camera that cannot be
    // released from the PC, and a full card.
    fake.put("capture-image-and-download.1.files", "IMG_0100.JPG=shot");
    fake.put("capture-image-and-download.1.out", "New file is in location /DCIM/IMG_0100.JPG on the camera\nSaving file as " +
                                                     tmp_dir(folder) + "/IMG_0100.JPG\n");
    auto r = capture(folder);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)["ok"], true);
    EXPECT_EQ(hvtest::slurp(folder + "/IMG_0100.JPG"), "shot");
    EXPECT_EQ(fake.runs().back()["argv"], (Json{"--capture-image-and-download", "--keep", "--force-overwrite", "--filenumber", "1",
                                               "--filename", tmp_dir(folder) + "/%f.%C"}));

    fake.put("capture-image-and-download.2.err", hvtest::gp_text::kBanner + "*** Error ***\nSorry, your camera does not support generic capture\n");
    fake.put("capture-image-and-download.2.rc", "1");
    r = capture(folder);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("이 카메라는 지금 연결 모드에서 PC로 셔터를 누를 수 없어요")) << r.error().message;

    fake.put("capture-image-and-download.3.err", hvtest::gp_text::kBanner + hvtest::gp_text::kCardFull);
    fake.put("capture-image-and-download.3.rc", "1");
    r = capture(folder);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("카메라 메모리 카드가 가득 찼어요")) << r.error().message;
}

}  // namespace
