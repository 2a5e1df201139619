// Registration: the shift from phase correlation, then an ECC homography started from it on a
// reduced copy and carried back to full size. Both say how to move the moving image onto the
// reference; a homography that does not converge is left out.
#include <cmath>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "vision/image.hpp"
#include "vision/verbs.hpp"

namespace hvvision {
namespace {

constexpr int kEccSide = 512;

cv::Mat grey_float(const cv::Mat& bgr, cv::Size size) {
    cv::Mat g, f;
    cv::cvtColor(bgr, g, cv::COLOR_BGR2GRAY);
    if (g.size() != size) cv::resize(g, g, size, 0, 0, cv::INTER_AREA);
    g.convertTo(f, CV_32F, 1.0 / 255.0);
    return f;
}

}  // namespace

Registration register_images(const cv::Mat& reference, const cv::Mat& moving) {
    Registration r;
    r.w = reference.cols;
    r.hgt = reference.rows;
    cv::Mat ref = grey_float(reference, reference.size());
    cv::Mat mov = grey_float(moving, reference.size());
    // Too small to correlate: nothing is found, as for a featureless pair.
    if (ref.cols < 2 || ref.rows < 2) return r;
    cv::Mat window;
    cv::createHanningWindow(window, ref.size(), CV_32F);
    // The shift of the moving image's content against the reference; moving it back undoes it.
    // Copies: OpenCV 4.6's phaseCorrelate leaves its inputs multiplied by the window.
    cv::Point2d d = cv::phaseCorrelate(ref.clone(), mov.clone(), window);
    if (!std::isfinite(d.x) || !std::isfinite(d.y)) d = {0, 0};
    r.tx = -d.x, r.ty = -d.y;

    double s = std::min(1.0, double(kEccSide) / std::max(ref.cols, ref.rows));
    cv::Mat rs, ms;
    cv::resize(ref, rs, cv::Size(), s, s, cv::INTER_AREA);
    cv::resize(mov, ms, rs.size(), 0, 0, cv::INTER_AREA);
    // ECC's warp takes reference points to moving points; it starts from the shift found.
    cv::Mat warp = cv::Mat::eye(3, 3, CV_32F);
    warp.at<float>(0, 2) = static_cast<float>(d.x * s);
    warp.at<float>(1, 2) = static_cast<float>(d.y * s);
    try {
        cv::findTransformECC(rs, ms, warp, cv::MOTION_HOMOGRAPHY,
                             cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 100, 1e-6), cv::noArray(), 5);
    } catch (const cv::Exception&) {
        return r;
    }
    cv::Mat S = (cv::Mat_<double>(3, 3) << s, 0, 0, 0, s, 0, 0, 0, 1);
    cv::Mat w64;
    warp.convertTo(w64, CV_64F);
    cv::Mat full = S.inv() * w64 * S;
    cv::Mat onto = full.inv();
    double z = onto.at<double>(2, 2);
    if (!std::isfinite(z) || std::abs(z) < 1e-12) return r;
    onto /= z;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.h.push_back(static_cast<double>(static_cast<float>(onto.at<double>(i, j))));
    for (double v : r.h)
        if (!std::isfinite(v)) r.h.clear();
    return r;
}

Answer register_verb(const std::string& reference, const std::string& moving) {
    auto ref = load_image(reference);
    if (!ref) return std::move(ref).error();
    auto mov = load_image(moving);
    if (!mov) return std::move(mov).error();
    Registration r = register_images(*ref, *mov);
    hvcore::Json h = hvcore::Json::array();
    for (double v : r.h) h.push_back(v);
    return document({{"tx", r.tx}, {"ty", r.ty}, {"h", h}, {"w", r.w}, {"hgt", r.hgt}}, "register");
}

}  // namespace hvvision
