// make_merge_sets PHOTO FOLDER [LONG_SIDE]: writes a bracket, a focus stack and a sweep made
// from PHOTO into FOLDER/bracket, FOLDER/stack and FOLDER/sweep, each with its truth (truth.tif,
// linear as the frames) and truth.json (what the merge should find).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/merge_sets.hpp"

namespace fs = std::filesystem;

namespace {

bool put(const fs::path& path, const hvfixture::Image& img, const hvfixture::Tags& tags) {
    const std::string why = hvfixture::write_tiff16(path, img, tags);
    if (!why.empty()) std::fprintf(stderr, "make_merge_sets: %s\n", why.c_str());
    return why.empty();
}

void json(const fs::path& path, const nlohmann::json& j) { std::ofstream(path) << j.dump(2) << "\n"; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_merge_sets PHOTO FOLDER [LONG_SIDE]\n");
        return 2;
    }
    const fs::path out = argv[2];
    const std::uint32_t side = argc > 3 ? std::uint32_t(std::strtoul(argv[3], nullptr, 10)) : 6000;
    hvfixture::Image scene;
    if (const std::string why = hvfixture::load_scene(argv[1], side, scene); !why.empty()) {
        std::fprintf(stderr, "make_merge_sets: %s: %s\n", argv[1], why.c_str());
        return 1;
    }
    for (const char* d : {"bracket", "stack", "sweep"}) fs::create_directories(out / d);

    // Bracket: -2, 0, +2 EV with exposure tags, slight noise; the truth is the 0 EV radiance.
    {
        nlohmann::json truth{{"reference", 1}, {"evSpan", 4}};
        int i = 0;
        for (double ev : {-2.0, 0.0, 2.0}) {
            hvfixture::Tags t;
            t.shutter = std::exp2(ev) / 60;
            t.aperture = 8;
            t.iso = 200;
            if (!put(out / "bracket" / ("b" + std::to_string(i) + ".tif"), hvfixture::exposed(scene, ev, 0.0005, i + 1), t))
                return 1;
            ++i;
        }
        if (!put(out / "bracket" / "truth.tif", scene, {})) return 1;
        json(out / "bracket" / "truth.json", truth);
    }
    // Focus stack: five frames focused from near to far, 0.4 % scale steps about the centre.
    {
        const auto depth = hvfixture::depth_map(scene.width, scene.height);
        const double radius = std::max(2.0, scene.width / 300.0);
        nlohmann::json align = nlohmann::json::array();
        for (int i = 0; i < 5; ++i) {
            const double scale = 1 + 0.004 * (i - 2);
            if (!put(out / "stack" / ("s" + std::to_string(i) + ".tif"),
                     hvfixture::focused(scene, depth, i / 4.0, radius, scale), {}))
                return 1;
            align.push_back({scale, 0, 0});
        }
        if (!put(out / "stack" / "truth.tif", scene, {})) return 1;
        json(out / "stack" / "truth.json", {{"align", align}});
    }
    // Sweep: three views 0.45 rad apart, 50 degrees wide, vignetted, a third of a stop apart.
    {
        const std::uint32_t w = scene.width / 3, h = scene.height * 3 / 5;
        const double f = w / 2.0 / std::tan(25 * M_PI / 180);
        hvfixture::Tags t;
        t.focal = hvfixture::focal35(f, w, h);
        nlohmann::json yaws = nlohmann::json::array();
        int i = 0;
        for (double yaw : {-0.45, 0.0, 0.45}) {
            if (!put(out / "sweep" / ("p" + std::to_string(i) + ".tif"),
                     hvfixture::view(scene, f, w, h, yaw, 0.2, (i - 1) / 3.0), t))
                return 1;
            yaws.push_back(yaw);
            ++i;
        }
        json(out / "sweep" / "truth.json",
             {{"yaw", yaws}, {"focalPx", f}, {"focal35", t.focal}, {"hfovDeg", 2 * std::atan(w / (2 * f)) * 180 / M_PI}});
    }
    return 0;
}
