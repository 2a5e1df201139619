// Scripted face models for the face verbs' tests: a mesh whose eyes are known, and a photo with
// its HALVANE_ML_FAKE script in a temporary folder.
#pragma once

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "core/base/json.hpp"
#include "core/base/tests/test_support.hpp"
#include "vision/mesh.hpp"

namespace hvtest {

// A scripted mesh: points on a grid over the crop, eye A (the subject's left) an outline
// `open` times as tall as wide, eye B a flat line. A presence that is not finite is left out.
inline hvcore::Json mesh_script(double presence, double open) {
    using hvcore::Json;
    Json pts = Json::array();
    for (int k = 0; k < hvvision::kMeshPoints; k++) pts.push_back(Json::array({0.3 + 0.4 * (k % 22) / 21.0, 0.3 + 0.4 * (k / 22) / 21.0, 0}));
    const auto& a = hvvision::mesh_group::eye_a;
    for (std::size_t k = 0; k < a.size(); k++) {
        double t = 2 * M_PI * k / a.size();
        pts[a[k]] = Json::array({0.6 + 0.05 * std::cos(t), 0.4 + 0.05 * open * std::sin(t), 0});
    }
    const auto& b = hvvision::mesh_group::eye_b;
    for (std::size_t k = 0; k < b.size(); k++) pts[b[k]] = Json::array({0.35 + 0.1 * k / b.size(), 0.4, 0});
    Json m = {{"points", pts}};
    if (std::isfinite(presence)) m["presence"] = presence;
    return m;
}

// A grey photo of `w` x `h` and the script, ready for run_tool(..., env).
struct Scripted {
    TempDir dir;
    std::string in;
    std::vector<std::string> env;
    explicit Scripted(const hvcore::Json& script, int w = 100, int h = 100) {
        in = (dir / "in.png").string();
        cv::imwrite(in, cv::Mat(h, w, CV_8UC3, cv::Scalar::all(100)));
        std::ofstream(dir / "fake.json") << script.dump();
        env = {"HALVANE_ML_FAKE=" + (dir / "fake.json").string()};
    }
};

}  // namespace hvtest
