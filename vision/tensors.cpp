/*
 * Packs 8-bit pictures into model input tensors and unpacks one-channel outputs into float
 * matrices. The packers flatten rows top to bottom, either with a pixel's three values side by
 * side or with one plane per channel. They read each pixel as three bytes and keep the channel
 * order they are given, so RGB order must be set beforehand, as the region cutter does.
 */
#include "vision/tensors.hpp"

#include <opencv2/imgproc.hpp>

namespace hvvision {

cv::Mat region_rgb(const cv::Mat& bgr, const cv::Rect& roi, cv::Size size) {
    cv::Mat padded(roi.size(), CV_8UC3, cv::Scalar::all(0));
    cv::Rect inside = roi & cv::Rect(0, 0, bgr.cols, bgr.rows);
    // A roi starting at x = -10 puts picture column 0 at padded column 10.
    if (!inside.empty()) bgr(inside).copyTo(padded(inside - roi.tl()));
    cv::Mat out;
    bool shrinking = size.width < roi.width && size.height < roi.height;
    cv::resize(padded, out, size, 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
    cv::cvtColor(out, out, cv::COLOR_BGR2RGB);
    return out;
}

cv::Mat turned(const cv::Mat& m, int quarter_turns) {
    // C++'s % keeps the sign, so -1 becomes 3, one clockwise turn.
    int q = ((quarter_turns % 4) + 4) % 4;
    if (q == 0) return m.clone();
    cv::Mat out;
    cv::rotate(m, out, q == 1 ? cv::ROTATE_90_COUNTERCLOCKWISE : q == 2 ? cv::ROTATE_180 : cv::ROTATE_90_CLOCKWISE);
    return out;
}

ml::Tensor nhwc_unit(const cv::Mat& rgb) {
    std::vector<float> v(rgb.total() * 3);
    std::size_t k = 0;
    for (int y = 0; y < rgb.rows; y++) {
        const auto* p = rgb.ptr<cv::Vec3b>(y);
        for (int x = 0; x < rgb.cols; x++)
            for (int c = 0; c < 3; c++) v[k++] = p[x][c] / 255.0f;
    }
    return ml::Tensor::f32({1, rgb.rows, rgb.cols, 3}, v);
}

ml::Tensor nhwc_bytes(const cv::Mat& rgb) {
    std::vector<std::int32_t> v(rgb.total() * 3);
    std::size_t k = 0;
    for (int y = 0; y < rgb.rows; y++) {
        const auto* p = rgb.ptr<cv::Vec3b>(y);
        for (int x = 0; x < rgb.cols; x++)
            for (int c = 0; c < 3; c++) v[k++] = p[x][c];
    }
    return ml::Tensor::i32({1, rgb.rows, rgb.cols, 3}, v);
}

ml::Tensor nchw_unit(const cv::Mat& rgb) {
    std::size_t n = rgb.total();
    std::vector<float> v(n * 3);
    for (int y = 0; y < rgb.rows; y++) {
        const auto* p = rgb.ptr<cv::Vec3b>(y);
        // In a 4 x 2 picture n is 8, so green at x = 1, y = 1 goes to 8 + 4 + 1 = 13.
        for (int x = 0; x < rgb.cols; x++)
            for (int c = 0; c < 3; c++) v[c * n + std::size_t(y) * rgb.cols + x] = p[x][c] / 255.0f;
    }
    return ml::Tensor::f32({1, 3, rgb.rows, rgb.cols}, v);
}

cv::Mat plane(const ml::Tensor& t, int rows, int cols) {
    std::vector<float> v = t.floats();
    if (v.size() != std::size_t(rows) * std::size_t(cols)) return {};
    // The inner Mat only borrows v's memory, which ends with this call, hence the clone.
    return cv::Mat(rows, cols, CV_32F, v.data()).clone();
}

}  // namespace hvvision
