// The bodyeval verb: how far several ways of finding one person's pose lie from a consensus of
// twelve crops, each error a mean joint distance in shoulder widths.
#pragma once

#include <optional>
#include <vector>

#include "vision/body.hpp"

namespace hvvision {

// The crop around a person's joints (fractions, top-left origin): `pad` times their extent
// on three sides, 1.4 times that above; `aspect` = W / H.
std::array<double, 4> pose_box(const Pose& p, double pad, double aspect);
// b's joints blended into a's by confidence (a alone when there is no b).
Pose avg(const Pose& a, const std::optional<Pose>& b);
// Every joint's confidence-weighted mean over the members that have it.
Pose merge_mean(const std::vector<Pose>& members);
// The same over each joint's inliers: within thr x `shoulders` of the joint's median (all
// count with fewer than 3 detections, or when none is within).
Pose merge_robust(const std::vector<Pose>& members, double thr, double aspect, double shoulders);
// The mean aspect-corrected distance to `ref` in shoulder widths; none with fewer than 4 shared joints.
std::optional<double> dis(const std::optional<Pose>& p, const std::optional<Pose>& ref, double aspect, double shoulders);
// The consensus of the samples: joints seen in at least half of them, at the upper median.
Pose reference_of(const std::vector<Pose>& samples);

// bodyeval <in>
Answer bodyeval_verb(Run& run, const std::string& path);

}  // namespace hvvision
