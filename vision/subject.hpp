// The subject mask: the people, the objects the eye lands on first, and the main salient
// region, each cut from its background with GrabCut.
#pragma once

#include <optional>

#include <opencv2/core.hpp>

#include "vision/run.hpp"

namespace hvvision {

// The subject of `bgr` (8-bit), 0 background .. 255 subject, at the picture's size or smaller
// (the caller scales it); nothing when no subject stands out.
std::optional<cv::Mat> subject_mask(Run& run, const cv::Mat& bgr);

}  // namespace hvvision
