// The skin segmenter's masks: tiles of each kind, the resampling into the canvas, the face
// squares, the model search, the mask verb on scripted segmenter runs, and the real models on
// the sample photos.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <opencv2/imgcodecs.hpp>

#include "core/base/json.hpp"
#include "core/base/tests/test_support.hpp"
#include "tool_run.hpp"
#include "vision/skin.hpp"

namespace {

namespace fs = std::filesystem;
using hvcore::Json;
using hvtest::Outcome;
using hvtest::run_tool;
using hvtest::sample;
using hvtest::sidecar_built;
using hvvision::SegOutput;
using hvvision::SkinKind;

// An output of the given shape whose channel k holds ch[k] in every cell.
SegOutput output(std::vector<std::int64_t> shape, std::vector<float> ch) {
    SegOutput o{shape, {}};
    std::size_t per = 1;
    for (std::size_t k = 2; k < shape.size(); k++) per *= std::size_t(shape[k]);
    for (float v : ch) o.values.insert(o.values.end(), per, v);
    return o;
}

TEST(VisionSkin, TilesOfEachKindAndOutputsOfTheWrongForm) {
    struct Case {
        const char* what;
        SkinKind kind;
        std::vector<float> ch;
        float want;
    } cases[] = {
        {"skin adds face and body, unclamped", SkinKind::skin, {0, 0, 0.7f, 0.6f}, 1.3f},
        {"hair without skin", SkinKind::hair, {0, 0.8f, 0.25f, 0.25f}, 0.4f},
        {"hair under full skin", SkinKind::hair, {0, 1.5f, 0.7f, 0.6f}, 0},
        {"not-background", SkinKind::notbg, {0.25f, 0, 0, 0}, 0.75f},
        {"not-background of a negative background", SkinKind::notbg, {-0.5f, 0, 0, 0}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto t = hvvision::seg_tile(output({1, 4, 3, 3}, c.ch), c.kind);
        ASSERT_TRUE(t);
        ASSERT_EQ(t->size(), 9u);
        EXPECT_FLOAT_EQ((*t)[4], c.want);
    }
    struct Wrong {
        const char* what;
        SegOutput o;
    } wrong[] = {
        {"three channels", output({1, 3, 4, 4}, {0, 0, 0})},
        {"three dimensions", output({4, 4, 4}, {0, 0, 0, 0})},
        {"not square", output({1, 4, 4, 8}, {0, 0, 0, 0})},
        {"one cell", output({1, 4, 1, 1}, {0, 0, 0, 0})},
        {"values missing", SegOutput{{1, 4, 4, 4}, std::vector<float>(40, 0.f)}},
    };
    for (const auto& w : wrong) EXPECT_FALSE(hvvision::seg_tile(w.o, SkinKind::skin)) << w.what;
}

TEST(VisionSkin, CanvasSizesAndPasting) {
    struct Size {
        int W, H, w, h;
    } sizes[] = {{4000, 3000, 1024, 768}, {800, 600, 800, 600}, {1, 5000, 1, 1024}, {5000, 1, 1024, 1}};
    for (const auto& s : sizes) {
        auto c = hvvision::skin_canvas(s.W, s.H, false);
        EXPECT_EQ(c.w, s.w) << s.W << "x" << s.H;
        EXPECT_EQ(c.h, s.h) << s.W << "x" << s.H;
    }
    // A 100 x 100 photo: the whole tile replaces, a feathered crop blends in from its edge.
    auto skin = hvvision::skin_canvas(100, 100, false);
    hvvision::paste(skin, std::vector<float>(16, 0.5f), {0, 0, 100, 100}, false);
    EXPECT_FLOAT_EQ(skin.c[0], 0.5f);
    hvvision::paste(skin, std::vector<float>(16, 1.5f), {20, 20, 50, 50}, true);  // clamped to 1
    auto at = [](const hvvision::SkinCanvas& c, int x, int y) { return c.c[std::size_t(y) * c.w + x]; };
    EXPECT_FLOAT_EQ(at(skin, 45, 45), 1.0f) << "the crop's middle";
    EXPECT_NEAR(at(skin, 20, 45), 0.5f, 0.03f) << "the crop's edge";
    EXPECT_FLOAT_EQ(at(skin, 10, 45), 0.5f) << "outside the crop";
    // Not-background keeps the larger value; a lower crop never darkens it.
    auto notbg = hvvision::skin_canvas(100, 100, true);
    hvvision::paste(notbg, std::vector<float>(16, 0.9f), {20, 20, 50, 50}, true);
    hvvision::paste(notbg, std::vector<float>(16, 0.1f), {30, 30, 50, 50}, true);
    EXPECT_FLOAT_EQ(at(notbg, 50, 50), 0.9f);
    // One value is no tile: nothing is read beyond it.
    auto before = notbg.c;
    hvvision::paste(notbg, std::vector<float>(1, 1.0f), {0, 0, 100, 100}, false);
    hvvision::paste(notbg, std::vector<float>(3, 1.0f), {0, 0, 100, 100}, false);
    EXPECT_EQ(notbg.c, before);
}

TEST(VisionSkin, FaceSquaresStayInsideThePhoto) {
    const int W = 400, H = 300;
    // Faces given by their pixel centre and side.
    auto face = [&](double cx, double cy, double side) {
        return hvvision::NormRect{(cx - side / 2) / W, 1 - (cy + side / 2) / H, side / W, side / H};
    };
    auto mid = hvvision::face_square(face(200, 150, 50), W, H);
    ASSERT_TRUE(mid);
    EXPECT_NEAR(mid->x, 145, 1e-9);
    EXPECT_NEAR(mid->width, 110, 1e-9);
    // At the left edge the cut square is 75 x 110: the crop is the 75 px square on the face's
    // height, not the cut's top.
    auto edge = hvvision::face_square(face(20, 150, 50), W, H);
    ASSERT_TRUE(edge);
    EXPECT_NEAR(edge->x, 0, 1e-9);
    EXPECT_NEAR(edge->y, 112.5, 1e-9);
    EXPECT_NEAR(edge->width, 75, 1e-9);
    // In the bottom-right corner the square is pushed up and left.
    auto corner = hvvision::face_square(face(395, 290, 40), W, H);
    ASSERT_TRUE(corner);
    EXPECT_NEAR(corner->x + corner->width, 400, 1e-9);
    EXPECT_NEAR(corner->y + corner->height, 300, 1e-9);
    EXPECT_FALSE(hvvision::face_square(face(200, 150, 14), W, H)) << "under 32 px";
    EXPECT_FALSE(hvvision::face_square(face(-20, 150, 40), W, H)) << "cut to 24 px";
}

TEST(VisionSkin, ModelSearchOrder) {
    hvtest::TempDir dir;
    fs::path exe = dir / "bin";
    fs::create_directories(exe / "models" / "skinseg");
    fs::create_directories(dir / "resources" / "models" / "skinseg");
    fs::create_directories(dir / "own");
    EXPECT_EQ(hvvision::find_model((dir / "own").c_str(), exe, "skinseg"), dir / "own");
    EXPECT_EQ(hvvision::find_model("", exe, "skinseg"), exe / "models" / "skinseg") << "empty counts as unset";
    EXPECT_EQ(hvvision::find_model("/nonexistent/skin", exe, "skinseg"), exe / "models" / "skinseg");
    fs::remove_all(exe / "models");
    EXPECT_EQ(hvvision::find_model(nullptr, exe, "skinseg"), exe / ".." / "resources" / "models" / "skinseg");
    EXPECT_FALSE(hvvision::find_model(nullptr, exe, "facemesh"));
}

// One mask run on a grey photo of W x H with scripted segmenter runs and faces.
struct MaskRun {
    hvtest::TempDir dir;
    Outcome o;
    cv::Mat png;
    MaskRun(int W, int H, const char* kind, const Json& script, std::vector<std::string> env = {}) {
        std::string in = (dir / "in.png").string(), out = (dir / "out.png").string();
        cv::imwrite(in, cv::Mat(H, W, CV_8UC3, cv::Scalar::all(100)));
        std::ofstream(dir / "fake.json") << script.dump();
        env.push_back("HALVANE_ML_FAKE=" + (dir / "fake.json").string());
        o = run_tool({"mask", in, out, kind}, env);
        if (fs::exists(out)) png = cv::imread(out, cv::IMREAD_UNCHANGED);
    }
    int at(int x, int y) const { return png.at<std::uint8_t>(y, x); }
};

Json seg(std::vector<float> ch, int n = 8) { return {{"shape", {1, int(ch.size()), n, n}}, {"channels", ch}}; }

// Faces by pixel centre and side in a W x H photo, as BlazeFace reports them.
Json faces(int W, int H, std::vector<std::array<double, 3>> list) {
    Json out = Json::array();
    for (auto [cx, cy, side] : list) out.push_back({{"box", {(cx - side / 2) / W, 1 - (cy + side / 2) / H, side / W, side / H}}, {"score", 0.9}});
    return out;
}

TEST(VisionSkinMask, AFaceAtTheEdgeIsSegmentedOnItsOwnSquare) {
    // Whole photo 0.4 of skin; the face's square 1.3, clamped to 1, never wrapping round.
    Json script = {{"skinseg", {seg({0, 0, 0.2f, 0.2f}), seg({0, 0, 0.7f, 0.6f})}},
                   {"blazeface", {faces(400, 300, {{20, 150, 50}})}},
                   {"hog", {Json::array()}}};
    MaskRun r(400, 300, "skin", script);
    ASSERT_EQ(r.o.status, 0) << r.o.err;
    EXPECT_EQ(r.o.err, "");
    ASSERT_EQ(r.png.size(), cv::Size(400, 300));
    ASSERT_EQ(r.png.type(), CV_8UC1);
    EXPECT_EQ(r.at(37, 150), 255);
    // The square runs over y 113..188: above and below it, inside the cut, the whole photo's.
    EXPECT_EQ(r.at(37, 100), 102);
    EXPECT_EQ(r.at(37, 200), 102);
    EXPECT_EQ(r.at(200, 150), 102);
}

TEST(VisionSkinMask, OverlappingFacesBlendForSkinAndOnlyRaiseNotBackground) {
    // Two faces 20 px apart: the later square's middle lies in the earlier one's full weight.
    // The channels give skin and not-background alike 0.2 (photo), 0.88 (first), 0.12 (second).
    Json script = {{"skinseg", {seg({0.8f, 0, 0.2f, 0}), seg({0.12f, 0, 0.88f, 0}), seg({0.88f, 0, 0.12f, 0})}},
                   {"blazeface", {faces(300, 200, {{130, 100, 40}, {150, 100, 40}})}},
                   {"hog", {Json::array()}}};
    MaskRun skin(300, 200, "skin", script), notbg(300, 200, "notbg", script);
    ASSERT_EQ(skin.o.status, 0) << skin.o.err;
    ASSERT_EQ(notbg.o.status, 0) << notbg.o.err;
    EXPECT_EQ(skin.at(150, 100), 31) << "the later face wins in its middle";
    EXPECT_EQ(notbg.at(150, 100), 224) << "not-background is never lowered";
    EXPECT_EQ(skin.at(10, 10), 51);
    EXPECT_EQ(notbg.at(10, 10), 51);
}

TEST(VisionSkinMask, OutputsOfTheWrongFormGiveABlackMask) {
    const Json wrong[] = {seg({0, 0, 1}), seg({0, 0, 1, 1}, 1), {{"shape", {1, 4, 8, 4}}, {"channels", {0, 0, 1, 1}}}, Json()};
    for (const Json& bad : wrong) {
        SCOPED_TRACE(bad.dump());
        Json script = {{"skinseg", {bad, bad}}, {"blazeface", {faces(200, 100, {{100, 50, 40}})}}, {"hog", {Json::array()}}};
        MaskRun r(200, 100, "skin", script);
        ASSERT_EQ(r.o.status, 0) << r.o.err;
        EXPECT_EQ(r.o.err, "");
        ASSERT_EQ(r.png.size(), cv::Size(200, 100));
        EXPECT_EQ(cv::countNonZero(r.png), 0);
    }
}

TEST(VisionSkinMask, LargePhotosGiveTheWorkingSize) {
    Json script = {{"skinseg", {seg({0, 0.5f, 0, 0})}}, {"blazeface", {Json::array()}}, {"hog", {Json::array()}}};
    MaskRun big(4000, 3000, "hair", script), thin(1, 5000, "hair", script);
    ASSERT_EQ(big.o.status, 0) << big.o.err;
    EXPECT_EQ(big.png.size(), cv::Size(1024, 768));
    EXPECT_EQ(big.at(500, 400), 128);
    ASSERT_EQ(thin.o.status, 0) << thin.o.err;
    EXPECT_EQ(thin.png.size(), cv::Size(1, 1024));
}

TEST(VisionSkinMask, OneRetryOnTheCpuHoldsForEveryLaterRun) {
    Json script = {{"skinseg", {{{"error", "broke"}}, seg({0, 0, 0.5f, 0}), seg({0, 0, 1, 0})}},
                   {"blazeface", {faces(200, 100, {{100, 50, 40}})}},
                   {"hog", {Json::array()}}};
    MaskRun gpu(200, 100, "skin", script, {"HALVANE_ML_UNITS=gpu"});
    ASSERT_EQ(gpu.o.status, 0) << gpu.o.err;
    EXPECT_EQ(gpu.o.err, "vision: the skin model did not run (broke); trying the CPU alone\n");
    EXPECT_EQ(gpu.at(100, 50), 255) << "the face's square ran too";

    // The CPU fails too: that region gives nothing, and the later face fails once, on the CPU.
    Json again = {{"skinseg", {{{"error", "broke"}}, {{"error", "broke again"}}, {{"error", "and again"}}}},
                  {"blazeface", {faces(200, 100, {{100, 50, 40}})}},
                  {"hog", {Json::array()}}};
    MaskRun both(200, 100, "skin", again, {"HALVANE_ML_UNITS=gpu"});
    ASSERT_EQ(both.o.status, 0) << both.o.err;
    EXPECT_EQ(both.o.err,
              "vision: the skin model did not run (broke); trying the CPU alone\n"
              "vision: the skin model did not run on the CPU either: broke again\n"
              "vision: the skin model did not run: and again\n");
    EXPECT_EQ(cv::countNonZero(both.png), 0);

    // Already on the CPU: one note, no retry; the face's square still runs.
    Json once = {{"skinseg", {{{"error", "broke"}}, seg({0, 0, 1, 0})}},
                 {"blazeface", {faces(200, 100, {{100, 50, 40}})}},
                 {"hog", {Json::array()}}};
    MaskRun cpu(200, 100, "skin", once);
    ASSERT_EQ(cpu.o.status, 0) << cpu.o.err;
    EXPECT_EQ(cpu.o.err, "vision: the skin model did not run: broke\n");
    EXPECT_EQ(cpu.at(10, 10), 0);
    EXPECT_EQ(cpu.at(100, 50), 255);
}

TEST(VisionSkinMask, PeopleWithoutAPersonMaskIsTheNotBackground) {
    Json seg_only = {{"skinseg", {seg({0.25f, 0, 0, 0})}}, {"blazeface", {Json::array()}}, {"hog", {Json::array()}}};
    Json nobody = seg_only;
    nobody["movenet"] = Json::array({Json::array(), Json::array(), Json::array()});
    nobody["selfie"] = Json::array({Json::array(), Json::array(), Json::array(), Json::array()});
    MaskRun people(120, 80, "people", nobody), notbg(120, 80, "notbg", seg_only);
    ASSERT_EQ(people.o.status, 0) << people.o.err;
    EXPECT_EQ(people.o.err, "vision: people mask: no person mask from Vision on this machine; the segmenter's not-background is used\n");
    ASSERT_EQ(notbg.o.status, 0) << notbg.o.err;
    ASSERT_EQ(people.png.size(), notbg.png.size());
    EXPECT_EQ(cv::countNonZero(people.png != notbg.png), 0);
    EXPECT_EQ(people.at(60, 40), 191);
}

}  // namespace

namespace {

// The mean of `mask` over a rectangle in fractions of its size, origin top-left.
double mean_in(const cv::Mat& mask, double x, double y, double w, double h) {
    return cv::mean(mask(cv::Rect(int(x * mask.cols), int(y * mask.rows), int(w * mask.cols), int(h * mask.rows))))[0];
}

cv::Mat real_mask(const fs::path& in, const char* kind, const hvtest::TempDir& dir) {
    std::string out = (dir / (std::string(kind) + ".png")).string();
    Outcome o = run_tool({"mask", in.string(), out, kind});
    EXPECT_EQ(o.status, 0) << o.err;
    return cv::imread(out, cv::IMREAD_UNCHANGED);
}

TEST(VisionSkinSamples, TheAstronautsSkinAndHairAndTheHairOfAManFromBehind) {
    fs::path astro = sample("nasa-astronaut-portrait.png"), back = sample("apple-iphone-7-plus.heic");
    if (!fs::exists(astro) || !fs::exists(back)) GTEST_SKIP() << "samples missing under " << HV_SAMPLES_DIR;
    if (!sidecar_built()) GTEST_SKIP() << "the sidecar is not built beside the tool";
    hvtest::TempDir dir;
    cv::Mat skin = real_mask(astro, "skin", dir), hair = real_mask(astro, "hair", dir);
    ASSERT_EQ(skin.size(), cv::Size(512, 512));
    ASSERT_EQ(hair.size(), cv::Size(512, 512));
    EXPECT_GT(mean_in(skin, 0.40, 0.22, 0.08, 0.06), 150) << "the cheeks";
    EXPECT_LT(mean_in(skin, 0.10, 0.60, 0.20, 0.30), 40) << "the orange suit";
    EXPECT_GT(mean_in(hair, 0.38, 0.04, 0.14, 0.06), 100) << "the top of her head";
    EXPECT_LT(mean_in(hair, 0.40, 0.22, 0.08, 0.06), 30) << "the cheeks";

    // Stored on its side, 1024 x 768 on the canvas: his head lies a little left of the middle,
    // and nothing far from it is hair.
    cv::Mat from_behind = real_mask(back, "hair", dir);
    ASSERT_EQ(from_behind.size(), cv::Size(1024, 768));
    EXPECT_GT(mean_in(from_behind, 0.4, 0.2, 0.2, 0.2), 100);
    for (double x = 0; x < 1; x += 0.2)
        for (double y = 0; y < 1; y += 0.2) {
            bool near_head = x > 0.1 && x < 0.7 && y > 0.1 && y < 0.7;
            if (!near_head) {
                EXPECT_LT(mean_in(from_behind, x, y, 0.2, 0.2), 5) << x << ", " << y;
            }
        }
}

}  // namespace
