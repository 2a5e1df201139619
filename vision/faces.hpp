// Face rectangles: BlazeFace (the back-camera model, in the sidecar) and dlib's HOG frontal
// detector (in-process), merged so either one's finds count. Observations are Vision-shaped:
// normalised 0..1, origin bottom-left, scores 0..1 through the calibration table.
#pragma once

#include <array>
#include <vector>

#include <opencv2/core.hpp>

#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "vision/providers.hpp"

namespace hvvision {

struct FaceBox {
    NormRect box;
    double confidence = 0;
    // BlazeFace's six keypoints (subject's right eye, left eye, nose tip, mouth, right ear,
    // left ear), normalised bottom-left; empty for a face only HOG found.
    std::vector<NormPoint> keypoints;
};

// BlazeFace's 896 anchor centres of its 256 x 256 input: 16 x 16 cells x 2 at stride 16, then
// 8 x 8 cells x 6 at stride 32, normalised 0..1, top-left origin.
std::vector<std::array<float, 2>> blazeface_anchors();

// BlazeFace's raw outputs (scores: logits, one per anchor; boxes: 16 values per anchor) as
// faces of a square input whose top-left pixel is (ox, oy) and side `side` within a W x H
// picture: scores above the gate, non-maximum suppressed, best first.
std::vector<FaceBox> decode_blazeface(const std::vector<float>& scores, const std::vector<float>& boxes, double ox, double oy, double side,
                                      int W, int H);

// A scripted list of faces (the form of both providers below).
hvcore::Result<std::vector<FaceBox>> scripted_faces(const hvcore::Json& j);

// Scripted as "blazeface": [{"box": [x, y, w, h], "score": s, "keypoints": [[x, y], ...]}].
hvcore::Result<std::vector<FaceBox>> find_blazeface(Run& run, Device device, const cv::Mat& bgr);
// Scripted as "hog": [{"box": [x, y, w, h], "score": s}].
hvcore::Result<std::vector<FaceBox>> find_hog(const cv::Mat& bgr);

// Intersection over union of two rectangles (0 when either is empty).
double iou(const NormRect& a, const NormRect& b);

// `first` in its order, then each face of `second` that overlaps none of them at IoU > 0.5.
std::vector<FaceBox> merge_faces(std::vector<FaceBox> first, const std::vector<FaceBox>& second);

// The rectangle request: BlazeFace ∪ HOG. A BlazeFace failure is the request's failure.
hvcore::Result<std::vector<FaceBox>> face_rectangles(Run& run, Device device, const cv::Mat& bgr);

// A box as the documents write it: top-left fractions "x", "y", "w", "h".
hvcore::Json box_json(const NormRect& r);

// The faces verb's document.
hvcore::Result<std::string> faces_verb(Run& run, const std::string& path);

}  // namespace hvvision
