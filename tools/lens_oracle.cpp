// Test oracle for the page's lens corrections: for every lens of the system's calibration
// database with distortion or lateral colour data, at each calibrated focal length, the
// library's own answer to "where was this corrected pixel recorded" for a grid of points of a
// frame, per colour channel. Prints one JSON object per line:
//   {"lens", "focal", "crop", "aspect", "distModel", "dist", "tcaModel", "tca", "w", "h",
//    "points": [[x, y, rx, ry, gx, gy, bx, by], ...]}
// Coordinates are the library's: pixel centres at whole numbers. Coefficients are in the
// order the page's profile reply uses (tca poly3: vr, cr, br, vb, cb, bb; linear: kr, kb).
// Usage: lens_oracle [width height [grid]]

#include <lensfun.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

struct DbFree {
    void operator()(lfDatabase* d) const { lf_db_destroy(d); }
};
struct ModFree {
    void operator()(lfModifier* m) const { lf_modifier_destroy(m); }
};

const char* dist_name(lfDistortionModel m) {
    switch (m) {
        case LF_DIST_MODEL_POLY3: return "poly3";
        case LF_DIST_MODEL_POLY5: return "poly5";
        case LF_DIST_MODEL_PTLENS: return "ptlens";
        default: return "none";
    }
}

nlohmann::json dist_terms(const lfLensCalibDistortion& d) {
    switch (d.Model) {
        case LF_DIST_MODEL_POLY3: return {d.Terms[0]};
        case LF_DIST_MODEL_POLY5: return {d.Terms[0], d.Terms[1]};
        case LF_DIST_MODEL_PTLENS: return {d.Terms[0], d.Terms[1], d.Terms[2]};
        default: return nlohmann::json::array();
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int width = argc > 2 ? std::atoi(argv[1]) : 6000;
    const int height = argc > 2 ? std::atoi(argv[2]) : 4000;
    const int grid = argc > 3 ? std::atoi(argv[3]) : 9;
    if (width < 2 || height < 2 || grid < 2) {
        std::fprintf(stderr, "usage: lens_oracle [width height [grid]]\n");
        return 2;
    }
    std::unique_ptr<lfDatabase, DbFree> db(lf_db_new());
    if (!db || db->Load() != LF_NO_ERROR) {
        std::fprintf(stderr, "lens_oracle: the calibration database did not load\n");
        return 1;
    }
    const lfLens* const* lenses = db->GetLenses();
    for (int li = 0; lenses && lenses[li]; ++li) {
        const lfLens* lens = lenses[li];
        std::set<float> focals;
        for (int i = 0; lens->CalibDistortion && lens->CalibDistortion[i]; ++i) focals.insert(lens->CalibDistortion[i]->Focal);
        for (int i = 0; lens->CalibTCA && lens->CalibTCA[i]; ++i) focals.insert(lens->CalibTCA[i]->Focal);
        for (float focal : focals) {
            lfLensCalibDistortion d{};
            lfLensCalibTCA t{};
            const bool has_d = lens->InterpolateDistortion(focal, d) && d.Model != LF_DIST_MODEL_NONE;
            const bool has_t = lens->InterpolateTCA(focal, t) && t.Model != LF_TCA_MODEL_NONE;
            if (!has_d && !has_t) continue;
            std::unique_ptr<lfModifier, ModFree> mod(lf_modifier_new(lens, lens->CropFactor, width, height));
            mod->Initialize(lens, LF_PF_F32, focal, 8, 1000, 1, lens->Type, LF_MODIFY_DISTORTION | LF_MODIFY_TCA, false);
            nlohmann::json points = nlohmann::json::array();
            for (int j = 0; j < grid; ++j) {
                for (int i = 0; i < grid; ++i) {
                    const float x = float(width - 1) * float(i) / float(grid - 1);
                    const float y = float(height - 1) * float(j) / float(grid - 1);
                    float out[6];
                    if (!mod->ApplySubpixelGeometryDistortion(x, y, 1, 1, out)) {
                        out[0] = out[2] = out[4] = x;
                        out[1] = out[3] = out[5] = y;
                    }
                    points.push_back({x, y, out[0], out[1], out[2], out[3], out[4], out[5]});
                }
            }
            nlohmann::json tca = nlohmann::json::array();
            std::string tca_model = "none";
            if (has_t && t.Model == LF_TCA_MODEL_LINEAR) {
                tca_model = "linear";
                tca = {t.Terms[0], t.Terms[1]};
            } else if (has_t && t.Model == LF_TCA_MODEL_POLY3) {
                tca_model = "poly3";
                tca = {t.Terms[0], t.Terms[2], t.Terms[4], t.Terms[1], t.Terms[3], t.Terms[5]};
            }
            const char* name = lens->Model ? lens->Model : "";
            nlohmann::json row = {
                {"lens", name},
                {"type", int(lens->Type)},
                {"focal", focal},
                {"crop", lens->CropFactor},
                {"aspect", lens->AspectRatio},
                {"distModel", has_d ? dist_name(d.Model) : "none"},
                {"dist", has_d ? dist_terms(d) : nlohmann::json::array()},
                {"tcaModel", tca_model},
                {"tca", tca},
                {"w", width},
                {"h", height},
                {"points", points},
            };
            std::printf("%s\n", row.dump().c_str());
        }
    }
    return 0;
}
