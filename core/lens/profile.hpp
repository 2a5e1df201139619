// Lens corrections for one photo: the database lens that best fits its lens text, with
// distortion, TCA and vignetting interpolated for its focal length and aperture.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/json.hpp"
#include "core/lens/database.hpp"

namespace hvcore::lens {

struct Profile {
    std::string name;
    float crop = 1;
    float aspect = 1.5f;  // the calibration frame's width / height
    std::string dist_model = "none";
    std::vector<float> dist;
    std::string tca_model = "none";
    std::vector<float> tca;
    std::vector<float> vig;
};

Json to_json(const Profile& p);

// The best-fitting lens of the process-wide database, or nothing.
std::optional<Profile> find(std::string_view lens_text, float focal, float aperture);
// The same over a given list of lenses.
std::optional<Profile> find_in(const std::vector<Lens>& lenses, std::string_view lens_text, float focal, float aperture);
// Token score of a model name against the lens text (without the exact-match case).
double score(std::string_view lens_text, std::string_view model, std::string_view c, std::string_view q);
// The calibrations' model and coefficients at `focal`, or nothing for an empty list.
std::optional<std::pair<std::string, std::vector<float>>> interp(const std::vector<Calib>& calibs, float focal);
// Vignetting: the farthest focus distance, the aperture nearest the target, then over focal length.
std::optional<std::vector<float>> interp_vig(const std::vector<Calib>& calibs, float focal, float aperture);

}  // namespace hvcore::lens
