// Reading input images and writing grey mask PNGs.
#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "core/base/error.hpp"

namespace hvvision {

// The file's first image at full size, 8-bit BGR, in the orientation in which it is stored:
// neither an EXIF orientation nor a HEIF rotation or mirror is applied. HEIF and AVIF go
// through libheif, everything else through OpenCV. Failure: "cannot read " + path.
hvcore::Result<cv::Mat> load_image(const std::string& path);

// Writes a one-channel mask, scaled to width x height, as an 8-bit grey PNG without alpha. The
// PNG is written under a temporary name beside the target and renamed over it, so a reader
// never sees half a file and a symbolic link at the target is replaced, never written through.
// Failure: "cannot write " + path.
hvcore::Status write_mask(const cv::Mat& mask, int width, int height, const std::string& path);

}  // namespace hvvision
