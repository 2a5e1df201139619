#include "vision/masks.hpp"

namespace hvvision {

hvcore::Status make_mask(Run&, const cv::Mat&, const std::string&, const std::string& kind) {
    return hvcore::Error("vision: mask " + kind + " is not available in this build", hvcore::ErrorKind::unavailable);
}

}  // namespace hvvision
