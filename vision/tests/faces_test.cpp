// Face rectangles: BlazeFace's anchors and decoding, the HOG detector, their merge, and the
// faces verb on scripted detectors and on the sample photos.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include <opencv2/imgcodecs.hpp>

#include "core/base/json.hpp"
#include "core/base/tests/test_support.hpp"
#include "tool_run.hpp"
#include "vision/faces.hpp"
#include "vision/image.hpp"

namespace {

namespace fs = std::filesystem;
using hvcore::Json;
using hvtest::Outcome;
using hvtest::run_tool;
using hvtest::sample;
using hvtest::sidecar_built;
using hvvision::FaceBox;
using hvvision::NormRect;


// Checks face finding from the inside out: pure functions on numbers worked out by hand first,
// then the whole tool as a separate process. Raw scores and offsets are decoded against the anchor
// table into boxes with a bottom-left origin, HOG finds are merged in behind them, and the verb
// turns the boxes to a top-left origin when it writes JSON. Some verb tests script both detectors
// through HALVANE_ML_FAKE and so need no model. The tests on sample photos skip when a photo they
// need is absent.
TEST(VisionFaces, AnchorsCoverBothStridesInTheModelsOrder) {
    auto a = hvvision::blazeface_anchors();
    // For a 256 pixel input, 16 x 16 cells of 2 anchors give 512 and 8 x 8 cells of 6 give 384,
    // 896 together. Scores, boxes and anchors are matched by index alone, so a changed order would
    // misplace faces without any error.
    ASSERT_EQ(a.size(), 896u);
    // Stride 16: two anchors per cell, row by row.
    EXPECT_FLOAT_EQ(a[0][0], 1 / 32.f);
    EXPECT_FLOAT_EQ(a[1][0], 1 / 32.f);
    EXPECT_FLOAT_EQ(a[2][0], 3 / 32.f);
    // One row is 16 cells of two anchors, so index 32 opens the second row, whose centre lies at
    // 1.5 / 16 = 3 / 32.
    EXPECT_FLOAT_EQ(a[32][1], 3 / 32.f);
    // Stride 32: six per cell.
    EXPECT_FLOAT_EQ(a[512][0], 1 / 16.f);
    EXPECT_FLOAT_EQ(a[517][0], 1 / 16.f);
    // Indices 512 to 517 are the first cell's six anchors; 518 opens the next cell, centred at 1.5
    // / 8 = 3 / 16.
    EXPECT_FLOAT_EQ(a[518][0], 3 / 16.f);
    EXPECT_FLOAT_EQ(a[895][0], 15 / 16.f);
    EXPECT_FLOAT_EQ(a[895][1], 15 / 16.f);
}

TEST(VisionFaces, DecodingMapsTheLetterboxBackAndSuppressesDuplicates) {
    // Each anchor owns 16 numbers: centre offset x and y, width, height, then six keypoint pairs.
    // A score of -10 is a sigmoid of about 0.00005, so anchors not set below stay under the gate.
    std::vector<float> scores(896, -10.f), boxes(896 * 16, 0.f);
    auto anchors = hvvision::blazeface_anchors();
    // Anchors 600 and 601 share a cell: the same face twice, the weaker one must go.
    for (int i : {600, 601}) {
        // The sigmoids are about 0.95 and 0.88, so both pass the gate and only suppression can
        // bring the count down to one.
        scores[i] = i == 600 ? 3.f : 2.f;
        boxes[i * 16 + 0] = 8;   // centre 8 input pixels right of the anchor
        boxes[i * 16 + 2] = 64;  // a quarter of the input wide
        boxes[i * 16 + 3] = 64;
        boxes[i * 16 + 4] = -16;  // keypoint 0 left of the anchor
    }
    scores[700] = 0.2f;  // sigmoid 0.55: under the gate
    // In the square input this box begins at y 0.3125, just where the first face's box ends.
    // Suppression could not hide it, so a gate that let it through would give two faces.
    boxes[700 * 16 + 2] = boxes[700 * 16 + 3] = 64;
    // A 400 x 200 picture letterboxed: the square input spans y -100..300.
    auto found = hvvision::decode_blazeface(scores, boxes, 0, -100, 400, 400, 200);
    ASSERT_EQ(found.size(), 1u);
    const FaceBox& f = found[0];
    double ax = anchors[600][0], ay = anchors[600][1];
    // Offsets are in 1/256 of the square input, whose side is 400 photo pixels. Across there is no
    // shift; down, the 100 pixels of padding come off before dividing by the height of 200.
    double cx = (ax + 8 / 256.0) * 400 / 400, cy = ((ay * 400) - 100) / 200;
    EXPECT_NEAR(f.box.w, 0.25 * 400 / 400, 1e-6);
    EXPECT_NEAR(f.box.h, 0.25 * 400 / 200, 1e-6);
    EXPECT_NEAR(f.box.x + f.box.w / 2, cx, 1e-6);
    // Anchor 600 sits at y 0.1875, so cy is (75 - 100) / 200 = -0.125, above the picture: decoded
    // boxes are not clipped to the photo.
    EXPECT_NEAR(1 - (f.box.y + f.box.h / 2), cy, 1e-6);  // bottom-left origin
    ASSERT_EQ(f.keypoints.size(), 6u);
    // Keypoints are measured from the anchor, not from the shifted box centre: 0.8125 - 0.0625 =
    // 0.75.
    EXPECT_NEAR(f.keypoints[0].x, ax - 16 / 256.0, 1e-6);
    EXPECT_GT(f.confidence, 0.8);
    EXPECT_LE(f.confidence, 1.0);
    // Outputs of another size are nothing, not a read past their end.
    EXPECT_TRUE(hvvision::decode_blazeface(std::vector<float>(895, 3.f), boxes, 0, 0, 1, 1, 1).empty());
}

TEST(VisionFaces, HogFacesMergeOnlyAboveHalfOverlap) {
    const NormRect a{0.2, 0.2, 0.4, 0.4};
    // Two equal boxes 0.4 wide, shifted sideways by s, overlap by (0.4 - s) / (0.4 + s). Solved
    // for 0.51 this gives s = 0.4 * 0.49 / 1.51, about 0.130, and for 0.49 about 0.137, which puts
    // two rows just either side of one half.
    struct Case {
        NormRect b;
        double iou;
        std::size_t merged;
    } cases[] = {
        {{0.2, 0.2, 0.4, 0.4}, 1.0, 1},
        {{0.6, 0.2, 0.4, 0.4}, 0.0, 2},         // touching edges only
        {{0.3, 0.2, 0.4, 0.4}, 0.6, 1},         // 0.3 / 0.5 of the union
        {{0.2 + 0.4 * 0.49 / 1.51, 0.2, 0.4, 0.4}, 0.51, 1},
        {{0.2 + 0.4 * 0.51 / 1.49, 0.2, 0.4, 0.4}, 0.49, 2},
        {{0.2, 0.2, 0.0, 0.4}, 0.0, 2},         // empty box
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.b.x);
        EXPECT_NEAR(hvvision::iou(a, c.b), c.iou, 1e-9);
        std::vector<FaceBox> first = {{a, 0.9, {}}};
        auto merged = hvvision::merge_faces(first, {{c.b, 0.7, {}}});
        EXPECT_EQ(merged.size(), c.merged);
        // The first detector's find stays in front with its own confidence, whether the HOG find
        // is dropped or added.
        EXPECT_EQ(merged[0].confidence, 0.9);
    }
    // Two HOG faces over each other are both kept: the merge only drops finds of the other detector.
    auto both = hvvision::merge_faces({}, {{a, 0.7, {}}, {a, 0.6, {}}});
    EXPECT_EQ(both.size(), 2u);
}

TEST(VisionFaces, VerbWritesBothDetectorsFindsTopLeft) {
    hvtest::TempDir dir;
    cv::imwrite((dir / "in.png").string(), cv::Mat(40, 60, CV_8UC3, cv::Scalar::all(90)));
    // The outer list has one entry for each run of the detector, the inner one that run's faces,
    // with y measured from the bottom.
    std::ofstream(dir / "fake.json") << R"({"blazeface": [[{"box": [0.1, 0.5, 0.2, 0.3], "score": 0.95}]],
        "hog": [[{"box": [0.11, 0.5, 0.2, 0.3], "score": 0.7}, {"box": [0.6, 0.1, 0.25, 0.25], "score": 0.65}]]})";
    Outcome o = run_tool({"faces", (dir / "in.png").string()}, {"HALVANE_ML_FAKE=" + (dir / "fake.json").string()});
    ASSERT_EQ(o.status, 0) << o.err;
    Json doc = Json::parse(o.out);
    // Three finds go in. The first HOG box is only 0.01 to the right of BlazeFace's, an overlap of
    // 0.19 / 0.21 or about 0.9, so it is dropped.
    ASSERT_EQ(doc.size(), 2u) << o.out;
    EXPECT_NEAR(doc[0]["x"].get<double>(), 0.1, 1e-9);
    EXPECT_NEAR(doc[0]["y"].get<double>(), 0.2, 1e-9);  // 1 - (0.5 + 0.3)
    EXPECT_NEAR(doc[0]["w"].get<double>(), 0.2, 1e-9);
    EXPECT_NEAR(doc[0]["h"].get<double>(), 0.3, 1e-9);
    EXPECT_EQ(doc[0]["conf"].get<double>(), 0.95);
    EXPECT_NEAR(doc[1]["y"].get<double>(), 0.65, 1e-9);
    EXPECT_EQ(doc[1]["conf"].get<double>(), 0.65);
}

TEST(VisionFaces, VerbFailuresAndEmptyAnswers) {
    hvtest::TempDir dir;
    cv::imwrite((dir / "in.png").string(), cv::Mat(40, 60, CV_8UC3, cv::Scalar::all(90)));
    // An object with `error` scripts a run that fails, while an empty list scripts one that finds
    // nothing; the verb must keep the two apart by status.
    std::ofstream(dir / "broke.json") << R"({"blazeface": [{"error": "model broke"}], "hog": [[]]})";
    std::ofstream(dir / "none.json") << R"({"blazeface": [[]], "hog": [[]]})";
    Outcome broke = run_tool({"faces", (dir / "in.png").string()}, {"HALVANE_ML_FAKE=" + (dir / "broke.json").string()});
    EXPECT_EQ(broke.status, 1);
    EXPECT_EQ(broke.out, "");
    EXPECT_NE(broke.err.find("vision: model broke"), std::string::npos) << broke.err;
    Outcome none = run_tool({"faces", (dir / "in.png").string()}, {"HALVANE_ML_FAKE=" + (dir / "none.json").string()});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "[]\n");
    Outcome usage = run_tool({"faces", "a", "b"});
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.err, "usage: halvane-vision faces <in>\n");
    Outcome unreadable = run_tool({"faces", (dir / "missing.png").string()});
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_NE(unreadable.err.find("cannot read"), std::string::npos) << unreadable.err;
}

TEST(VisionFaces, HogFindsTheAstronautWhereBlazeFaceWouldMergeIt) {
    fs::path in = sample("nasa-astronaut-portrait.png");
    if (!fs::exists(in)) GTEST_SKIP() << "sample missing: " << in;
    auto image = hvvision::load_image(in.string());
    ASSERT_TRUE(image.has_value());
    auto hog = hvvision::find_hog(*image);
    ASSERT_TRUE(hog.has_value()) << hog.error().text();
    ASSERT_EQ(hog->size(), 1u);
    // Her face, brows to chin, as seen on the photo (bottom-left origin).
    const NormRect face{0.335, 1 - 0.351, 0.206, 0.206};
    // One half is also the merge's limit, so a BlazeFace box at this place would absorb the HOG
    // find.
    EXPECT_GT(hvvision::iou((*hog)[0].box, face), 0.5);
    EXPECT_GT((*hog)[0].confidence, 0.5);
    // A grey picture has no face.
    auto grey = hvvision::find_hog(cv::Mat(256, 256, CV_8UC3, cv::Scalar::all(128)));
    ASSERT_TRUE(grey.has_value());
    EXPECT_TRUE(grey->empty());
}

TEST(VisionFaces, SamplesGiveOneFaceAndNoneFromBehind) {
    fs::path astronaut = sample("nasa-astronaut-portrait.png"), back = sample("apple-iphone-7-plus.heic");
    if (!fs::exists(astronaut) || !fs::exists(back)) GTEST_SKIP() << "samples missing under " << HV_SAMPLES_DIR;
    if (!sidecar_built()) GTEST_SKIP() << "the sidecar is not built beside the tool";
    Outcome o = run_tool({"faces", astronaut.string()});
    ASSERT_EQ(o.status, 0) << o.err;
    Json doc = Json::parse(o.out);
    ASSERT_EQ(doc.size(), 1u) << o.out;
    EXPECT_GT(doc[0]["conf"].get<double>(), 0.8);
    double cx = doc[0]["x"].get<double>() + doc[0]["w"].get<double>() / 2, cy = doc[0]["y"].get<double>() + doc[0]["h"].get<double>() / 2;
    EXPECT_NEAR(cx, 0.44, 0.04);
    // The verb counts y from the top: the face seen at 0.145 to 0.351 has its centre near 0.25.
    EXPECT_NEAR(cy, 0.25, 0.04);
    EXPECT_NEAR(doc[0]["w"].get<double>(), 0.2, 0.05);
    Outcome behind = run_tool({"faces", back.string()});
    ASSERT_EQ(behind.status, 0) << behind.err;
    EXPECT_EQ(behind.out, "[]\n");
}

}  // namespace
