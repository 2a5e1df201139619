// The body verbs: every person's joints under Vision's body-pose joint names, in photo
// fractions from the top-left (y down), and the people mask of the body verb.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/base/json.hpp"
#include "vision/detect.hpp"
#include "vision/verbs.hpp"

namespace hvvision {

// MoveNet's joint names as Vision's raw body-pose names, in MoveNet's order.
inline constexpr std::array<const char*, 17> kVisionJoints = {
    "head_joint",          "left_eye_joint",       "right_eye_joint",    "left_ear_joint",    "right_ear_joint",
    "left_shoulder_1_joint", "right_shoulder_1_joint", "left_forearm_joint", "right_forearm_joint", "left_hand_joint",
    "right_hand_joint",    "left_upLeg_joint",     "right_upLeg_joint",  "left_leg_joint",    "right_leg_joint",
    "left_foot_joint",     "right_foot_joint"};

// Joint name -> [x, y, confidence], photo fractions, top-left origin.
using Joint = std::array<double, 3>;
using Pose = std::map<std::string, Joint>;

// The pose of `p`: its joints above `min_confidence`, plus "neck_1_joint" and "root", the
// midpoints of the shoulders and of the hips where both are present, with the smaller
// confidence.
Pose pose_of(const Person& p, double min_confidence);
hvcore::Json pose_json(const Pose& pose);

// "left_" <-> "right_" at the start of a name; any other name unchanged.
std::string swap_side(const std::string& name);

// The smallest and largest x and y over the pose's joints. The pose has a joint.
struct Extent {
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};
Extent extent(const Pose& p);

struct Centre {
    double cx = 0, cy = 0, size = 0;
};
// Mid-ranges of the joints' x and y, and the larger extent. The pose has a joint.
Centre centre(const Pose& p);
// The mean distance over the joints both poses have; 1e9 when they share none.
double pose_dist(const Pose& a, const Pose& b);
// The index of the pose nearest to `to` (the first on a tie), or none for an empty list.
std::optional<std::size_t> nearest(const std::vector<Pose>& poses, const Pose& to);

// The tile rectangles (fractions, top-left origin) of the tile pass, in order.
inline constexpr std::array<std::array<double, 4>, 4> kTiles = {
    {{0, 0, 0.6, 0.6}, {0.4, 0, 0.6, 0.6}, {0, 0.4, 0.6, 0.6}, {0.4, 0.4, 0.6, 0.6}}};
// A pose seen in `tile` (already mapped into the photo) touching one of its inner edges.
bool touches_inner_edge(const Pose& p, const std::array<double, 4>& tile);
// Whether `candidate` is one of `people` again: shared joints close, or centres close.
bool duplicate_of(const Pose& candidate, const std::vector<Pose>& people);

// The smallest rectangle of whole pixels holding the fractions (x, y, w, h) of a W x H photo.
cv::Rect pixel_rect(double x, double y, double w, double h, int W, int H);

struct PersonCrop {
    cv::Rect rect;     // pixels of the photo
    double side = 0;   // the person's extent in photo widths
};
// The crop around a person (wider above the head); none when 32 pixels or less either way.
std::optional<PersonCrop> person_crop(const Pose& p, int W, int H);

// More than 50 bytes of 128 or more.
bool covered(const std::optional<cv::Mat>& mask);

// `crop_mask` (any size) resampled to `crop` by nearest rows and columns and blended into
// `photo_mask`: the crop's edge keeps the old value, full weight from 24 pixels inside it;
// pixels of the crop outside the photo are not written.
void paste_feathered(cv::Mat& photo_mask, const cv::Mat& crop_mask, const cv::Rect& crop);

// bodypose <in>: one pass over the whole photo on the usual device.
Answer bodypose_verb(Run& run, const std::string& path);
// body <in> <mask.png>: people by whole photo, tiles and refined crops, the people mask.
Answer body_verb(Run& run, const std::string& path, const std::string& mask_path);

}  // namespace hvvision
