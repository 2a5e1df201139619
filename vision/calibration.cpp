#include "vision/calibration.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace hvvision {
namespace {

using Point = std::pair<double, double>;  // raw score, confidence

// MoveNet scores its keypoints low: a visible joint of a person seen whole lands near 0.4 to
// 0.6, an occluded one's guess near 0.2. Raw 0.25 (MoveNet's own keypoint cut-off) meets the
// joint gate 0.1 and raw 0.35 the usable-joint gate 0.25.
constexpr std::array<Point, 7> kJoint = {{{0, 0}, {0.15, 0.05}, {0.25, 0.1}, {0.35, 0.25}, {0.5, 0.5}, {0.7, 0.8}, {1, 1}}};
// A person's score is already on the scale the callers read.
constexpr std::array<Point, 2> kPerson = {{{0, 0}, {1, 1}}};

// BlazeFace's gate 0.6 is a sure face already; a face Vision reports scores 0.8 and up.
constexpr std::array<Point, 4> kBlazeFace = {{{0, 0}, {0.6, 0.8}, {0.9, 0.97}, {1, 1}}};
// HOG's margin: 0 is the detector's own threshold (a weak but real face), 1 and above sure.
constexpr std::array<Point, 4> kHogFace = {{{-1, 0}, {0, 0.6}, {1, 0.9}, {2, 1}}};

template <std::size_t N>
double through(const std::array<Point, N>& t, double raw) {
    raw = std::clamp(raw, t[0].first, t[N - 1].first);
    for (std::size_t k = 1; k < N; k++) {
        if (raw <= t[k].first) {
            double f = (raw - t[k - 1].first) / (t[k].first - t[k - 1].first);
            return t[k - 1].second + f * (t[k].second - t[k - 1].second);
        }
    }
    return t[N - 1].second;
}

}  // namespace

double calibrated(Score kind, double raw) {
    // NaN stays NaN, so a broken output is refused by the document rule rather than hidden.
    if (raw != raw) return raw;
    switch (kind) {
        case Score::movenet_joint: return through(kJoint, raw);
        case Score::blazeface_face: return through(kBlazeFace, raw);
        case Score::hog_face: return through(kHogFace, raw);
        default: return through(kPerson, raw);
    }
}

double mesh_presence_gate(bool seeded) { return seeded ? -2.0 : 0.0; }

}  // namespace hvvision
