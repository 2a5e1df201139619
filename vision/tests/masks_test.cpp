// The mask verb's person, people and subject kinds: the emptiness test, the fallbacks and their
// notes, the clearing far from people, and the real models on the sample photos.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/base/tests/test_support.hpp"
#include "tool_run.hpp"
#include "vision/segment.hpp"

namespace {

namespace fs = std::filesystem;
using hvtest::Outcome;
using hvtest::run_tool;

fs::path sample(const char* name) { return fs::path(HV_SAMPLES_DIR) / name; }

// The mean of `mask` over a rectangle given in fractions of its size, origin top-left.
double mean_in(const cv::Mat& mask, double x, double y, double w, double h) {
    cv::Rect r(int(x * mask.cols), int(y * mask.rows), int(w * mask.cols), int(h * mask.rows));
    return cv::mean(mask(r))[0];
}

TEST(VisionMasks, EmptinessCountsTheFourPixelGrid) {
    struct Case {
        const char* what;
        std::vector<cv::Point> set;
        int value;
        bool empty;
    };
    std::vector<Case> cases = {
        {"nothing", {}, 255, true},
        {"three grid samples", {{0, 0}, {4, 0}, {8, 4}}, 255, true},
        {"four grid samples", {{0, 0}, {4, 0}, {8, 4}, {60, 60}}, 255, false},
        {"four at 128", {{0, 0}, {4, 0}, {8, 4}, {60, 60}}, 128, false},
        {"four at 127", {{0, 0}, {4, 0}, {8, 4}, {60, 60}}, 127, true},
        {"off the grid", {{1, 0}, {5, 1}, {2, 2}, {61, 63}, {3, 3}}, 255, true},
    };
    for (const Case& c : cases) {
        cv::Mat m(64, 64, CV_8U, cv::Scalar(0));
        for (cv::Point p : c.set) m.at<std::uint8_t>(p) = std::uint8_t(c.value);
        EXPECT_EQ(hvvision::mask_empty(m), c.empty) << c.what;
    }
}

// Scripted models: a 400 x 300 picture, one person on its left; the selfie model calls
// everything a person, so only the clearing far from the person keeps the right side empty.
TEST(VisionMasks, AccuratePersonMaskIsClearedFarFromThePeopleFound) {
    hvtest::TempDir dir;
    cv::Mat pic(300, 400, CV_8UC3);
    cv::randu(pic, 0, 255);
    cv::imwrite((dir / "in.png").string(), pic);
    // The person (bottom-left origin) spans x 0.1..0.3, y 0.2..0.8.
    std::ofstream(dir / "fake.json") << R"({
        "movenet": [[{"box": [0.1, 0.2, 0.2, 0.6], "score": 0.9}]],
        "selfie": [[[0, 0, 1, 1]], [[0, 0, 1, 1]]]
    })";
    std::string out = (dir / "out.png").string();
    Outcome o = run_tool({"mask", (dir / "in.png").string(), out, "person"}, {"HALVANE_ML_FAKE=" + (dir / "fake.json").string()});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    cv::Mat m = cv::imread(out, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(m.type(), CV_8UC1);
    ASSERT_EQ(m.size(), cv::Size(400, 300));
    EXPECT_GT(mean_in(m, 0.15, 0.3, 0.1, 0.4), 240);  // the person
    EXPECT_LT(mean_in(m, 0.7, 0.0, 0.3, 1.0), 1);     // far from anyone
}

TEST(VisionMasks, FallbacksAndTheirNotes) {
    hvtest::TempDir dir;
    cv::Mat pic(120, 160, CV_8UC3, cv::Scalar(90, 120, 150));
    cv::imwrite((dir / "in.png").string(), pic);
    // Every try finds somebody in the middle, so which tries run shows in the notes.
    std::ofstream(dir / "someone.json") << R"({
        "movenet": [[{"box": [0.3, 0.2, 0.4, 0.6]}], [{"box": [0.3, 0.2, 0.4, 0.6]}], [{"box": [0.3, 0.2, 0.4, 0.6]}]],
        "selfie": [[[0.3, 0.2, 0.4, 0.6]], [[0, 0, 1, 1]], [[0.3, 0.2, 0.4, 0.6]], [[0, 0, 1, 1]], [[0.3, 0.2, 0.4, 0.6]]],
        "skinseg": [{"shape": [1, 4, 4, 4], "channels": [0.25, 0, 0, 0]}], "blazeface": [[]], "hog": [[]]
    })";
    std::ofstream(dir / "nobody.json") << R"({"movenet": [[], [], []], "selfie": [[], [], [], []]})";
    struct Case {
        const char* what;
        const char* kind;
        const char* script;
        std::string sim;
        int status;
        std::string err;
        bool file;
    };
    std::vector<Case> cases = {
        {"person, usual device", "person", "someone.json", "", 0, "", true},
        {"person, usual device empty", "person", "someone.json", "1", 0,
         "vision: the person mask was empty on the usual device; made on the CPU alone\n", true},
        {"person, empty everywhere", "person", "someone.json", "2", 1, "no person found\n", false},
        {"person, nobody", "person", "nobody.json", "", 1, "no person found\n", false},
        {"people, usual device empty", "people", "someone.json", "1", 0,
         "vision: people mask: Vision's person mask made on the CPU alone\n", true},
        {"people, empty everywhere", "people", "someone.json", "2", 0,
         "vision: people mask: no person mask from Vision on this machine; the segmenter's not-background is used\n", true},
    };
    for (const Case& c : cases) {
        std::string out = (dir / (std::string(c.what) + ".png")).string();
        std::vector<std::string> env = {"HALVANE_ML_FAKE=" + (dir / c.script).string()};
        if (!c.sim.empty()) env.push_back("HALVANE_SIM_EMPTY_VISION=" + c.sim);
        Outcome o = run_tool({"mask", (dir / "in.png").string(), out, c.kind}, env);
        EXPECT_EQ(o.status, c.status) << c.what << ": " << o.err;
        EXPECT_EQ(o.err, c.err) << c.what;
        EXPECT_EQ(o.out, "") << c.what;
        EXPECT_EQ(fs::exists(out), c.file) << c.what;
    }
}

// The balanced level is the people kind's last try: the whole photo only, near the people found.
TEST(VisionMasks, PeopleTakeTheBalancedLevelLast) {
    hvtest::TempDir dir;
    cv::imwrite((dir / "in.png").string(), cv::Mat(120, 160, CV_8UC3, cv::Scalar(90, 120, 150)));
    // Usual device: skipped by the switch; CPU accurate: nobody found; CPU balanced: a person.
    std::ofstream(dir / "fake.json") << R"({"movenet": [[], [{"box": [0.5, 0, 0.5, 1]}]], "selfie": [[], [[0.5, 0, 0.5, 1]]]})";
    std::string out = (dir / "out.png").string();
    Outcome o = run_tool({"mask", (dir / "in.png").string(), out, "people"},
                         {"HALVANE_ML_FAKE=" + (dir / "fake.json").string(), "HALVANE_SIM_EMPTY_VISION=1"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "vision: people mask: Vision's person mask made on the CPU alone (balanced)\n");
    cv::Mat m = cv::imread(out, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(m.size(), cv::Size(160, 120));
    EXPECT_GT(mean_in(m, 0.6, 0.1, 0.3, 0.8), 240);
    EXPECT_LT(mean_in(m, 0.05, 0.1, 0.3, 0.8), 10);
}

TEST(VisionMasks, SubjectIsCutFromTheObjectAtTheSalientSpot) {
    hvtest::TempDir dir;
    // A bright disc on a dark, slightly noisy ground, and nobody in the picture.
    cv::Mat pic(240, 320, CV_8UC3);
    cv::randn(pic, cv::Scalar::all(40), cv::Scalar::all(6));
    cv::circle(pic, {200, 110}, 45, cv::Scalar(60, 200, 240), cv::FILLED, cv::LINE_AA);
    cv::imwrite((dir / "in.png").string(), pic);
    cv::imwrite((dir / "flat.png").string(), cv::Mat(240, 320, CV_8UC3, cv::Scalar::all(128)));
    // The disc's box, bottom-left origin: x 155..245 of 320, y 65..155 of 240 from the top.
    std::ofstream(dir / "fake.json") << R"({
        "movenet": [[], []], "selfie": [[], []],
        "nanodet": [[{"label": 32, "box": [0.47, 0.34, 0.3, 0.39], "score": 0.8}], []]
    })";
    std::vector<std::string> env = {"HALVANE_ML_FAKE=" + (dir / "fake.json").string()};
    std::string out = (dir / "out.png").string();
    Outcome o = run_tool({"mask", (dir / "in.png").string(), out, "Subject"}, env);
    ASSERT_EQ(o.status, 0) << o.err;
    cv::Mat m = cv::imread(out, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(m.size(), cv::Size(320, 240));
    EXPECT_GT(cv::mean(m(cv::Rect(185, 95, 30, 30)))[0], 240);  // the disc's middle
    EXPECT_LT(cv::mean(m(cv::Rect(0, 0, 100, 240)))[0], 5);     // the ground on the left

    std::string none = (dir / "none.png").string();
    Outcome flat = run_tool({"mask", (dir / "flat.png").string(), none, "subject"}, env);
    EXPECT_EQ(flat.status, 1);
    EXPECT_EQ(flat.err, "no subject found\n");
    EXPECT_FALSE(fs::exists(none));
}

// The real models on the sample photos, in their stored orientation (both lie on their side).
TEST(VisionMasksSamples, ManFromBehindIsMaskedAtTheStoredSize) {
    fs::path in = sample("apple-iphone-7-plus.heic");
    if (!fs::exists(in)) GTEST_SKIP() << "sample missing: " << in;
    hvtest::TempDir dir;
    std::string out = (dir / "person.png").string();
    Outcome o = run_tool({"mask", in.string(), out, "person"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    cv::Mat m = cv::imread(out, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(m.type(), CV_8UC1);
    ASSERT_EQ(m.size(), cv::Size(4032, 3024));
    // Stored orientation: his back and shoulders upper right, his head left of them; the
    // fireworks on the screen fill the lower left.
    EXPECT_GT(mean_in(m, 0.65, 0.08, 0.3, 0.25), 200) << "his back";
    EXPECT_GT(mean_in(m, 0.4, 0.28, 0.1, 0.12), 150) << "his head";
    EXPECT_LT(mean_in(m, 0.05, 0.55, 0.4, 0.4), 25) << "the fireworks";
}

TEST(VisionMasksSamples, TheFallbacksRunForReal) {
    fs::path in = sample("apple-iphone-7-plus.heic");
    if (!fs::exists(in)) GTEST_SKIP() << "sample missing: " << in;
    hvtest::TempDir dir;
    struct Case {
        std::string env, err;
    };
    for (const Case& c : {Case{"HALVANE_SIM_EMPTY_VISION=1", "vision: the person mask was empty on the usual device; made on the CPU alone\n"},
                          Case{"HALVANE_ML_FAIL=selfie@fast",
                               "vision: person mask failed: selfie failed on the fast device (test)\n"
                               "vision: the person mask was empty on the usual device; made on the CPU alone\n"}}) {
        std::string out = (dir / "person.png").string();
        fs::remove(out);
        Outcome o = run_tool({"mask", in.string(), out, "person"}, {c.env});
        ASSERT_EQ(o.status, 0) << c.env << ": " << o.err;
        EXPECT_EQ(o.err, c.err) << c.env;
        cv::Mat m = cv::imread(out, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(m.size(), cv::Size(4032, 3024)) << c.env;
        EXPECT_GT(mean_in(m, 0.65, 0.08, 0.3, 0.25), 200) << c.env;
    }
}

TEST(VisionMasksSamples, KitchenHasNoPerson) {
    fs::path in = sample("apple-iphone-13-pro-max.heic");
    if (!fs::exists(in)) GTEST_SKIP() << "sample missing: " << in;
    hvtest::TempDir dir;
    std::string out = (dir / "person.png").string();
    Outcome o = run_tool({"mask", in.string(), out, "person"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "no person found\n");
    EXPECT_EQ(o.out, "");
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace
