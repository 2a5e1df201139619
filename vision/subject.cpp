#include "vision/subject.hpp"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "vision/detect.hpp"
#include "vision/report.hpp"
#include "vision/segment.hpp"
#include "vision/verbs.hpp"

namespace hvvision {
namespace {

// GrabCut and the saliency map work on a reduced copy; the mask is scaled up when written.
constexpr int kWorkSide = 512;
constexpr int kGrabCutRounds = 4;
constexpr double kLargestThing = 0.5;

// GrabCut's certain and likely foreground, as 0/1 bytes.
cv::Mat foreground(const cv::Mat& labels) {
    cv::Mat fg = (labels == cv::GC_FGD) | (labels == cv::GC_PR_FGD);
    return fg / 255;
}

cv::Mat cut_rect(const cv::Mat& bgr, cv::Rect box) {
    box &= cv::Rect(0, 0, bgr.cols, bgr.rows);
    if (box.width < 4 || box.height < 4) return cv::Mat::zeros(bgr.size(), CV_8U);
    // A box covering the whole picture leaves GrabCut no background to learn from.
    if (box.width >= bgr.cols - 2 && box.height >= bgr.rows - 2) box = cv::Rect(2, 2, bgr.cols - 4, bgr.rows - 4);
    cv::Mat labels(bgr.size(), CV_8U, cv::Scalar(cv::GC_BGD)), bg, fg;
    cv::grabCut(bgr, labels, box, bg, fg, kGrabCutRounds, cv::GC_INIT_WITH_RECT);
    return foreground(labels);
}

}  // namespace

std::optional<cv::Mat> subject_mask(Run& run, const cv::Mat& bgr) {
    double s = std::min(1.0, double(kWorkSide) / std::max(bgr.cols, bgr.rows));
    cv::Mat small;
    cv::resize(bgr, small, {std::max(8, int(std::lround(bgr.cols * s))), std::max(8, int(std::lround(bgr.rows * s)))}, 0, 0, cv::INTER_AREA);
    cv::Mat out(small.size(), CV_8U, cv::Scalar(0));

    if (auto people = person_mask(run, false, Level::accurate, bgr)) {
        cv::Mat scaled;
        cv::resize(*people, scaled, small.size(), 0, 0, cv::INTER_AREA);
        cv::max(out, scaled, out);
    }

    // The salient areas (the saliency verb's) and the strongest one's centre, where the eye
    // lands first: the objects found there are part of the subject.
    std::vector<SalientRegion> regions = salient_regions(bgr);
    if (regions.empty()) return mask_empty(out) ? std::nullopt : std::optional<cv::Mat>(out);
    const SalientRegion& main = regions.front();
    // The main region: what the salient areas span together.
    cv::Rect region;
    for (const SalientRegion& r : regions)
        region |= cv::Rect(int(std::floor(r.x * small.cols)), int(std::floor(r.y * small.rows)), int(std::ceil(r.w * small.cols)),
                           int(std::ceil(r.h * small.rows)));
    cv::Point2d peak((main.x + main.w / 2) * small.cols, (main.y + main.h / 2) * small.rows);
    auto things = find_things(run, Device::usual, bgr);
    if (!things) {
        note("objects: " + things.error().text());
    } else {
        for (const Thing& t : *things) {
            cv::Rect2d r = to_pixels(t.box, small.cols, small.rows);
            if (!r.contains(peak)) continue;
            // A box over most of the photo is the scene itself (a screen, a table), not a thing in it.
            if (r.area() > kLargestThing * double(small.total())) continue;
            cv::Rect box(int(std::floor(r.x)), int(std::floor(r.y)), int(std::ceil(r.width)), int(std::ceil(r.height)));
            cv::max(out, cut_rect(small, box) * 255, out);
        }
    }
    cv::max(out, cut_rect(small, region) * 255, out);
    if (mask_empty(out)) return std::nullopt;
    return out;
}

}  // namespace hvvision
