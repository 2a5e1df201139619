// The small verbs: each reads its images, analyses them once and answers its document.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "vision/run.hpp"

namespace hvvision {

// A verb's answer: the document's text for standard output (empty: nothing is printed). A
// failure's message is the run's failure line.
using Answer = hvcore::Result<std::string>;

// The compact text of `doc`; a number JSON cannot hold fails the run instead of turning into
// null.
Answer document(const hvcore::Json& doc, const std::string& verb);

// The analyses behind the verbs, on an image read by load_image.

// Degrees, counter-clockwise positive (a horizon rising to the right is positive); none when
// the near-level edges do not agree on enough length.
std::optional<double> horizon_angle(const cv::Mat& bgr);

// A salient region in image fractions, origin top-left; conf 0..1.
struct SalientRegion {
    double x = 0, y = 0, w = 0, h = 0;
    float conf = 0;
};
std::vector<SalientRegion> salient_regions(const cv::Mat& bgr);

// A unit-length vector whose Euclidean distance to another photo's says how alike they look:
// near 0 for a resized or re-encoded copy, well over 0.5 for different scenes.
std::vector<float> feature_print(const cv::Mat& bgr);

// How the moving image lies against the reference, in reference pixels, y downwards.
struct Registration {
    double tx = 0, ty = 0;        // the shift that puts the moving image onto the reference
    std::vector<double> h;        // 3 x 3, row by row, moving pixels to reference pixels; empty: none
    int w = 0, hgt = 0;           // the reference's size
};
Registration register_images(const cv::Mat& reference, const cv::Mat& moving);

Answer horizon_verb(const std::string& path);
Answer saliency_verb(const std::string& path);
Answer featureprint_verb(const std::vector<std::string>& paths);
Answer register_verb(const std::string& reference, const std::string& moving);
Answer trash_verb(const std::vector<std::string>& paths);

}  // namespace hvvision
