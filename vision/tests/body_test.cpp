// Body poses: MoveNet's joints under Vision's names, the score calibration, and the bodypose
// verb on scripted people and on the sample photos.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include <opencv2/imgcodecs.hpp>

#include "core/base/json.hpp"
#include "core/base/tests/test_support.hpp"
#include "tool_run.hpp"
#include "vision/body.hpp"
#include "vision/calibration.hpp"

namespace {

namespace fs = std::filesystem;
using hvcore::Json;
using hvtest::Outcome;
using hvtest::run_tool;
using hvvision::Person;

TEST(VisionBody, JointsTakeVisionNamesTopLeftAndTheirMidpoints) {
    Person p;
    p.joints[0] = {0.5, 0.9, 0.8};   // nose, high in the photo
    p.joints[5] = {0.6, 0.7, 0.9};   // left shoulder
    p.joints[6] = {0.4, 0.7, 0.5};   // right shoulder
    p.joints[11] = {0.58, 0.4, 0.6};  // left hip; the right hip is missing
    p.joints[9] = {0.7, 0.5, 0.1};   // left wrist at the gate: left out
    Json pose = hvvision::pose_json(hvvision::pose_of(p, 0.1));
    EXPECT_EQ(pose.size(), 5u) << pose.dump();
    auto near = [&](const char* name, double x, double y, double c) {
        ASSERT_TRUE(pose.contains(name)) << name;
        EXPECT_NEAR(pose[name][0].get<double>(), x, 1e-9) << name;
        EXPECT_NEAR(pose[name][1].get<double>(), y, 1e-9) << name;
        EXPECT_NEAR(pose[name][2].get<double>(), c, 1e-9) << name;
    };
    near("head_joint", 0.5, 0.1, 0.8);
    near("left_shoulder_1_joint", 0.6, 0.3, 0.9);
    near("right_shoulder_1_joint", 0.4, 0.3, 0.5);
    near("neck_1_joint", 0.5, 0.3, 0.5);  // the smaller confidence
    near("left_upLeg_joint", 0.58, 0.6, 0.6);
    EXPECT_FALSE(pose.contains("root")) << "one hip alone makes no root";
    EXPECT_FALSE(pose.contains("left_hand_joint"));
}

TEST(VisionBody, CalibrationKeepsTheGatesAndOrder) {
    using hvvision::calibrated;
    using hvvision::Score;
    EXPECT_NEAR(calibrated(Score::movenet_joint, 0.25), 0.1, 1e-12);
    EXPECT_NEAR(calibrated(Score::movenet_joint, 0.35), 0.25, 1e-12);
    EXPECT_EQ(calibrated(Score::movenet_joint, -1), 0);
    EXPECT_EQ(calibrated(Score::movenet_joint, 2), 1);
    EXPECT_TRUE(std::isnan(calibrated(Score::movenet_joint, std::nan(""))));
    double last = -1;
    for (int k = 0; k <= 100; k++) {
        double c = calibrated(Score::movenet_joint, k / 100.0);
        EXPECT_GE(c, last) << k;
        last = c;
    }
}

TEST(VisionBody, BodyposeListsEveryPersonEvenWithoutJoints) {
    hvtest::TempDir dir;
    std::ofstream(dir / "in.pgm") << "P5\n8 6\n255\n" << std::string(48, '\x80');
    std::ofstream(dir / "fake.json") << R"({"movenet": [[
        {"box": [0.1, 0.1, 0.5, 0.8], "score": 0.7,
         "joints": {"left_shoulder": [0.4, 0.75, 0.9], "right_shoulder": [0.2, 0.75, 0.8], "nose": [0.3, 0.85, 0.05]}},
        {"box": [0.6, 0.1, 0.3, 0.3], "score": 0.3, "joints": {"nose": [0.7, 0.3, 0.1]}}
    ], {"error": "the model broke"}]})";
    // The sim switch belongs to the body verb only.
    std::vector<std::string> env = {"HALVANE_ML_FAKE=" + (dir / "fake.json").string(), "HALVANE_SIM_EMPTY_VISION=2"};
    Outcome o = run_tool({"bodypose", (dir / "in.pgm").string()}, env);
    ASSERT_EQ(o.status, 0) << o.err;
    auto doc = hvcore::parse_json(o.out);
    ASSERT_TRUE(doc.has_value()) << o.out;
    ASSERT_EQ(doc->size(), 2u) << o.out;
    const Json& first = (*doc)[0];
    EXPECT_NEAR(first["conf"].get<double>(), 0.7, 1e-9);
    EXPECT_EQ(first["joints"].size(), 3u) << o.out;  // both shoulders and the neck; the nose is noise
    EXPECT_NEAR(first["joints"]["neck_1_joint"][1].get<double>(), 0.25, 1e-9);
    EXPECT_EQ((*doc)[1]["joints"], Json::object());
    EXPECT_EQ(o.out.back(), '\n');
}

TEST(VisionBody, BodyposeFailureIsTheRunsFailure) {
    hvtest::TempDir dir;
    std::ofstream(dir / "in.pgm") << "P5\n8 6\n255\n" << std::string(48, '\x80');
    std::ofstream(dir / "fake.json") << R"({"movenet": [{"error": "the model broke"}]})";
    Outcome o = run_tool({"bodypose", (dir / "in.pgm").string()}, {"HALVANE_ML_FAKE=" + (dir / "fake.json").string()});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "vision: the model broke\n");
}

TEST(VisionBodySamples, ManFromBehindHasBothShouldersAndTheLandscapeNobody) {
    fs::path man = fs::path(HV_SAMPLES_DIR) / "apple-iphone-7-plus.heic";
    fs::path land = fs::path(HV_SAMPLES_DIR) / "avif-yuv420-8bit-2048x858.avif";
    if (!fs::exists(man) || !fs::exists(land)) GTEST_SKIP() << "samples missing under " << HV_SAMPLES_DIR;
    Outcome o = run_tool({"bodypose", man.string()});
    ASSERT_EQ(o.status, 0) << o.err;
    auto doc = hvcore::parse_json(o.out);
    ASSERT_TRUE(doc.has_value() && doc->is_array() && !doc->empty()) << o.out;
    const Json& joints = (*doc)[0]["joints"];
    ASSERT_TRUE(joints.contains("left_shoulder_1_joint") && joints.contains("right_shoulder_1_joint")) << o.out;
    // Stored orientation: he stands on his side, shoulders upper right.
    EXPECT_GT(joints["left_shoulder_1_joint"][0].get<double>(), 0.5) << o.out;
    EXPECT_LT(joints["left_shoulder_1_joint"][1].get<double>(), 0.6) << o.out;

    Outcome none = run_tool({"bodypose", land.string()});
    ASSERT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "[]\n");
}

}  // namespace

namespace {

using hvvision::Pose;

Pose at(std::initializer_list<std::pair<const char*, std::array<double, 2>>> joints, double c = 0.9) {
    Pose p;
    for (const auto& [name, xy] : joints) p[name] = {xy[0], xy[1], c};
    return p;
}

TEST(VisionBodyParts, SwapSideTurnsOnlyTheUnderscoredPrefix) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (Case c : {Case{"left_shoulder_1_joint", "right_shoulder_1_joint"}, Case{"right_hand_joint", "left_hand_joint"},
                   Case{"root", "root"}, Case{"leftish", "leftish"}, Case{"left_", "right_"}, Case{"right_", "left_"}}) {
        EXPECT_EQ(hvvision::swap_side(c.in), c.out) << c.in;
    }
}

TEST(VisionBodyParts, TileBordersAndDuplicates) {
    const auto& first = hvvision::kTiles[0];  // (0, 0, 0.6, 0.6): inner edges at x = 0.6, y = 0.6
    EXPECT_TRUE(hvvision::touches_inner_edge(at({{"a", {0.595, 0.3}}}), first));
    EXPECT_FALSE(hvvision::touches_inner_edge(at({{"a", {0.585, 0.3}}}), first));
    EXPECT_FALSE(hvvision::touches_inner_edge(at({{"a", {0.001, 0.001}}}), first)) << "the photo's own edge";
    EXPECT_TRUE(hvvision::touches_inner_edge(at({{"a", {0.405, 0.3}}}), hvvision::kTiles[1]));

    // Somebody standing across x = 0.5, seen in two tiles a little apart.
    Pose known = at({{"head_joint", {0.5, 0.2}}, {"neck_1_joint", {0.5, 0.3}}, {"root", {0.5, 0.5}}, {"left_foot_joint", {0.52, 0.8}}});
    Pose again = at({{"head_joint", {0.51, 0.2}}, {"neck_1_joint", {0.5, 0.31}}, {"root", {0.49, 0.5}}, {"left_foot_joint", {0.52, 0.79}}});
    EXPECT_TRUE(hvvision::duplicate_of(again, {known}));
    // A small person far away: neither joints nor centres close.
    Pose other = at({{"head_joint", {0.1, 0.7}}, {"neck_1_joint", {0.1, 0.72}}, {"root", {0.1, 0.76}}});
    EXPECT_FALSE(hvvision::duplicate_of(other, {known}));
    // Centres closer than 0.35 x the larger size with no joint in common.
    Pose beside = at({{"x_joint", {0.55, 0.25}}, {"y_joint", {0.55, 0.75}}});
    EXPECT_TRUE(hvvision::duplicate_of(beside, {known}));
}

TEST(VisionBodyParts, PersonCropNeedsMoreThan32Pixels) {
    // 1000 x 1000 photo: a person 15 px across gets a 27 px crop, one 50 px across a 90 px one.
    struct Case {
        double span;
        bool usable;
    };
    for (Case c : {Case{0.015, false}, Case{0.05, true}}) {
        Pose p = at({{"a", {0.5, 0.5}}, {"b", {0.5 + c.span, 0.5 + c.span}}});
        auto crop = hvvision::person_crop(p, 1000, 1000);
        EXPECT_EQ(crop.has_value(), c.usable) << c.span;
        if (crop) {
            EXPECT_NEAR(crop->side, c.span, 1e-12);
            // 0.4 x side (20 px) on three sides, 1.4 times that (28 px) above the highest joint;
            // the far edges rounded up to whole pixels.
            EXPECT_EQ(crop->rect.tl(), cv::Point(480, 472)) << crop->rect;
            EXPECT_NEAR(crop->rect.width, 90, 1) << crop->rect;
            EXPECT_NEAR(crop->rect.height, 98, 1) << crop->rect;
        }
    }
}

TEST(VisionBodyParts, CoveredCountsMoreThanFiftyBytes) {
    cv::Mat m(20, 20, CV_8U, cv::Scalar(0));
    m.reshape(1, 1).colRange(0, 50).setTo(128);
    EXPECT_FALSE(hvvision::covered(m));
    m.reshape(1, 1).colRange(0, 51).setTo(200);
    EXPECT_TRUE(hvvision::covered(m));
    EXPECT_FALSE(hvvision::covered(std::nullopt));
}

TEST(VisionBodyParts, FeatheredPasteRampsFromTheCropsEdges) {
    cv::Mat photo(100, 100, CV_8U, cv::Scalar(100));
    cv::Mat crop(10, 10, CV_8U, cv::Scalar(200));
    // 60 x 60 crop reaching past the right edge (x 50..110).
    hvvision::paste_feathered(photo, crop, cv::Rect(50, 20, 60, 60));
    EXPECT_EQ(photo.at<std::uint8_t>(20, 70), 100) << "the crop's edge keeps the old value";
    EXPECT_EQ(photo.at<std::uint8_t>(32, 70), 150) << "12 px in: half way";
    EXPECT_EQ(photo.at<std::uint8_t>(50, 76), 200) << "24 px in: the crop's value";
    // 10 px from the crop's own right edge, beyond the photo: the ramp ignores the photo's edge.
    EXPECT_EQ(photo.at<std::uint8_t>(50, 99), 141);
    EXPECT_EQ(photo.at<std::uint8_t>(10, 70), 100) << "outside the crop";

    // Two people overlapping: the later crop is blended over the earlier one.
    cv::Mat two(100, 100, CV_8U, cv::Scalar(0));
    hvvision::paste_feathered(two, cv::Mat(4, 4, CV_8U, cv::Scalar(255)), cv::Rect(0, 0, 80, 80));
    hvvision::paste_feathered(two, cv::Mat(4, 4, CV_8U, cv::Scalar(0)), cv::Rect(20, 20, 80, 80));
    EXPECT_EQ(two.at<std::uint8_t>(60, 60), 0);
    EXPECT_EQ(two.at<std::uint8_t>(30, 30), 148) << "10 px into the later crop, over the earlier one's 255";
}

// The whole body verb on scripted people: the whole-photo pass, four tiles (one adds a person,
// one sees the first person again), the four refinement variants per person.
TEST(VisionBody, BodyDocumentFromScriptedPasses) {
    hvtest::TempDir dir;
    cv::Mat pic(300, 400, CV_8UC3, cv::Scalar(90, 120, 150));
    cv::imwrite((dir / "in.png").string(), pic);
    // Scripted poses are Vision-shaped (bottom-left); MoveNet names.
    const char* one = R"({"box": [0.2, 0.2, 0.2, 0.6], "score": 0.8, "joints": {
        "nose": [0.3, 0.8, 0.9], "left_shoulder": [0.35, 0.7, 0.9], "right_shoulder": [0.25, 0.7, 0.9],
        "left_hip": [0.34, 0.45, 0.9], "right_hip": [0.26, 0.45, 0.9], "left_ankle": [0.33, 0.22, 0.9]}})";
    // In the second tile's own fractions: a small person near its middle.
    const char* two = R"({"box": [0.4, 0.4, 0.2, 0.2], "score": 0.6, "joints": {
        "nose": [0.5, 0.6, 0.8], "left_shoulder": [0.53, 0.55, 0.8], "right_shoulder": [0.47, 0.55, 0.8],
        "left_hip": [0.52, 0.45, 0.8], "right_hip": [0.48, 0.45, 0.8], "left_knee": [0.52, 0.42, 0.8]}})";
    std::string script = std::string(R"({"movenet": [[)") + one + "], [], [" + two + "], [], [], " +
                         "[], [], [], [], [], [], [], []]}";
    std::ofstream(dir / "fake.json") << script;
    std::string out = (dir / "mask.png").string();
    Outcome o = run_tool({"body", (dir / "in.png").string(), out},
                         {"HALVANE_ML_FAKE=" + (dir / "fake.json").string(), "HALVANE_SIM_EMPTY_VISION=2"});
    // Sim 2 empties the usual device's pose too: the CPU retry takes the first result.
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err,
              "vision: body pose found nobody on the usual device and 1 on the CPU alone; the CPU is used\n"
              "vision: no person mask on this machine (1 people found by their joints)\n");
    auto doc = hvcore::parse_json(o.out);
    ASSERT_TRUE(doc.has_value()) << o.out;
    ASSERT_EQ(doc->size(), 3u) << o.out;
    EXPECT_NEAR((*doc)[0]["joints"]["neck_1_joint"][1].get<double>(), 0.3, 1e-9);
    // The tile person mapped into the photo: the second tile starts at x = 0.4.
    EXPECT_NEAR((*doc)[1]["joints"]["head_joint"][0].get<double>(), 0.4 + 0.6 * 0.5, 1e-9) << o.out;
    EXPECT_NEAR((*doc)[1]["joints"]["head_joint"][1].get<double>(), 0.6 * 0.4, 1e-9) << o.out;
    EXPECT_EQ((*doc)[2], Json({{"hands", Json::array()}, {"handJoints", Json::array()}, {"stalled", false}, {"noMask", true}}));
    cv::Mat m = cv::imread(out, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(m.size(), cv::Size(400, 300));
    EXPECT_EQ(cv::countNonZero(m), 0);
}

TEST(VisionBody, StallOnTheWholePhotoFailsWithoutAFile) {
    hvtest::TempDir dir;
    cv::imwrite((dir / "in.png").string(), cv::Mat(60, 80, CV_8UC3, cv::Scalar(90, 120, 150)));
    std::ofstream(dir / "fake.json") << R"({"movenet": [{"hang": true}]})";
    std::string out = (dir / "mask.png").string();
    Outcome o = run_tool({"body", (dir / "in.png").string(), out},
                         {"HALVANE_ML_FAKE=" + (dir / "fake.json").string(), "HALVANE_VISION_GUARD_SCALE=0.02"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "vision: stage timed out after 10.0s, skipping the rest\nvision: stalled on the whole photo\n");
    EXPECT_FALSE(fs::exists(out));
}

TEST(VisionBodySamples, ManFromBehindIsFoundAndCovered) {
    fs::path man = fs::path(HV_SAMPLES_DIR) / "apple-iphone-7-plus.heic";
    if (!fs::exists(man)) GTEST_SKIP() << "sample missing: " << man;
    hvtest::TempDir dir;
    std::string out = (dir / "mask.png").string();
    Outcome o = run_tool({"body", man.string(), out});
    ASSERT_EQ(o.status, 0) << o.err;
    auto doc = hvcore::parse_json(o.out);
    ASSERT_TRUE(doc.has_value() && doc->size() >= 2) << o.out;
    const Json& joints = (*doc)[0]["joints"];
    EXPECT_TRUE(joints.contains("left_shoulder_1_joint") && joints.contains("right_shoulder_1_joint")) << o.out;
    EXPECT_EQ(doc->back()["noMask"], false);
    cv::Mat m = cv::imread(out, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(m.type(), CV_8UC1);
    ASSERT_EQ(m.size(), cv::Size(4032, 3024));
    EXPECT_GT(cv::mean(m(cv::Rect(2600, 240, 1200, 760)))[0], 200) << "his back";

    // The test switch: the CPU takes over the pose, and the mask too ("1") or nobody's ("2").
    struct Case {
        const char* sim;
        std::string err;
        bool no_mask;
    };
    const std::string retry = "vision: body pose found nobody on the usual device and 1 on the CPU alone; the CPU is used\n";
    for (const Case& c : {Case{"1", retry + "vision: the person mask was empty on the usual device; made on the CPU alone (accurate)\n", false},
                          Case{"2", retry + "vision: no person mask on this machine (1 people found by their joints)\n", true}}) {
        Outcome s = run_tool({"body", man.string(), out}, {std::string("HALVANE_SIM_EMPTY_VISION=") + c.sim});
        ASSERT_EQ(s.status, 0) << c.sim << ": " << s.err;
        EXPECT_EQ(s.err, c.err) << c.sim;
        auto d = hvcore::parse_json(s.out);
        ASSERT_TRUE(d.has_value() && d->size() >= 2) << s.out;
        EXPECT_EQ(d->back()["noMask"], c.no_mask) << c.sim;
        cv::Mat sm = cv::imread(out, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(sm.size(), cv::Size(4032, 3024)) << c.sim;
        if (c.no_mask) EXPECT_EQ(cv::countNonZero(sm), 0) << c.sim;
        else EXPECT_GT(cv::mean(sm(cv::Rect(2600, 240, 1200, 760)))[0], 200) << c.sim;
    }
}

TEST(VisionBodySamples, LandscapeHasOnlyTheLastObjectAndAnEmptyMask) {
    fs::path land = fs::path(HV_SAMPLES_DIR) / "avif-yuv420-8bit-2048x858.avif";
    if (!fs::exists(land)) GTEST_SKIP() << "sample missing: " << land;
    hvtest::TempDir dir;
    std::string out = (dir / "mask.png").string();
    Outcome o = run_tool({"body", land.string(), out});
    ASSERT_EQ(o.status, 0) << o.err;
    auto doc = hvcore::parse_json(o.out);
    ASSERT_TRUE(doc.has_value()) << o.out;
    EXPECT_EQ(*doc, Json::array({Json{{"hands", Json::array()}, {"handJoints", Json::array()}, {"stalled", false}, {"noMask", false}}}));
    cv::Mat m = cv::imread(out, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(m.type(), CV_8UC1);
    ASSERT_EQ(m.size(), cv::Size(2048, 858));
    EXPECT_EQ(cv::countNonZero(m), 0);
}

}  // namespace

#include "vision/hands.hpp"

namespace {

// A hand of `n` points (bottom-left origin) around (x, y), at confidence `c`.
hvvision::HandObservation hand_at(double x, double y, int n, double c = 0.9) {
    hvvision::HandObservation h;
    for (int k = 0; k < n; k++) h[hvvision::kHandJoints[k]] = {x + 0.001 * k, y - 0.001 * k, c};
    return h;
}

TEST(VisionHands, EightSurePointsMakeAHand) {
    auto seven = hand_at(0.5, 0.5, 7);
    auto eight = hand_at(0.5, 0.5, 8);
    auto no_wrist = hand_at(0.2, 0.8, 21);
    no_wrist.erase("wrist");
    no_wrist["thumbTip"].confidence = 0.05;  // a weak joint: no point, still a joint
    auto found = hvvision::hands_of({seven, eight, no_wrist});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].points.size(), 8u);
    EXPECT_NEAR(found[0].joints.at("wrist")[1], 0.5, 1e-12);  // top-left origin
    EXPECT_EQ(found[1].points.size(), 19u);
    EXPECT_FALSE(found[1].joints.count("wrist"));
    EXPECT_NEAR(found[1].joints.at("thumbTip")[2], 0.05, 1e-12);
}

TEST(VisionHands, TheSameHandTwiceIsListedOnce) {
    auto in = [](double x) {
        hvvision::Hand h;
        for (int k = 0; k < 8; k++) h.points.push_back({x, 0.5});
        h.joints["wrist"] = {x, 0.5, 0.9};
        return h;
    };
    hvvision::HandLists lists;
    hvvision::add_hands(lists, {in(0.5)}, {0, 0, 1, 1});
    // The crop covers the right half: x 0.02 of it is 0.01 in the photo.
    hvvision::add_hands(lists, {in(0.02)}, {0.5, 0, 0.5, 1});
    ASSERT_EQ(lists.hands.size(), 1u);
    hvvision::add_hands(lists, {in(0.06)}, {0.5, 0, 0.5, 1});
    ASSERT_EQ(lists.hands.size(), 2u);
    EXPECT_NEAR(lists.hands[1][0][0], 0.53, 1e-12);
    EXPECT_NEAR(lists.joints[1].at("wrist")[0], 0.53, 1e-12);
}

TEST(VisionHands, HandCropFrom32Pixels) {
    // 1000 x 1000: joints 0.018 apart give a crop 34 px wide (whole pixels), 0.017 apart 31.
    struct Case {
        double span;
        bool searched;
    };
    for (Case c : {Case{0.017, false}, Case{0.018, true}}) {
        hvvision::Pose p = {{"a", {0.5, 0.5, 0.9}}, {"b", {0.5 + c.span, 0.5 + c.span, 0.9}}};
        EXPECT_EQ(hvvision::hand_crop(p, 1000, 1000).has_value(), c.searched) << c.span;
    }
    // Near the top: clamped to 0.
    hvvision::Pose top = {{"a", {0.5, 0.01, 0.9}}, {"b", {0.6, 0.2, 0.9}}};
    auto r = hvvision::hand_crop(top, 1000, 1000);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->y, 0);
}

// The body verb's hand lists from scripted hands: the whole photo's, then a person's crop.
TEST(VisionHands, BodyDocumentCarriesTheHands) {
    hvtest::TempDir dir;
    cv::imwrite((dir / "in.png").string(), cv::Mat(300, 400, CV_8UC3, cv::Scalar(90, 120, 150)));
    std::ofstream(dir / "fake.json") << R"({"movenet": [[], [], [], [], []],
        "hands": [[{"wrist": [0.1, 0.9, 0.8], "thumbCMC": [0.11, 0.9, 0.8], "thumbMP": [0.12, 0.9, 0.8], "thumbIP": [0.13, 0.9, 0.8],
                    "thumbTip": [0.14, 0.9, 0.8], "indexMCP": [0.15, 0.9, 0.8], "indexPIP": [0.16, 0.9, 0.8], "indexDIP": [0.17, 0.9, 0.8]}]]})";
    std::string out = (dir / "mask.png").string();
    Outcome o = run_tool({"body", (dir / "in.png").string(), out},
                         {"HALVANE_ML_FAKE=" + (dir / "fake.json").string(), "HALVANE_SIM_EMPTY_VISION=2"});
    ASSERT_EQ(o.status, 0) << o.err;
    auto doc = hvcore::parse_json(o.out);
    ASSERT_TRUE(doc.has_value() && doc->size() == 1) << o.out;
    const Json& last = doc->back();
    ASSERT_EQ(last["hands"].size(), 1u) << o.out;
    EXPECT_EQ(last["hands"][0].size(), 8u);
    EXPECT_NEAR(last["handJoints"][0]["wrist"][1].get<double>(), 0.1, 1e-9);
}

}  // namespace

#include "vision/bodyeval.hpp"

namespace {

using hvvision::Joint;

TEST(VisionBodyEval, MediansMeansAndDistances) {
    // x values 0.1, 0.2, 0.3, 0.9 of one joint: the reference takes the upper middle, the
    // robust merge the mean of the middle two (then its inliers near 0.25).
    std::vector<Pose> four;
    for (double x : {0.1, 0.2, 0.3, 0.9}) four.push_back({{"j", {x, 0.5, 1.0}}});
    EXPECT_NEAR(hvvision::reference_of(four).at("j")[0], 0.3, 1e-12);
    // Inliers within 0.1 x 1.0 of 0.25: 0.2 and 0.3.
    EXPECT_NEAR(hvvision::merge_robust(four, 0.1, 1.0, 1.0).at("j")[0], 0.25, 1e-12);
    // Two members: both kept, whatever the threshold.
    std::vector<Pose> two = {{{"j", {0.1, 0.5, 1.0}}}, {{"j", {0.9, 0.5, 1.0}}}};
    EXPECT_NEAR(hvvision::merge_robust(two, 0.001, 1.0, 1.0).at("j")[0], 0.5, 1e-12);
    EXPECT_NEAR(hvvision::merge_mean(two).at("j")[0], 0.5, 1e-12);

    // With 6 samples a joint seen 3 times enters the reference, one seen twice does not.
    std::vector<Pose> six(6, Pose{{"always", {0.5, 0.5, 1.0}}});
    for (int k = 0; k < 3; k++) six[k]["thrice"] = {0.4, 0.4, 1.0};
    for (int k = 0; k < 2; k++) six[k]["twice"] = {0.4, 0.4, 1.0};
    Pose ref = hvvision::reference_of(six);
    EXPECT_TRUE(ref.count("thrice"));
    EXPECT_FALSE(ref.count("twice"));

    // avg: halfway at equal confidence, the confidence kept.
    Joint mid = hvvision::avg({{"j", {0.2, 0.4, 0.5}}}, Pose{{"j", {0.4, 0.6, 0.5}}, {"k", {0.1, 0.1, 0.3}}}).at("j");
    EXPECT_NEAR(mid[0], 0.3, 1e-12);
    EXPECT_NEAR(mid[1], 0.5, 1e-12);
    EXPECT_EQ(mid[2], 0.5);

    // dis: 3 shared joints give nothing, 4 a number in shoulder widths.
    Pose refp = {{"a", {0, 0, 1}}, {"b", {0, 0, 1}}, {"c", {0, 0, 1}}, {"d", {0, 0, 1}}};
    Pose three = {{"a", {0.1, 0, 1}}, {"b", {0.1, 0, 1}}, {"c", {0.1, 0, 1}}, {"z", {0.1, 0, 1}}};
    EXPECT_FALSE(hvvision::dis(three, refp, 2.0, 0.5).has_value());
    three["d"] = {0.1, 0, 1};
    auto e = hvvision::dis(three, refp, 2.0, 0.5);
    ASSERT_TRUE(e.has_value());
    EXPECT_NEAR(*e, 0.1 * 2.0 / 0.5, 1e-12);
}

// bodyeval on scripted people: who is not measured.
TEST(VisionBodyEval, PeopleWhoCannotBeMeasuredLeaveNoNumbers) {
    hvtest::TempDir dir;
    cv::imwrite((dir / "in.png").string(), cv::Mat(300, 300, CV_8UC3, cv::Scalar(90, 120, 150)));
    auto person = [](double shoulders) {
        std::string l = std::to_string(0.5 + shoulders / 2), r = std::to_string(0.5 - shoulders / 2);
        return std::string(R"({"box": [0.3, 0.1, 0.4, 0.8], "joints": {"nose": [0.5, 0.85, 0.9], "left_shoulder": [)") + l +
               R"(, 0.75, 0.9], "right_shoulder": [)" + r + R"(, 0.75, 0.9], "left_hip": [0.55, 0.45, 0.9], "right_hip": [0.45, 0.45, 0.9],)" +
               R"( "left_ankle": [0.55, 0.15, 0.9]}})";
    };
    struct Case {
        const char* what;
        std::string script;
    };
    std::string five_of_twelve = "[[" + person(0.1) + "]";
    for (int k = 0; k < 12; k++) five_of_twelve += k < 5 ? ", [" + person(0.1) + "]" : ", []";
    five_of_twelve += "]";
    for (const Case& c : {Case{"shoulders 0.015 apart", "[[" + person(0.015) + "]]"}, Case{"5 of 12 samples", five_of_twelve},
                          Case{"nobody", "[[]]"}}) {
        std::ofstream(dir / "fake.json") << R"({"movenet": )" << c.script << "}";
        Outcome o = run_tool({"bodyeval", (dir / "in.png").string()}, {"HALVANE_ML_FAKE=" + (dir / "fake.json").string()});
        EXPECT_EQ(o.status, 0) << c.what << ": " << o.err;
        EXPECT_EQ(o.out, "{}\n") << c.what;
    }

    // 6 of 12 samples: measured, one number for every method (the 12 method passes all see him).
    std::string six = "[[" + person(0.1) + "]";
    for (int k = 0; k < 24; k++) six += (k < 6 || k >= 12) ? ", [" + person(0.1) + "]" : ", []";
    six += "]";
    std::ofstream(dir / "fake.json") << R"({"movenet": )" << six << "}";
    Outcome o = run_tool({"bodyeval", (dir / "in.png").string()}, {"HALVANE_ML_FAKE=" + (dir / "fake.json").string()});
    ASSERT_EQ(o.status, 0) << o.err;
    auto doc = hvcore::parse_json(o.out);
    ASSERT_TRUE(doc.has_value()) << o.out;
    for (const char* label : {"full", "crop", "crop+flip", "crop1.5+flip", "ens4", "ens4mean", "ens4rob10", "ens4rob20"}) {
        ASSERT_TRUE(doc->contains(label)) << label << " in " << o.out;
        ASSERT_EQ((*doc)[label].size(), 1u) << label;
        EXPECT_GE((*doc)[label][0].get<double>(), 0) << label;
    }
}

}  // namespace
