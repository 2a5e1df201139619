// Face landmarks: the eye opening, the seeding rule, the outline, the landmarks and faceinfo
// verbs on scripted detectors and meshes, and the real models on the sample portrait.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <set>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/base/json.hpp"
#include "core/base/tests/test_support.hpp"
#include "face_script.hpp"
#include "tool_run.hpp"
#include "vision/landmarks.hpp"

namespace {

namespace fs = std::filesystem;
using hvcore::Json;
using hvtest::Outcome;
using hvtest::run_tool;
using hvtest::sample;
using hvtest::sidecar_built;
using hvvision::FaceBox;
using hvvision::FaceObservation;


std::vector<cv::Point2d> ellipse(double a, double b, double turn, int n) {
    std::vector<cv::Point2d> out;
    for (int k = 0; k < n; k++) {
        double t = 2 * M_PI * k / n, x = a * std::cos(t), y = b * std::sin(t);
        out.push_back({100 + x * std::cos(turn) - y * std::sin(turn), 50 + x * std::sin(turn) + y * std::cos(turn)});
    }
    return out;
}

TEST(VisionLandmarks, OpeningIsTheOutlinesAspectAcrossItsOwnAxis) {
    struct Case {
        const char* what;
        std::vector<cv::Point2d> pts;
        double want;
    } cases[] = {
        {"three points", {{0, 0}, {2, 0}, {1, 1}}, -1},
        {"coinciding points", {{3, 3}, {3, 3}, {3, 3}, {3, 3}}, -1},
        {"a 2:1 level outline", ellipse(20, 10, 0, 16), 0.5},
        {"the same turned by 30 degrees", ellipse(20, 10, M_PI / 6, 16), 0.5},
        {"a closed eye", ellipse(20, 1, 0.2, 16), 0.05},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(hvvision::opening(c.pts), c.want, 1e-9);
    }
}

TEST(VisionLandmarks, RectanglesNearAPlainFaceAreNotSeeded) {
    FaceObservation face;
    face.box = {0.25, 0.25, 0.25, 0.25};  // dyadic fractions: the boundary case is exact
    // Centres 0.49 and 0.5 of the larger width (0.25 here, or 0.5 for the wide rectangle) away.
    struct Case {
        hvvision::NormRect r;
        bool missed;
    } cases[] = {
        {{0.25 + 0.1225, 0.25, 0.25, 0.25}, false},
        {{0.25 + 0.125, 0.25, 0.25, 0.25}, true},
        {{0.37, 0.25, 0.5, 0.25}, false},  // its own width is the larger one
        {{0.375, 0.25, 0.5, 0.25}, true},
        {{0.25, 0.25 + 0.125, 0.25, 0.25}, true},  // straight above by half the width
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.r.x);
        auto missed = hvvision::missed_rectangles({face}, {FaceBox{c.r, 0.9, {}}});
        EXPECT_EQ(missed.size(), c.missed ? 1u : 0u);
    }
    EXPECT_EQ(hvvision::missed_rectangles({}, {FaceBox{face.box, 0.9, {}}}).size(), 1u);
}

TEST(VisionLandmarks, HullIsTheClockwiseOutlineWithoutInnerOrCollinearPoints) {
    std::vector<cv::Point2d> pts = {{0, 0}, {2, 0}, {1, 0}, {2, 2}, {0, 2}, {1, 1}, {0, 1}};
    auto h = hvvision::hull(pts);
    std::vector<cv::Point2d> want = {{0, 0}, {0, 2}, {2, 2}, {2, 0}};
    // Sorted by x: the lower chain in y-down image terms climbs the left edge first.
    ASSERT_EQ(h.size(), 4u);
    double area = 0;
    for (std::size_t k = 0; k < h.size(); k++) area += h[k].x * h[(k + 1) % 4].y - h[(k + 1) % 4].x * h[k].y;
    EXPECT_NEAR(std::abs(area) / 2, 4, 1e-12);
    EXPECT_EQ(h[0], cv::Point2d(0, 0));
    for (const auto& p : h) EXPECT_NE(p, cv::Point2d(1, 0)) << "collinear point kept";
    EXPECT_EQ(hvvision::hull({{1, 1}, {0, 0}}).size(), 2u);
}

using hvtest::mesh_script;
using hvtest::Scripted;

TEST(VisionLandmarks, FacesOnlyTheRectanglesFoundComeLastAndSeeded) {
    // BlazeFace finds two faces; the mesh accepts the first and refuses the second (NaN
    // presence); HOG finds a third far away, which gets its landmarks by seeding at a
    // presence the plain request would refuse.
    Json script = {
        {"blazeface", Json::array({Json::array({{{"box", {0.1, 0.5, 0.3, 0.3}}, {"score", 0.9}}, {{"box", {0.6, 0.1, 0.3, 0.3}}, {"score", 0.8}}}),
                                   Json::array({{{"box", {0.1, 0.5, 0.3, 0.3}}, {"score", 0.9}}})})},
        {"hog", Json::array({Json::array({{{"box", {0.55, 0.55, 0.3, 0.3}}, {"score", 0.7}}})})},
        {"facemesh", Json::array({mesh_script(1.5, 1), mesh_script(NAN, 1), mesh_script(-1, 1)})},
    };
    Scripted s(script);
    Outcome o = run_tool({"landmarks", s.in}, s.env);
    ASSERT_EQ(o.status, 0) << o.err;
    Json doc = Json::parse(o.out);
    ASSERT_EQ(doc.size(), 2u) << o.out;
    EXPECT_FALSE(doc[0].contains("seeded"));
    EXPECT_EQ(doc[1].value("seeded", false), true);
    EXPECT_NEAR(doc[1]["x"].get<double>(), 0.55, 1e-9);
    EXPECT_NEAR(doc[1]["y"].get<double>(), 0.15, 1e-9);
    ASSERT_EQ(doc[0]["parts"].size(), 10u) << doc[0]["parts"].dump();
    EXPECT_EQ(doc[0]["parts"]["leftEye"].size(), 8u);
    EXPECT_EQ(doc[0]["parts"]["faceContour"].size(), 23u);
    EXPECT_EQ(doc[0]["parts"]["leftPupil"].size(), 1u);
    // The subject's left eye (eye A, drawn right of eye B in the crop) lies right in the image.
    EXPECT_GT(doc[0]["parts"]["leftEye"][0][0].get<double>(), doc[0]["parts"]["rightEye"][0][0].get<double>());
}

TEST(VisionLandmarks, SeededFacesHoldOnlyTheLatestCallsSeededFaces) {
    // The first call finds its face only by seeding; the second finds one plainly and has no
    // rectangle request left to seed from.
    Json script = {
        {"blazeface", Json::array({Json::array(), Json::array(), Json::array({{{"box", {0.2, 0.2, 0.5, 0.5}}}}), {{"error", "no rectangles"}}})},
        {"hog", Json::array({Json::array({{{"box", {0.3, 0.3, 0.4, 0.4}}, {"score", 0.7}}})})},
        {"facemesh", Json::array({mesh_script(-1, 1), mesh_script(1, 1)})},
    };
    hvtest::TempDir dir;
    std::ofstream(dir / "fake.json") << script.dump();
    ::setenv("HALVANE_ML_FAKE", (dir / "fake.json").c_str(), 1);
    hvvision::Run run;
    cv::Mat image(100, 100, CV_8UC3, cv::Scalar::all(100));
    auto first = hvvision::face_landmarks(run, hvvision::Device::usual, image);
    auto seeded_then = run.seeded_faces;
    auto second = hvvision::face_landmarks(run, hvvision::Device::usual, image);
    ::unsetenv("HALVANE_ML_FAKE");
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ(seeded_then, std::set<std::string>{first->front().id});
    ASSERT_EQ(second->size(), 1u);
    EXPECT_TRUE(run.seeded_faces.empty()) << "the first call's seeded face is still listed";
}

TEST(VisionLandmarks, FaceinfoMeasuresEachEyeAndDropsFacesWithoutPresence) {
    Json script = {
        {"blazeface", Json::array({Json::array({{{"box", {0.1, 0.1, 0.8, 0.8}}, {"score", 0.9}}, {{"box", {0.6, 0.1, 0.3, 0.3}}, {"score", 0.8}}})})},
        {"facemesh", Json::array({mesh_script(2, 0.5), mesh_script(-0.1, 1)})},
    };
    Scripted s(script);
    Outcome o = run_tool({"faceinfo", s.in}, s.env);
    ASSERT_EQ(o.status, 0) << o.err;
    Json doc = Json::parse(o.out);
    ASSERT_EQ(doc.size(), 1u) << o.out;
    EXPECT_NEAR(doc[0]["leftEye"].get<double>(), 0.5, 0.02);  // every other of 16 outline points
    EXPECT_NEAR(doc[0]["rightEye"].get<double>(), 0.0, 1e-6);  // a flat line: closed
    double q = doc[0]["quality"].get<double>();
    EXPECT_GE(q, 0);
    EXPECT_LE(q, 1);
    for (const char* k : {"x", "y", "w", "h"}) EXPECT_TRUE(doc[0].contains(k)) << k;

    Json broke = {{"blazeface", Json::array({{{"error", "detector broke"}}})}};
    Scripted b(broke);
    Outcome f = run_tool({"faceinfo", b.in}, b.env);
    EXPECT_EQ(f.status, 1);
    EXPECT_NE(f.err.find("vision: detector broke"), std::string::npos) << f.err;
}

TEST(VisionLandmarks, TheAstronautsFaceAndEyesAndATurnedCopy) {
    fs::path in = sample("nasa-astronaut-portrait.png"), back = sample("apple-iphone-7-plus.heic");
    if (!fs::exists(in) || !fs::exists(back)) GTEST_SKIP() << "samples missing under " << HV_SAMPLES_DIR;
    if (!sidecar_built()) GTEST_SKIP() << "the sidecar is not built beside the tool";
    Outcome info = run_tool({"faceinfo", in.string()});
    ASSERT_EQ(info.status, 0) << info.err;
    Json faces = Json::parse(info.out);
    ASSERT_EQ(faces.size(), 1u) << info.out;
    EXPECT_GT(faces[0]["leftEye"].get<double>(), 0.17);
    EXPECT_GT(faces[0]["rightEye"].get<double>(), 0.17);
    EXPECT_GT(faces[0]["quality"].get<double>(), 0.5);

    hvtest::TempDir dir;
    cv::Mat img = cv::imread(in.string()), turned;
    cv::warpAffine(img, turned, cv::getRotationMatrix2D({256, 256}, -30, 1), img.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    std::string turned_path = (dir / "turned.png").string();
    cv::imwrite(turned_path, turned);
    for (const std::string& path : {in.string(), turned_path}) {
        SCOPED_TRACE(path);
        Outcome o = run_tool({"landmarks", path});
        ASSERT_EQ(o.status, 0) << o.err;
        Json doc = Json::parse(o.out);
        ASSERT_EQ(doc.size(), 1u) << o.out;
        EXPECT_EQ(doc[0]["parts"].size(), 10u);
        // The mesh follows the turn: the pupils' line tilts by it (clockwise on the screen).
        const Json &l = doc[0]["parts"]["leftPupil"][0], &r = doc[0]["parts"]["rightPupil"][0];
        double tilt = std::atan2(l[1].get<double>() - r[1].get<double>(), l[0].get<double>() - r[0].get<double>()) * 180 / M_PI;
        EXPECT_NEAR(tilt, path == turned_path ? 30 : 0, 6);
    }
    Outcome behind = run_tool({"landmarks", back.string()});
    ASSERT_EQ(behind.status, 0) << behind.err;
    EXPECT_EQ(behind.out, "[]\n");
}

}  // namespace
