// The regions that draw the eye: the fine-grained static saliency map, its hot areas cut out
// and boxed, strongest first.
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>
#include <opencv2/saliency.hpp>

#include "vision/image.hpp"
#include "vision/verbs.hpp"

namespace hvvision {
namespace {

constexpr int kWork = 256;            // the map's longest side
constexpr double kHot = 0.5;          // share of the map's peak that counts as salient
constexpr double kMinArea = 0.005;    // share of the image a region must cover
constexpr double kMinPeak = 0.6;      // share of the global peak a region's own peak must reach
constexpr std::size_t kMaxRegions = 4;
constexpr double kCentre = 0.3;      // the centre prior's spread, in image fractions
constexpr double kEdgeWeight = 0.4;  // what the prior leaves of contrast far from the middle

}  // namespace

std::vector<SalientRegion> salient_regions(const cv::Mat& bgr) {
    // Too small to hold a region worth a box.
    if (bgr.cols < 8 || bgr.rows < 8) return {};
    cv::Mat small;
    double scale = double(kWork) / std::max(bgr.cols, bgr.rows);
    cv::resize(bgr, small, cv::Size(std::max(1, int(bgr.cols * scale + 0.5)), std::max(1, int(bgr.rows * scale + 0.5))), 0,
               0, cv::INTER_AREA);
    auto sal = cv::saliency::StaticSaliencyFineGrained::create();
    cv::Mat map;
    if (!sal->computeSaliency(small, map) || map.empty()) return {};
    cv::Mat f;
    map.convertTo(f, CV_32F);
    cv::GaussianBlur(f, f, cv::Size(0, 0), std::max(2.0, kWork / 64.0));
    // The eye starts at the middle of a picture: contrast there counts for more than the same
    // contrast at the edge, so a subject in the frame outweighs a bright corner.
    for (int y = 0; y < f.rows; ++y)
        for (int x = 0; x < f.cols; ++x) {
            double dx = (x + 0.5) / f.cols - 0.5, dy = (y + 0.5) / f.rows - 0.5;
            f.at<float>(y, x) *= static_cast<float>(kEdgeWeight + (1 - kEdgeWeight) * std::exp(-(dx * dx + dy * dy) / (2 * kCentre * kCentre)));
        }
    double lo, hi;
    cv::minMaxLoc(f, &lo, &hi);
    if (hi - lo < 1e-6) return {};
    f = (f - lo) / (hi - lo);
    cv::Mat hot = f >= kHot;
    cv::morphologyEx(hot, hot, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(9, 9)));
    cv::Mat labels, stats, centroids;
    int n = cv::connectedComponentsWithStats(hot, labels, stats, centroids, 8, CV_32S);
    std::vector<SalientRegion> out;
    double W = f.cols, H = f.rows;
    for (int i = 1; i < n; ++i) {
        int area = stats.at<int>(i, cv::CC_STAT_AREA);
        if (area < kMinArea * W * H) continue;
        double peak;
        cv::minMaxLoc(f, nullptr, &peak, nullptr, nullptr, labels == i);
        if (peak < kMinPeak) continue;
        double mean = cv::mean(f, labels == i)[0];
        int x = stats.at<int>(i, cv::CC_STAT_LEFT), y = stats.at<int>(i, cv::CC_STAT_TOP);
        int w = stats.at<int>(i, cv::CC_STAT_WIDTH), h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        out.push_back({x / W, y / H, w / W, h / H, static_cast<float>(mean)});
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.conf > b.conf; });
    if (out.size() > kMaxRegions) out.resize(kMaxRegions);
    return out;
}

Answer saliency_verb(const std::string& path) {
    auto image = load_image(path);
    if (!image) return std::move(image).error();
    hvcore::Json doc = hvcore::Json::array();
    for (const auto& r : salient_regions(*image))
        doc.push_back({{"x", r.x}, {"y", r.y}, {"w", r.w}, {"h", r.h}, {"conf", static_cast<double>(r.conf)}});
    return document(doc, "saliency");
}

}  // namespace hvvision
