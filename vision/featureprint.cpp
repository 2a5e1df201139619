// Feature prints: three terms, each scaled to unit length and weighted so the whole vector has
// unit length: colour (how much of which colours), layout (where light and colour sit, less the
// photo's own mean) and the lowest DCT frequencies of the lightness (the picture's broad shape).
// Layout and DCT are signed, so unrelated photos land far apart; a resized or re-encoded copy
// changes none of them much.
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "vision/image.hpp"
#include "vision/verbs.hpp"

namespace hvvision {
namespace {

constexpr float kColourWeight = 0.4f;
constexpr float kLayoutWeight = 0.6f;
// The rest, so that the three weights' squares add up to one.
const float kDctWeight = std::sqrt(1.0f - kColourWeight * kColourWeight - kLayoutWeight * kLayoutWeight);

void append_unit(std::vector<float>& out, std::vector<float> term, float weight) {
    double n = 0;
    for (float v : term) n += double(v) * v;
    n = std::sqrt(n);
    for (float v : term) out.push_back(n > 1e-9 ? static_cast<float>(v / n * weight) : 0.0f);
}

}  // namespace

std::vector<float> feature_print(const cv::Mat& bgr) {
    cv::Mat small, f, lab;
    cv::resize(bgr, small, cv::Size(64, 64), 0, 0, cv::INTER_AREA);
    small.convertTo(f, CV_32F, 1.0 / 255.0);
    cv::cvtColor(f, lab, cv::COLOR_BGR2Lab);  // L 0..100, a and b about -128..127

    // Colour: a 6 x 6 histogram over (a, b) and 6 lightness bins, square-rooted so one large
    // area does not drown the rest.
    constexpr int kAB = 6, kL = 6;
    std::vector<float> colour(kAB * kAB + kL, 0.0f);
    for (int y = 0; y < lab.rows; ++y)
        for (int x = 0; x < lab.cols; ++x) {
            auto p = lab.at<cv::Vec3f>(y, x);
            auto bin = [](float v, float lo, float hi, int n) {
                int i = static_cast<int>((v - lo) / (hi - lo) * n);
                return std::clamp(i, 0, n - 1);
            };
            colour[bin(p[1], -64, 64, kAB) * kAB + bin(p[2], -64, 64, kAB)] += 1;
            colour[kAB * kAB + bin(p[0], 0, 100, kL)] += 1;
        }
    for (auto& c : colour) c = std::sqrt(c);

    // Layout: the 8 x 8 block means of L, a and b, less the photo's own means.
    cv::Mat blocks;
    cv::resize(lab, blocks, cv::Size(8, 8), 0, 0, cv::INTER_AREA);
    cv::Scalar mean = cv::mean(blocks);
    std::vector<float> layout;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            auto p = blocks.at<cv::Vec3f>(y, x);
            layout.push_back(static_cast<float>((p[0] - mean[0]) / 100.0));
            layout.push_back(static_cast<float>((p[1] - mean[1]) / 128.0));
            layout.push_back(static_cast<float>((p[2] - mean[2]) / 128.0));
        }

    // Shape: the 8 x 8 lowest frequencies of the 32 x 32 lightness, without the mean.
    std::vector<cv::Mat> ch;
    cv::split(lab, ch);
    cv::Mat l32, d;
    cv::resize(ch[0], l32, cv::Size(32, 32), 0, 0, cv::INTER_AREA);
    cv::dct(l32 / 100.0f, d);
    std::vector<float> shape;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            if (x || y) shape.push_back(d.at<float>(y, x));

    std::vector<float> out;
    append_unit(out, std::move(colour), kColourWeight);
    append_unit(out, std::move(layout), kLayoutWeight);
    append_unit(out, std::move(shape), kDctWeight);
    return out;
}

Answer featureprint_verb(const std::vector<std::string>& paths) {
    hvcore::Json doc = hvcore::Json::array();
    for (const auto& p : paths) {
        auto image = load_image(p);
        if (!image) return std::move(image).error();
        hvcore::Json v = hvcore::Json::array();
        for (float x : feature_print(*image)) v.push_back(static_cast<double>(x));
        doc.push_back(std::move(v));
    }
    return document(doc, "featureprint");
}

}  // namespace hvvision
