// The mask verb's kinds: person, people, subject, and the segmenter's skin, hair, notbg.
#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "core/base/error.hpp"
#include "vision/run.hpp"

namespace hvvision {

// Makes the mask of `kind` for `image` (read by load_image) and writes it to `out` with
// write_mask. A failure's message is the run's failure line ("no person found", ...).
hvcore::Status make_mask(Run& run, const cv::Mat& image, const std::string& out, const std::string& kind);

}  // namespace hvvision
