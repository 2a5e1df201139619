/*
 * Tests live view from the byte buffer up to the running stream. Frame cutting and the choice of
 * camera output are checked as plain functions. The stream is then run against the fake program,
 * where the output setting must be changed at the start and put back at the end. Single preview
 * frames are tested for both the picture and the error text.
 */
#include "core/tether/live.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/tether/tests/fake.hpp"
#include "core/tether/usb.hpp"

namespace {

using namespace hvcore::tether;
using namespace std::chrono_literals;
using hvcore::Bytes;
using hvcore::Json;

Bytes bytes(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
    return b;
}

TEST(LiveView, FramesCutAtTheirMarkers) {
    struct Case {
        Bytes in;
        std::vector<Bytes> frames;
        Bytes rest;
    };
    // In the third case the stray 9 and 7 around the complete frame are dropped, while the
    // unfinished FF D8 2 stays in the buffer for the next bytes to complete.
    const Case cases[] = {
        {bytes({0xFF}), {}, {}},
        {bytes({1, 2, 3, 0xFF}), {}, {}},
        {bytes({9, 0xFF, 0xD8, 1, 0xFF, 0xD9, 7, 0xFF, 0xD8, 2}), {bytes({0xFF, 0xD8, 1, 0xFF, 0xD9})}, bytes({0xFF, 0xD8, 2})},
        {bytes({0xFF, 0xD8, 0xFF, 0xD9, 0xFF, 0xD8, 5, 0xFF, 0xD9}), {bytes({0xFF, 0xD8, 0xFF, 0xD9}), bytes({0xFF, 0xD8, 5, 0xFF, 0xD9})}, {}},
        // The end marker is looked for only after the start marker.
        {bytes({0xFF, 0xD8, 0xD9, 0xFF}), {}, bytes({0xFF, 0xD8, 0xD9, 0xFF})},
    };
    for (const auto& c : cases) {
        Bytes buf = c.in;
        EXPECT_EQ(take_jpegs(buf), c.frames);
        EXPECT_EQ(buf, c.rest);
    }
    // The pair holds the value to set and the one to put back later. No plan is made when the
    // output is already right, when no choice offers it, or when the current value is blank and
    // could not be restored.
    EXPECT_EQ(live_output_plan("Off", {"Off", "TFT", "TFT + PC"}), (std::pair<std::string, std::string>{"TFT + PC", "Off"}));
    EXPECT_FALSE(live_output_plan("TFT + PC", {"Off", "TFT + PC"}));
    EXPECT_FALSE(live_output_plan("Off", {"Off", "TFT"}));
    EXPECT_FALSE(live_output_plan(" ", {"TFT + PC"}));
}

// Frames split across writes arrive whole; the output setting is put back at the end.
TEST(LiveView, StreamFromTheProgramAndTheOutputPutBack) {
    hvtest::FakeGphoto fake;
    fake.put("get-config.out", "Label: Camera Output\nReadonly: 0\nType: RADIO\nCurrent: Off\nChoice: 0 TFT\nChoice: 1 PC\nChoice: 2 TFT + PC\nChoice: 3 Off\nEND\n");
    // The first frame is split before its end marker and the second inside its data, between "tw"
    // and "o".
    fake.put("capture-movie.chunks", std::string("\xFF\xD8one") + "--split--\n" + "\xFF\xD9\xFF\xD8tw" + "--split--\n" + "o\xFF\xD9");
    fake.put("capture-movie.hold", "30");
    ASSERT_TRUE(live_start());
    std::optional<Bytes> frame;
    std::uint64_t count = 0;
    // Frames arrive on their own schedule, so the loop polls up to 50 times at 100 ms, about five
    // seconds.
    for (int i = 0; i < 50 && count < 2; ++i) {
        auto f = live_frame(0);
        ASSERT_TRUE(f) << f.error().text();
        count = f->first;
        frame = f->second;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(count, 2u);
    ASSERT_TRUE(frame);
    EXPECT_EQ(std::string(frame->begin(), frame->end()), "\xFF\xD8two\xFF\xD9");
    // The argument is the number of the frame the caller already has; with 2 seen and nothing
    // newer, the call succeeds without a frame.
    auto none = live_frame(2);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->second);
    EXPECT_EQ(fake.runs()[0]["argv"], (Json{"--get-config", "output", "--set-config-value", "output=TFT + PC"}));
    EXPECT_TRUE(live_end());
    EXPECT_EQ(fake.runs().back()["argv"], (Json{"--set-config-value", "output=Off"}));
    // A second end finds nothing running and says so.
    EXPECT_FALSE(live_end());
}

TEST(LiveView, PreviewFrameOrItsReason) {
    hvtest::FakeGphoto fake;
    fake.put("capture-preview.1.files", "@filename=jpegbytes");
    auto p = preview_frame();
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(std::string(p->begin(), p->end()), "jpegbytes");
    // The fourth argument is the file the program was told to write; its folder must be gone once
    // the bytes have been read.
    const auto path = fake.runs().back()["argv"][3].get<std::string>();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(path).parent_path()));

    fake.put("capture-preview.2.err", hvtest::gp_text::kBanner + hvtest::gp_text::kUnplugged);
    fake.put("capture-preview.2.rc", "1");
    p = preview_frame();
    ASSERT_FALSE(p);
    // The reason shown is the last line of the output, the coded one, not "PTP No Device".
    EXPECT_EQ(p.error().message, "라이브 뷰를 가져오지 못했어요: *** Error (-52: 'Could not find the requested device') ***");
}

}  // namespace
