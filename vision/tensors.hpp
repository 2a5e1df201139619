// Pictures turned into the input tensors of the graph models and back: regions cut out with
// zero padding, quarter turns, RGB order, the value ranges each model was trained on.
#pragma once

#include <opencv2/core.hpp>

#include "vision/ml_runner.hpp"

namespace hvvision {

// `roi` of the 8-bit BGR `bgr` (pixels; parts outside the picture are black) resized to
// `size` with area or linear filtering as fits, as 8-bit RGB.
cv::Mat region_rgb(const cv::Mat& bgr, const cv::Rect& roi, cv::Size size);

// A picture turned `quarter_turns` times by 90 degrees counter-clockwise (negative: clockwise).
cv::Mat turned(const cv::Mat& m, int quarter_turns);

// 8-bit RGB as [1, h, w, 3]: float32 values in 0..1, or int32 values in 0..255.
ml::Tensor nhwc_unit(const cv::Mat& rgb);
ml::Tensor nhwc_bytes(const cv::Mat& rgb);
// 8-bit RGB as [1, 3, h, w] float32 values in 0..1.
ml::Tensor nchw_unit(const cv::Mat& rgb);

// The output tensor of the given shape's values (CV_32F, rows x cols); empty when the tensor
// holds another number of values.
cv::Mat plane(const ml::Tensor& t, int rows, int cols);

}  // namespace hvvision
