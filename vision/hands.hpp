// Hands: handtrack's boxes, then the 21 points of handlandmark-full in each, and the hand lists
// of the body verb with their duplicate rule.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "vision/body.hpp"
#include "vision/providers.hpp"

namespace hvvision {

// The hand joints, in the document's order (handlandmark's own point order).
inline constexpr std::array<const char*, 21> kHandJoints = {
    "wrist",     "thumbCMC",  "thumbMP",   "thumbIP",   "thumbTip",  "indexMCP", "indexPIP",
    "indexDIP",  "indexTip",  "middleMCP", "middlePIP", "middleDIP", "middleTip", "ringMCP",
    "ringPIP",   "ringDIP",   "ringTip",   "littleMCP", "littlePIP", "littleDIP", "littleTip"};

// One hand as the provider sees it: joint name -> point (normalised, bottom-left origin) with
// its confidence (the hand's score; 0 for a point outside the picture). A joint may be missing.
using HandObservation = std::map<std::string, NormPoint>;

// Hands in `bgr`, at most six. Scripted as "hands": [{"wrist": [x, y, c], ...}, ...].
hvcore::Result<std::vector<HandObservation>> find_hands(Run& run, Device device, const cv::Mat& bgr);

// One hand of a searched picture: its points above 0.3 and its named joints, top-left fractions.
struct Hand {
    std::vector<std::array<double, 2>> points;
    Pose joints;
};
// The hands worth reporting: at least 8 points above 0.3.
std::vector<Hand> hands_of(const std::vector<HandObservation>& seen);

// The body document's two hand lists.
struct HandLists {
    std::vector<std::vector<std::array<double, 2>>> hands;
    std::vector<Pose> joints;
};
// Adds `found` (fractions of a picture covering `area` = (x0, y0, w, h) of the photo), leaving
// out a hand whose centroid lies within 0.02 of one already listed.
void add_hands(HandLists& lists, const std::vector<Hand>& found, const std::array<double, 4>& area);

// The hand search area around a person (pixels); none below 32 pixels either way.
std::optional<cv::Rect> hand_crop(const Pose& p, int W, int H);

hvcore::Json hands_json(const HandLists& lists);
hvcore::Json hand_joints_json(const HandLists& lists);

}  // namespace hvvision
