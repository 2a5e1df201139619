// The horizon: the length-weighted direction of the near-level straight edges. Lines steeper
// than 30 degrees are walls and poles, not horizons; too little agreeing length means there is
// no horizon to speak of, and the answer is null rather than a guess.
#include <cmath>
#include <numbers>

#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

#include "vision/image.hpp"
#include "vision/report.hpp"
#include "vision/verbs.hpp"

namespace hvvision {
namespace {

constexpr double kMaxTilt = 30.0;  // degrees either side of level
constexpr double kWindow = 2.0;    // degrees around the strongest direction that count as agreeing
// The agreeing lines must add up to this share of the image width.
constexpr double kSupport = 0.5;

struct Line {
    double angle;   // degrees, counter-clockwise positive, as on a y-up page
    double length;  // pixels
};

}  // namespace

std::optional<double> horizon_angle(const cv::Mat& bgr) {
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    double scale = 1024.0 / std::max(grey.cols, grey.rows);
    if (scale < 1.0) cv::resize(grey, grey, cv::Size(), scale, scale, cv::INTER_AREA);
    int length_min = std::max(16, std::max(grey.cols, grey.rows) / 40);
    // No line of that length fits (and the detector refuses images this small).
    if (std::max(grey.cols, grey.rows) < length_min + 2) return std::nullopt;
    auto fld = cv::ximgproc::createFastLineDetector(length_min, 1.41421356f, 50.0, 50.0, 3, true);
    std::vector<cv::Vec4f> found;
    try {
        fld->detect(grey, found);
    } catch (const cv::Exception&) {
        return std::nullopt;  // a sliver a few pixels across: the detector's windows do not fit
    }
    std::vector<Line> lines;
    for (const auto& l : found) {
        double dx = l[2] - l[0], dy = l[3] - l[1];
        double len = std::hypot(dx, dy);
        if (len <= 0) continue;
        double a = std::atan2(-dy, dx) * 180.0 / std::numbers::pi;
        if (a > 90) a -= 180;
        if (a <= -90) a += 180;
        if (std::abs(a) <= kMaxTilt) lines.push_back({a, len});
    }
    if (lines.empty()) return std::nullopt;
    // The strongest direction: the window holding the most line length.
    double best_at = 0, best_len = 0;
    for (double c = -kMaxTilt; c <= kMaxTilt; c += 0.25) {
        double sum = 0;
        for (const auto& l : lines)
            if (std::abs(l.angle - c) <= kWindow) sum += l.length;
        if (sum > best_len) best_len = sum, best_at = c;
    }
    if (best_len < kSupport * grey.cols) return std::nullopt;
    double sum = 0, weighted = 0;
    for (const auto& l : lines)
        if (std::abs(l.angle - best_at) <= kWindow) sum += l.length, weighted += l.angle * l.length;
    return weighted / sum;
}

Answer horizon_verb(const std::string& path) {
    auto image = load_image(path);
    if (!image) return std::move(image).error();
    auto angle = horizon_angle(*image);
    if (!angle) return std::string(R"({"angle": null})");
    auto text = shortest(*angle);
    if (!text) return hvcore::Error("vision: the horizon result holds a number that is not finite");
    return R"({"angle": )" + *text + "}";
}

}  // namespace hvvision
