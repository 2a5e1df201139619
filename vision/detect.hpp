// The two detectors the masks stand on: MoveNet multipose (people with their joints) and
// NanoDet (objects of the 80 COCO classes). Both answer Vision-shaped observations:
// normalised 0..1 coordinates, origin bottom-left, joints named from the subject's own side.
#pragma once

#include <array>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "vision/providers.hpp"

namespace hvvision {

// MoveNet's joints, in its output order.
inline constexpr std::array<const char*, 17> kMoveNetJoints = {
    "nose",       "left_eye",   "right_eye",  "left_ear",   "right_ear", "left_shoulder",
    "right_shoulder", "left_elbow", "right_elbow", "left_wrist", "right_wrist", "left_hip",
    "right_hip",  "left_knee",  "right_knee", "left_ankle", "right_ankle"};

struct Person {
    NormRect box;
    double score = 0;
    std::array<NormPoint, 17> joints{};
};

struct Thing {
    int label = 0;  // COCO class index, 0 = person
    NormRect box;
    double score = 0;
};

// People found by MoveNet on `bgr` (8-bit BGR, stored orientation). A photo whose people lie
// on their side (a turned camera with the rotation only in its metadata) is looked at turned
// by a quarter either way when the stored orientation finds nobody.
// Scripted as "movenet": [{"box": [x, y, w, h], "score": s, "joints": {"nose": [x, y, c], ...}}].
hvcore::Result<std::vector<Person>> find_people(Run& run, Device device, const cv::Mat& bgr);

// Objects found by NanoDet, after non-maximum suppression, best first.
// Scripted as "nanodet": [{"label": 0, "box": [x, y, w, h], "score": s}].
hvcore::Result<std::vector<Thing>> find_things(Run& run, Device device, const cv::Mat& bgr);

// How many quarter turns counter-clockwise stand `p` upright (head above hips): 0..3.
int upright_turns(const Person& p);

// The run's ML runner, made on first need for runs set up by hand.
ml::Runner& runner_of(Run& run);

// A scripted box [x, y, w, h] (normalised, origin bottom-left).
hvcore::Result<NormRect> rect_of(const hvcore::Json& j);

// A normalised bottom-left rectangle as pixels of a w x h picture, top-left origin.
cv::Rect2d to_pixels(const NormRect& r, int w, int h);

}  // namespace hvvision
