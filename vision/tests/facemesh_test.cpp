// The facemesh verb: its refinements and ensemble counted through scripted model runs, the
// presence rule, the named groups' sides, and the real models on the sample photos.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include <opencv2/imgcodecs.hpp>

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

// A scripted mesh: a grid over the crop with eye A on the right, eye B on the left.
Json grid_mesh(double presence) {
    Json pts = Json::array();
    for (int k = 0; k < hvvision::kMeshPoints; k++) pts.push_back(Json::array({0.3 + 0.4 * (k % 22) / 21.0, 0.3 + 0.4 * (k / 22) / 21.0, 0.01}));
    for (int k : hvvision::mesh_group::eye_a) pts[k] = Json::array({0.65 + 0.001 * (k % 7), 0.4 + 0.001 * (k % 5), 0});
    for (int k : hvvision::mesh_group::eye_b) pts[k] = Json::array({0.35 + 0.001 * (k % 7), 0.4 + 0.001 * (k % 5), 0});
    // The other sided points: cheeks, cheek sides, temples, jaw corners, brows, irises.
    std::vector<int> a = {280, 376, 251, 397, 473, 474, 475, 476, 477}, b = {50, 147, 21, 172, 468, 469, 470, 471, 472};
    a.insert(a.end(), hvvision::mesh_group::brow_a.begin(), hvvision::mesh_group::brow_a.end());
    b.insert(b.end(), hvvision::mesh_group::brow_b.begin(), hvvision::mesh_group::brow_b.end());
    for (int k : a) pts[k] = Json::array({0.62 + 0.001 * (k % 7), 0.5 + 0.001 * (k % 5), 0});
    for (int k : b) pts[k] = Json::array({0.38 + 0.001 * (k % 7), 0.5 + 0.001 * (k % 5), 0});
    Json m = {{"points", pts}};
    if (std::isfinite(presence)) m["presence"] = presence;
    return m;
}

// One face of BlazeFace's with `meshes` as the model's runs.
Outcome run_scripted(const Json& meshes, std::vector<std::string> env = {}) {
    hvtest::Scripted s({{"blazeface", Json::array({Json::array({{{"box", {0.25, 0.25, 0.5, 0.5}}, {"score", 0.9}}})})},
                        {"hog", Json::array({Json::array()})},
                        {"facemesh", meshes}});
    env.insert(env.end(), s.env.begin(), s.env.end());
    return run_tool({"facemesh", s.in}, env);
}

TEST(VisionFacemesh, RefinementsAndEnsembleRunTheModelThreeOrSevenTimes) {
    // One run for the landmark pass, then the first crop and two refinements: with the
    // ensemble switched off, four scripted runs are all it takes.
    Json four = Json::array({grid_mesh(1), grid_mesh(1), grid_mesh(1), grid_mesh(2)});
    Outcome off = run_scripted(four, {"HALVANE_FACEMESH_ENS=0"});
    ASSERT_EQ(off.status, 0) << off.err;
    EXPECT_EQ(off.err.find("did not run"), std::string::npos) << off.err;
    Json doc = Json::parse(off.out);
    ASSERT_EQ(doc.size(), 1u);
    EXPECT_EQ(doc[0]["presence"].get<double>(), 2);  // the last refinement's
    EXPECT_EQ(doc[0]["mesh"].size(), 478u);
    EXPECT_EQ(doc[0]["parts"].size(), 26u);
    EXPECT_FALSE(doc[0].contains("seeded"));
    // Eye A lies right in the image: "left" names it, and every left* group sits right of its
    // right* twin.
    for (const auto& [key, pts] : doc[0]["parts"].items()) {
        if (key.rfind("left", 0) != 0) continue;
        std::string twin = "right" + key.substr(4);
        ASSERT_TRUE(doc[0]["parts"].contains(twin)) << twin;
        double l = 0, r = 0;
        for (const auto& p : pts) l += p[0].get<double>() / pts.size();
        for (const auto& p : doc[0]["parts"][twin]) r += p[0].get<double>() / doc[0]["parts"][twin].size();
        EXPECT_GT(l, r) << key;
    }
    // "ENS" other than "0" exactly keeps the ensemble on: its four more runs find no script.
    Outcome on = run_scripted(four, {"HALVANE_FACEMESH_ENS=00"});
    ASSERT_EQ(on.status, 0) << on.err;
    EXPECT_NE(on.err.find("vision: the face mesh model did not run"), std::string::npos) << on.err;
    EXPECT_EQ(Json::parse(on.out).size(), 1u);
    Json eight = four;
    for (int k = 0; k < 4; k++) eight.push_back(grid_mesh(-1));  // refused by the ensemble, not fatal
    Outcome full = run_scripted(eight);
    ASSERT_EQ(full.status, 0) << full.err;
    EXPECT_EQ(full.err.find("did not run"), std::string::npos) << full.err;
    EXPECT_EQ(Json::parse(full.out)[0]["mesh"], doc[0]["mesh"]);  // refused runs change nothing
}

TEST(VisionFacemesh, APresenceBelowZeroOrNotANumberDropsTheFace) {
    for (double last : {-0.5, double(NAN)}) {
        SCOPED_TRACE(last);
        Outcome o = run_scripted(Json::array({grid_mesh(1), grid_mesh(1), grid_mesh(1), grid_mesh(last)}), {"HALVANE_FACEMESH_ENS=0"});
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, "[]\n");
    }
}

TEST(VisionFacemesh, SamplesAndTheGreyWarmUpPicture) {
    if (!sidecar_built()) GTEST_SKIP() << "the sidecar is not built beside the tool";
    hvtest::TempDir dir;
    std::string grey = (dir / "grey.jpg").string();
    cv::imwrite(grey, cv::Mat(256, 256, CV_8UC3, cv::Scalar::all(128)));
    Outcome g = run_tool({"facemesh", grey});
    ASSERT_EQ(g.status, 0) << g.err;
    EXPECT_EQ(g.out, "[]\n");
    fs::path in = sample("nasa-astronaut-portrait.png"), back = sample("apple-iphone-7-plus.heic");
    if (!fs::exists(in) || !fs::exists(back)) GTEST_SKIP() << "samples missing under " << HV_SAMPLES_DIR;
    // The usual device failing moves the mesh to the CPU alone, with a note.
    Outcome o = run_tool({"facemesh", in.string()}, {"HALVANE_ML_UNITS=gpu", "HALVANE_ML_FAIL=facemesh-attention@fast"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("trying the CPU alone"), std::string::npos) << o.err;
    Json doc = Json::parse(o.out);
    ASSERT_EQ(doc.size(), 1u);
    EXPECT_EQ(doc[0]["mesh"].size(), 478u);
    EXPECT_GE(doc[0]["presence"].get<double>(), 0);
    // Her left eye (right in the photo) is "leftEye", and the pupil sits inside its eye.
    auto mean_x = [&](const char* k) {
        double s = 0;
        for (const auto& p : doc[0]["parts"][k]) s += p[0].get<double>();
        return s / doc[0]["parts"][k].size();
    };
    EXPECT_GT(mean_x("leftEye"), mean_x("rightEye"));
    EXPECT_NEAR(mean_x("leftPupil"), mean_x("leftEye"), 0.02);
    Outcome behind = run_tool({"facemesh", back.string()});
    ASSERT_EQ(behind.status, 0) << behind.err;
    EXPECT_EQ(behind.out, "[]\n");
}

}  // namespace
