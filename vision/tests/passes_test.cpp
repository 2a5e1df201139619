// The multi-pass face landmarks: matching, averaging and comparing passes, then landmarks2 and
// landeval on scripted detectors (which pass sees which face is scripted pass by pass), and
// the real models on the sample photos.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/base/json.hpp"
#include "face_script.hpp"
#include "tool_run.hpp"
#include "vision/passes.hpp"

namespace {

namespace fs = std::filesystem;
using hvcore::Json;
using hvtest::mesh_script;
using hvtest::Outcome;
using hvtest::run_tool;
using hvtest::sample;
using hvtest::Scripted;
using hvtest::sidecar_built;
using hvvision::FaceResult;
using hvvision::Parts;

TEST(VisionPasses, NearestMatchesStrictlyWithinHalfTheBoxAndPrefersTheCloserFirst) {
    cv::Rect2d ref(0.25, 0.25, 0.25, 0.25);  // centre (0.375, 0.375); dyadic, so edges are exact
    auto face = [](double cx, double cy) { return FaceResult{{cx - 0.05, cy - 0.05, 0.1, 0.1}, {}}; };
    EXPECT_FALSE(hvvision::nearest(ref, {face(0.5, 0.375)})) << "exactly half the width away";
    EXPECT_FALSE(hvvision::nearest(ref, {face(0.375, 0.25)})) << "exactly half the height away";
    EXPECT_FALSE(hvvision::nearest(ref, {}));
    auto m = hvvision::nearest(ref, {face(0.45, 0.375), face(0.4, 0.375), face(0.35, 0.375)});
    ASSERT_TRUE(m);
    EXPECT_NEAR(m->box.x, 0.35, 1e-12) << "the nearer and, on a tie, the earlier";
}

TEST(VisionPasses, AveragedPartsMoveHalfWayAndChamferIsInEyeDistances) {
    const double W = 100, H = 50;
    Parts a = {{"leftEye", {{0.2, 0.2}, {0.3, 0.2}}}, {"rightEye", {{0.6, 0.2}, {0.7, 0.2}}}, {"nose", {{0.45, 0.5}}}};
    // b: the left eye 1 px to the right, a nose far off, no right eye, a region a lacks.
    Parts b = {{"leftEye", {{0.21, 0.2}, {0.31, 0.2}}}, {"rightEye", {}}, {"nose", {{0.45, 0.7}}}, {"innerLips", {{0.5, 0.8}}}};

    EXPECT_EQ(hvvision::avg_parts(a, a, W, H), a);
    Parts avg = hvvision::avg_parts(a, b, W, H);
    EXPECT_NEAR(avg["leftEye"][0].x, 0.205, 1e-12);
    EXPECT_NEAR(avg["nose"][0].y, 0.6, 1e-12);
    EXPECT_EQ(avg["rightEye"], a["rightEye"]) << "an empty region of b keeps a's points";
    EXPECT_FALSE(avg.count("innerLips")) << "regions only b holds are not added";

    // Eye centres 40 px apart; the left eye's two points are 1 px off, the nose 10 px (0.2 of
    // 50), the right eye has nothing to compare with: (1 + 1 + 10) / 3 / 40.
    EXPECT_EQ(hvvision::chamfer(a, a, W, H), 0.0);
    auto c = hvvision::chamfer(a, b, W, H);
    ASSERT_TRUE(c);
    EXPECT_NEAR(*c, 12.0 / 3 / 40, 1e-12);

    Parts no_right = a;
    no_right.erase("rightEye");
    Parts empty_right = a;
    empty_right["rightEye"].clear();
    Parts one_spot = a;  // both eyes' centres on one point
    one_spot["rightEye"] = {{0.2, 0.2}, {0.3, 0.2}};
    Parts nothing_shared = {{"faceContour", {{0.1, 0.1}}}};
    for (const auto& [what, x, y] : {std::tuple{"no right eye", no_right, a}, {"an empty right eye", empty_right, a},
                                     {"coinciding eye centres", one_spot, a}, {"no region in common", a, nothing_shared}}) {
        EXPECT_FALSE(hvvision::chamfer(x, y, W, H)) << what;
    }
}

TEST(VisionPasses, PaddedCanvasHoldsTheLongSideAt1600) {
    auto g = hvvision::padded_geometry(4000, 3000, 0.3);
    EXPECT_EQ(g.sw, 1600);
    EXPECT_EQ(g.sh, 1200);
    EXPECT_EQ(g.cw, 2560);
    EXPECT_EQ(g.ch, 1920);
    auto small = hvvision::padded_geometry(101, 50, 0.6);  // never enlarged; sizes truncated
    EXPECT_EQ(small.sw, 101);
    EXPECT_EQ(small.cw, 222);
    EXPECT_EQ(small.ch, 110);
}

using Box = std::array<double, 4>;  // normalised, origin bottom-left, of the pass's picture

// The scripted model results of a landmarks2 or landeval run, pass by pass in the order the
// pipeline makes them.
struct Passes {
    Json blaze = Json::array(), hog = Json::array(), mesh = Json::array();

    static Json faces(const std::vector<Box>& boxes) {
        Json out = Json::array();
        for (const auto& b : boxes) out.push_back({{"box", {b[0], b[1], b[2], b[3]}}, {"score", 0.9}});
        return out;
    }
    // A pass that finds nothing: its first landmark request fails.
    Passes& none(int times = 1) {
        for (int k = 0; k < times; k++) blaze.push_back({{"error", "nothing here"}});
        return *this;
    }
    // A seeded pass: `plain` through the landmark request, `seeded` only through the
    // rectangle request (landmarks at a presence only seeding accepts).
    Passes& pass(const std::vector<Box>& plain, const std::vector<Box>& seeded = {}) {
        blaze.push_back(faces(plain));
        for (std::size_t k = 0; k < plain.size(); k++) mesh.push_back(mesh_script(1, 1));
        if (seeded.empty()) {
            blaze.push_back({{"error", "no rectangles"}});
            return *this;
        }
        blaze.push_back(faces(plain));
        hog.push_back(faces(seeded));
        for (std::size_t k = 0; k < seeded.size(); k++) mesh.push_back(mesh_script(-1, 1));
        return *this;
    }
    // The padded pass: one landmark request, no seeding.
    Passes& padded(const std::vector<Box>& plain) {
        blaze.push_back(faces(plain));
        for (std::size_t k = 0; k < plain.size(); k++) mesh.push_back(mesh_script(1, 1));
        return *this;
    }
    Json script() const { return {{"blazeface", blaze}, {"hog", hog}, {"facemesh", mesh}}; }
};

Json run_verb(const char* verb, const Passes& p) {
    Scripted s(p.script());
    Outcome o = run_tool({verb, s.in}, s.env);
    EXPECT_EQ(o.status, 0) << o.err;
    auto doc = hvcore::parse_json(o.out);
    EXPECT_TRUE(doc) << o.out;
    return doc ? *doc : Json();
}

void expect_box(const Json& face, double x, double y, double w, double h) {
    EXPECT_NEAR(face["x"].get<double>(), x, 1e-9) << face.dump();
    EXPECT_NEAR(face["y"].get<double>(), y, 1e-9);
    EXPECT_NEAR(face["w"].get<double>(), w, 1e-9);
    EXPECT_NEAR(face["h"].get<double>(), h, 1e-9);
}

// A face at x 0.42..0.54, y 0.1..0.22 of a 100 x 100 photo, as the first two tiles see it.
constexpr Box kInTile1 = {0.7, 1 - 0.1 / 0.6 - 0.2, 0.2, 0.2}, kInTile2 = {0.02 / 0.6, 1 - 0.1 / 0.6 - 0.2, 0.2, 0.2};
// Its refinement crop is the pixels (34, 2, 28, 28); the scripted face in the crop's middle.
constexpr Box kCropMiddle = {0.3, 0.3, 0.4, 0.4};

TEST(VisionLandmarks2, AFaceOnlyTheTilesSeeIsListedOnceAndRefined) {
    // Whole photo and both padded copies: nothing; two tiles see the face; the plain
    // refinement finds it, the mirrored one does not, so nothing is averaged.
    Passes p;
    p.none(3).pass({kInTile1}).pass({kInTile2}).none(2).pass({kCropMiddle}).none();
    Json doc = run_verb("landmarks2", p);
    ASSERT_EQ(doc.size(), 1u) << doc.dump();
    expect_box(doc[0], 0.34 + 0.3 * 0.28, 0.02 + 0.3 * 0.28, 0.4 * 0.28, 0.4 * 0.28);
    EXPECT_FALSE(doc[0].contains("seeded"));
    ASSERT_EQ(doc[0]["parts"].size(), 10u);
    // The mesh's eye A point at its top (0.6, 0.45 of the mesh crop, which is 0.6 of the
    // refinement crop about its middle) lands where the plain refinement put it.
    const Json& top = doc[0]["parts"]["leftEye"][2];
    EXPECT_NEAR(top[1].get<double>(), 0.02 + 0.47 * 0.28, 1e-4);

    // With the mirrored refinement finding it too, the points move half way to the mirrored
    // pass's left eye (its eye B, a flat line at 0.44 of the crop).
    Passes q;
    q.none(3).pass({kInTile1}).pass({kInTile2}).none(2).pass({kCropMiddle}).pass({kCropMiddle});
    Json avg = run_verb("landmarks2", q);
    ASSERT_EQ(avg.size(), 1u) << avg.dump();
    EXPECT_NEAR(avg[0]["parts"]["leftEye"][2][1].get<double>(), 0.02 + 0.455 * 0.28, 1e-4);
    EXPECT_NEAR(avg[0]["parts"]["leftEye"][2][0].get<double>(), top[0].get<double>(), 0.02);
}

TEST(VisionLandmarks2, APlainFindInATileReplacesOneMadeOnlyBySeeding) {
    // Face A plain and face B only by seeding on the whole photo; the first tile sees B again.
    const Box a = {0.1, 0.2, 0.2, 0.2}, b = {0.3, 0.6, 0.2, 0.2};
    const Box b_in_tile = {0.31 / 0.6, 1 - 0.21 / 0.6 - 0.3, 0.3, 0.3};  // x 0.31, y 0.21, 0.18 wide
    {
        SCOPED_TRACE("plainly in the tile");
        Passes p;
        p.pass({a}, {b}).pass({b_in_tile}).none(3).none(4);  // then no refinement finds anything
        Json doc = run_verb("landmarks2", p);
        ASSERT_EQ(doc.size(), 2u) << doc.dump();
        expect_box(doc[0], 0.1, 0.6, 0.2, 0.2);
        expect_box(doc[1], 0.31, 0.21, 0.18, 0.18);
        EXPECT_FALSE(doc[0].contains("seeded"));
        EXPECT_FALSE(doc[1].contains("seeded")) << "the tile's plain find replaced the seeded one";
    }
    {
        SCOPED_TRACE("seeded in the tile too");
        Passes p;
        p.pass({a}, {b}).pass({}, {b_in_tile}).none(3).none(4);
        Json doc = run_verb("landmarks2", p);
        ASSERT_EQ(doc.size(), 2u) << doc.dump();
        expect_box(doc[1], 0.3, 0.2, 0.2, 0.2);
        EXPECT_EQ(doc[1].value("seeded", false), true);
    }
}

TEST(VisionLandmarks2, PaddedCopiesAreTriedInOrderAndMappedBack) {
    // The 100 x 100 photo on a 220 x 220 canvas (pad 0.6): the canvas's middle fifth is the
    // photo's 0.28..0.72.
    Passes p;
    p.none(2).padded({{0.4, 0.4, 0.2, 0.2}}).none(4).none(2);
    Json doc = run_verb("landmarks2", p);
    ASSERT_EQ(doc.size(), 1u) << doc.dump();
    expect_box(doc[0], 0.28, 0.28, 0.44, 0.44);
    EXPECT_EQ(doc[0]["parts"].size(), 10u);

    Passes empty;
    empty.none(3).none(4);
    EXPECT_EQ(run_verb("landmarks2", empty), Json::array());
    Passes none_at_all;
    none_at_all.none(3);
    EXPECT_EQ(run_verb("landeval", none_at_all), Json::object());
}

TEST(VisionLandeval, EveryMeasureOfTwoFacesInFaceOrder) {
    const Box a = {0.1, 0.2, 0.2, 0.2}, b = {0.5, 0.6, 0.2, 0.2};
    Passes p;
    p.pass({a, b});                                          // the whole photo
    p.pass({{1 - 0.3, 0.2, 0.2, 0.2}, {1 - 0.7, 0.6, 0.2, 0.2}});  // mirrored
    for (int face = 0; face < 2; face++)
        for (int k = 0; k < 8; k++) p.pass({kCropMiddle});  // every refinement finds it
    Json doc = run_verb("landeval", p);
    ASSERT_EQ(doc.size(), 4u) << doc.dump();
    for (const char* key : {"full", "crop", "single_scale", "flipavg_scale"}) {
        ASSERT_TRUE(doc.contains(key)) << key;
        ASSERT_EQ(doc[key].size(), 2u) << key;
        for (const auto& v : doc[key]) EXPECT_GE(v.get<double>(), 0) << key;
    }
    // The plain and mirrored refinements of one crop differ by the scripted mesh's asymmetry;
    // two plain ones at other scales see the same crop the same way.
    EXPECT_GT(doc["crop"][0].get<double>(), 0.01);
    EXPECT_NEAR(doc["single_scale"][0].get<double>(), 0, 1e-4);
}

TEST(VisionLandmarks2Samples, TheAstronautTheManFromBehindAndTheGreyWarmUp) {
    fs::path in = sample("nasa-astronaut-portrait.png"), back = sample("apple-iphone-7-plus.heic");
    if (!fs::exists(in) || !fs::exists(back)) GTEST_SKIP() << "samples missing under " << HV_SAMPLES_DIR;
    if (!sidecar_built()) GTEST_SKIP() << "the sidecar is not built beside the tool";
    Outcome o = run_tool({"landmarks2", in.string()});
    ASSERT_EQ(o.status, 0) << o.err;
    Json doc = Json::parse(o.out);
    ASSERT_EQ(doc.size(), 1u) << o.out;
    EXPECT_EQ(doc[0]["parts"].size(), 10u);
    EXPECT_FALSE(doc[0].contains("seeded"));
    Outcome l = run_tool({"landmarks", in.string()});
    ASSERT_EQ(l.status, 0) << l.err;
    Json plain = Json::parse(l.out);
    ASSERT_EQ(plain.size(), 1u);
    // Both verbs answer one face in one place.
    EXPECT_NEAR(doc[0]["x"].get<double>(), plain[0]["x"].get<double>(), 0.05);
    EXPECT_NEAR(doc[0]["w"].get<double>(), plain[0]["w"].get<double>(), 0.05);

    Outcome e = run_tool({"landeval", in.string()});
    ASSERT_EQ(e.status, 0) << e.err;
    Json eval = Json::parse(e.out);
    for (const char* key : {"full", "crop", "single_scale", "flipavg_scale"}) {
        ASSERT_TRUE(eval.contains(key)) << e.out;
        ASSERT_EQ(eval[key].size(), 1u);
        EXPECT_LT(eval[key][0].get<double>(), 0.2) << key << ": variants of one face far apart";
    }

    hvtest::TempDir dir;
    std::string grey = (dir / "grey.jpg").string();
    cv::imwrite(grey, cv::Mat(256, 256, CV_8UC3, cv::Scalar::all(128)));
    for (const std::string& path : {back.string(), grey}) {
        SCOPED_TRACE(path);
        Outcome none = run_tool({"landmarks2", path});
        ASSERT_EQ(none.status, 0) << none.err;
        EXPECT_EQ(none.out, "[]\n");
    }
}

}  // namespace

namespace {

TEST(VisionLandmarks2Samples, ASmallFaceTheWholePhotoMissesIsFoundInATile) {
    fs::path in = sample("nasa-astronaut-portrait.png");
    if (!fs::exists(in)) GTEST_SKIP() << "samples missing under " << HV_SAMPLES_DIR;
    if (!sidecar_built()) GTEST_SKIP() << "the sidecar is not built beside the tool";
    // A group photo's far face: the portrait at 400 px in a 3000 x 2000 frame, its face about
    // 85 px wide, inside the bottom-right tile only.
    cv::Mat frame(2000, 3000, CV_8UC3, cv::Scalar::all(112)), small;
    cv::resize(cv::imread(in.string()), small, {400, 400}, 0, 0, cv::INTER_AREA);
    small.copyTo(frame(cv::Rect(1500, 1100, 400, 400)));
    hvtest::TempDir dir;
    std::string path = (dir / "group.png").string();
    cv::imwrite(path, frame);
    Outcome plain = run_tool({"landmarks", path});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, "[]\n") << "the whole photo now finds the face: make it smaller";
    Outcome o = run_tool({"landmarks2", path});
    ASSERT_EQ(o.status, 0) << o.err;
    Json doc = Json::parse(o.out);
    ASSERT_EQ(doc.size(), 1u) << o.out;
    EXPECT_NEAR(doc[0]["x"].get<double>() + doc[0]["w"].get<double>() / 2, 0.558, 0.03);
    EXPECT_NEAR(doc[0]["y"].get<double>() + doc[0]["h"].get<double>() / 2, 0.6, 0.03);
    EXPECT_EQ(doc[0]["parts"].size(), 10u);
}

}  // namespace
