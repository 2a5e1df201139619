// dlib's HOG frontal detector in its own translation unit: its headers are heavy and only
// this file needs them.
#include <algorithm>
#include <cmath>

#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv/cv_image.h>
#include <opencv2/imgproc.hpp>

#include "vision/calibration.hpp"
#include "vision/faces.hpp"

namespace hvvision {
using hvcore::Result;

namespace {

// HOG finds faces of 80 pixels and up; a copy of at most this side keeps the scan quick and
// still finds a face of a tenth of the photo's width.
constexpr int kHogSide = 1024;
// HOG boxes the eyes to the lips; Vision's box (and BlazeFace's) reaches brows and chin.
constexpr double kHogGrow = 1.25;

}  // namespace

Result<std::vector<FaceBox>> find_hog(const cv::Mat& bgr) {
    return provide<std::vector<FaceBox>>("hog", scripted_faces, [&]() -> Result<std::vector<FaceBox>> {
        if (bgr.cols < 8 || bgr.rows < 8) return std::vector<FaceBox>{};
        double s = std::min(1.0, double(kHogSide) / std::max(bgr.cols, bgr.rows));
        cv::Mat grey;
        cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
        if (s < 1) cv::resize(grey, grey, cv::Size(), s, s, cv::INTER_AREA);
        dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
        dlib::cv_image<unsigned char> img(grey);
        std::vector<dlib::rect_detection> dets;
        detector(img, dets, 0.0);
        std::vector<FaceBox> out;
        double W = grey.cols, H = grey.rows;
        for (const auto& d : dets) {
            const auto& r = d.rect;
            double cx = (r.left() + r.right() + 1) / 2.0, cy = (r.top() + r.bottom() + 1) / 2.0;
            double w = r.width() * kHogGrow, h = r.height() * kHogGrow;
            FaceBox f;
            f.box = {(cx - w / 2) / W, 1 - (cy + h / 2) / H, w / W, h / H};
            f.confidence = calibrated(Score::hog_face, d.detection_confidence);
            out.push_back(f);
        }
        return out;
    });
}

}  // namespace hvvision
