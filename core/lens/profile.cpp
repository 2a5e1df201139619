/*
 * Picks the lens whose model name best fits a photo's lens text and reduces its calibration points
 * to one set of coefficients per correction. find_in compares every model name of every lens,
 * first for equality after normalising and otherwise by score, and gives up below a fixed bar. For
 * the winner, interp blends distortion and TCA over focal length, while interp_vig first narrows
 * the vignetting points by distance and aperture and then hands them to interp. No state is kept
 * here apart from the shared lens table that find reads.
 */
#include "core/lens/profile.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace hvcore::lens {

namespace {

// Keeps dots inside tokens so apertures stay whole: "24-70mm f/2.8L" gives "24", "70mm", "f" and
// "2.8l".
std::vector<std::string> tokens(std::string_view s) {
    std::vector<std::string> out;
    std::string cur;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '.') {
            cur.push_back(static_cast<char>(std::tolower(c)));
        } else if (!cur.empty()) {
            out.push_back(std::move(cur));
            // A moved-from string has an unspecified value, so it is emptied before the next token
            // starts.
            cur.clear();
        }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

std::string trim(std::string_view s) {
    std::size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return std::string(s.substr(a, b - a));
}

}  // namespace

Json to_json(const Profile& p) {
    return Json{{"name", p.name}, {"crop", p.crop},  {"aspect", p.aspect}, {"distModel", p.dist_model}, {"dist", p.dist},
                {"tcaModel", p.tca_model}, {"tca", p.tca}, {"vig", p.vig}};
}

double score(std::string_view lens_text, std::string_view model, std::string_view c, std::string_view q) {
    auto lt = tokens(lens_text);
    auto mt = tokens(model);
    std::size_t matched = 0;
    for (const auto& m : mt) {
        bool hit = std::any_of(lt.begin(), lt.end(), [&](const std::string& t) {
            // Containment counts in both directions, so "70mm" matches "70" and the reverse.
            return t.find(m) != std::string::npos || m.find(t) != std::string::npos;
        });
        if (hit) ++matched;
    }
    // The share of the model's tokens found is worth up to 50 points; the max avoids dividing by
    // zero for a name without tokens.
    double s = 50.0 * double(matched) / double(std::max<std::size_t>(1, mt.size()));
    // Expects c and q already normalised. Without these 30 points a score cannot reach find_in's
    // bar of 70; with them, four tokens of five just do: 40 + 30.
    if (c.find(q) != std::string_view::npos || q.find(c) != std::string_view::npos) s += 30;
    return s;
}

std::optional<std::pair<std::string, std::vector<float>>> interp(const std::vector<Calib>& calibs, float focal) {
    if (calibs.empty()) return std::nullopt;
    std::vector<const Calib*> sorted;
    for (const auto& c : calibs) sorted.push_back(&c);
    std::stable_sort(sorted.begin(), sorted.end(), [](const Calib* a, const Calib* b) { return a->focal < b->focal; });
    // Models are never mixed, since their coefficients mean different things. The shortest focal
    // length decides and points of other models are ignored.
    const std::string model = sorted.front()->model;
    std::vector<const Calib*> same;
    for (const auto* c : sorted)
        if (c->model == model) same.push_back(c);
    // Outside the calibrated range the nearest end point is used as it is, without extrapolating.
    if (same.size() == 1 || focal <= same.front()->focal) return std::pair{model, same.front()->coefficients};
    if (focal >= same.back()->focal) return std::pair{model, same.back()->coefficients};
    for (std::size_t i = 0; i + 1 < same.size(); ++i) {
        const Calib& lo = *same[i];
        const Calib& hi = *same[i + 1];
        if (lo.focal <= focal && focal <= hi.focal) {
            // At 28 between 24 and 35, t is 4/11. The lower limit on the divisor prevents division
            // by zero when two points share a focal length.
            float t = (focal - lo.focal) / std::max(hi.focal - lo.focal, 0.000001f);
            std::size_t n = std::min(lo.coefficients.size(), hi.coefficients.size());
            std::vector<float> out(n);
            for (std::size_t k = 0; k < n; ++k) out[k] = lo.coefficients[k] + (hi.coefficients[k] - lo.coefficients[k]) * t;
            return std::pair{model, out};
        }
    }
    // With ordinary numbers the loop has found a pair by now; NaN fails its comparisons and ends
    // up here.
    return std::pair{model, same.back()->coefficients};
}

std::optional<std::vector<float>> interp_vig(const std::vector<Calib>& calibs, float focal, float aperture) {
    if (calibs.empty()) return std::nullopt;
    float far = calibs.front().distance;
    for (const auto& c : calibs) far = std::max(far, c.distance);
    std::vector<Calib> at_far;
    // Exact comparison works because far was copied from one of these same values.
    for (const auto& c : calibs)
        if (c.distance == far) at_far.push_back(c);
    // Zero or less means the aperture is unknown, and f/8 stands in for it.
    const float target = aperture > 0 ? aperture : 8.0f;
    float best = at_far.front().aperture;
    for (const auto& c : at_far)
        if (std::fabs(c.aperture - target) < std::fabs(best - target)) best = c.aperture;
    std::vector<Calib> chosen;
    for (const auto& c : at_far)
        if (c.aperture == best) chosen.push_back(c);
    auto r = interp(chosen, focal);
    if (!r) return std::nullopt;
    return r->second;
}

std::optional<Profile> find_in(const std::vector<Lens>& lenses, std::string_view lens_text, float focal, float aperture) {
    if (trim(lens_text).empty()) return std::nullopt;
    const std::string q = norm(lens_text);
    const Lens* best_lens = nullptr;
    std::string best_name;
    double best = -1;
    for (const auto& l : lenses) {
        const std::string mk = norm(l.maker);
        for (const auto& m : l.models) {
            std::string c = norm(m);
            // Drops the maker from the database name when the photo's text does not start with it,
            // so "EF 24-70mm" can still equal "Canon EF 24-70mm".
            if (!mk.empty() && c.rfind(mk, 0) == 0 && q.rfind(mk, 0) != 0) c.erase(0, mk.size());
            double s = c == q ? 100.0 : score(lens_text, m, c, q);
            // The strict comparison keeps the earliest of equal scores.
            if (!best_lens || s > best) {
                best_lens = &l;
                best_name = m;
                best = s;
            }
        }
    }
    if (!best_lens || best < 70) return std::nullopt;
    Profile p;
    p.name = best_name;
    p.crop = best_lens->crop;
    p.aspect = best_lens->aspect;
    if (auto d = interp(best_lens->dist, focal)) {
        p.dist_model = d->first;
        p.dist = d->second;
    }
    if (auto t = interp(best_lens->tca, focal)) {
        p.tca_model = t->first;
        p.tca = t->second;
    }
    if (auto v = interp_vig(best_lens->vig, focal, aperture)) p.vig = *v;
    return p;
}

std::optional<Profile> find(std::string_view lens_text, float focal, float aperture) {
    return find_in(db(), lens_text, focal, aperture);
}

}  // namespace hvcore::lens
