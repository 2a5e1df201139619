// Person segmentation: the selfie model on the whole photo and, at the accurate level, on a
// crop around each person MoveNet finds, joined and edge-refined with a guided filter.
#pragma once

#include <optional>

#include <opencv2/core.hpp>

#include "core/base/error.hpp"
#include "vision/providers.hpp"

namespace hvvision {

// Person probability, CV_32F 0..1 at 256 x 256, of 8-bit RGB `rgb` squeezed to that size.
// Scripted as "selfie": a list of [x, y, w, h] rectangles (normalised, origin bottom-left,
// of the picture given) where the probability is 1; 0 elsewhere.
hvcore::Result<cv::Mat> selfie(Run& run, Device device, const cv::Mat& rgb);

enum class Level { balanced, accurate };

// The segmentation itself, 8-bit at the level's working size (512 or 2048 on the long side,
// never enlarged), without the emptiness test, the notes or the test switch.
hvcore::Result<cv::Mat> person_segmentation(Run& run, Device device, Level level, const cv::Mat& bgr);

// The person mask of `bgr` (8-bit, 0 background .. 255 person): balanced (the selfie model on
// the whole photo) at 512 on the long side, accurate (adding each person's own crop) at 2048;
// at both levels everything far from every person MoveNet found is cleared. Nothing when the
// segmentation fails (with a note naming the device) or finds nobody (`mask_empty`).
// HALVANE_SIM_EMPTY_VISION "2" yields nothing on every device, "1" on the usual one.
std::optional<cv::Mat> person_mask(Run& run, bool cpu, Level level, const cv::Mat& bgr);

// Fewer than 4 samples of 128 or more on the grid of every fourth row and column.
bool mask_empty(const cv::Mat& mask8);

}  // namespace hvvision
