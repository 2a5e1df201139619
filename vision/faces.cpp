/*
 * Finds faces with two detectors and merges them into one list of normalised boxes with a
 * bottom-left origin. find_blazeface pads the photo to a square, runs the model and joins its two
 * heads; decode_blazeface then gates, converts and suppresses the raw values. Those values are
 * matched to anchors by index alone, so the heads must be joined in the order blazeface_anchors
 * lists them. face_rectangles adds the HOG faces that BlazeFace lacks, and faces_verb writes the
 * result with a top-left origin.
 */
#include "vision/faces.hpp"

#include <algorithm>
#include <cmath>

#include <opencv2/dnn.hpp>

#include "vision/calibration.hpp"
#include "vision/detect.hpp"
#include "vision/image.hpp"
#include "vision/ml_runner.hpp"
#include "vision/tensors.hpp"
#include "vision/verbs.hpp"

namespace hvvision {
using hvcore::Error;
using hvcore::Json;
using hvcore::Result;

namespace {

constexpr int kBlazeSize = 256;
constexpr int kBlazeValues = 16;  // box (cx, cy, w, h) and six keypoints per anchor
// Raw scores (after the sigmoid) below this are not faces; overlapping detections of one
// face merge above kBlazeOverlap.
constexpr double kBlazeScore = 0.6;
constexpr double kBlazeOverlap = 0.3;
// A HOG face and a BlazeFace face over this IoU are one face.
constexpr double kSameFace = 0.5;

// The clamp keeps the exponential finite for extreme logits.
double sigmoid(double v) { return 1 / (1 + std::exp(-std::clamp(v, -100.0, 100.0))); }

}  // namespace

// One entry without a usable box fails the whole list, while a missing score counts as 1.
Result<std::vector<FaceBox>> scripted_faces(const Json& j) {
    if (!j.is_array()) return Error("the scripted faces result is not a list");
    std::vector<FaceBox> out;
    for (const auto& e : j) {
        if (!e.is_object() || !e.contains("box")) return Error("a scripted face has no box");
        FaceBox f;
        HV_TRY(f.box, rect_of(e["box"]));
        f.confidence = e.value("score", 1.0);
        // Keypoints are optional and malformed ones are skipped, so a scripted face may hold fewer
        // than six. Each takes the face's confidence.
        if (auto k = e.find("keypoints"); k != e.end() && k->is_array())
            for (const auto& p : *k)
                if (p.is_array() && p.size() >= 2) f.keypoints.push_back({p[0].get<double>(), p[1].get<double>(), f.confidence});
        out.push_back(std::move(f));
    }
    return out;
}

// The order is part of the contract: rows, then columns, then the anchors of a cell. In the 16 x
// 16 grid, the second anchor of cell x 3, y 1 has index (16 + 3) * 2 + 1 = 39 and centre (0.21875,
// 0.09375).
std::vector<std::array<float, 2>> blazeface_anchors() {
    std::vector<std::array<float, 2>> out;
    out.reserve(896);
    for (auto [cells, per] : {std::pair{16, 2}, std::pair{8, 6}})
        for (int y = 0; y < cells; y++)
            for (int x = 0; x < cells; x++)
                for (int k = 0; k < per; k++) out.push_back({(x + 0.5f) / cells, (y + 0.5f) / cells});
    return out;
}

std::vector<FaceBox> decode_blazeface(const std::vector<float>& scores, const std::vector<float>& boxes, double ox, double oy, double side,
                                      int W, int H) {
    static const std::vector<std::array<float, 2>> anchors = blazeface_anchors();
    std::vector<FaceBox> found;
    // Sizes that do not match the anchors give an empty list, which a caller cannot tell from a
    // photo without faces.
    if (scores.size() != anchors.size() || boxes.size() != anchors.size() * kBlazeValues) return found;
    std::vector<cv::Rect2d> rects;
    std::vector<float> conf;
    std::vector<FaceBox> all;
    // Input fractions (top-left) to the picture's normalised bottom-left coordinates.
    auto px = [&](double u) { return (ox + u * side) / W; };
    // For a 400 x 200 photo the square has side 400 and oy -100, so v 0.25 falls on the photo's
    // top edge and gives 1. Points in the padding fall outside 0..1.
    auto py = [&](double v) { return 1 - (oy + v * side) / H; };
    for (std::size_t i = 0; i < anchors.size(); i++) {
        double s = sigmoid(scores[i]);
        // Written as a negation so that a score that is not a number is dropped too.
        if (!(s >= kBlazeScore)) continue;
        const float* r = &boxes[i * kBlazeValues];
        // Offsets are in model pixels from the anchor centre: with an anchor at 0.21875, an offset
        // of 16 gives 0.28125.
        double cx = anchors[i][0] + r[0] / kBlazeSize, cy = anchors[i][1] + r[1] / kBlazeSize;
        double w = r[2] / kBlazeSize, h = r[3] / kBlazeSize;
        if (!(w > 0 && h > 0)) continue;
        FaceBox f;
        // Only the reported confidence is calibrated; the gate and the suppression work on the
        // sigmoid score.
        f.confidence = calibrated(Score::blazeface_face, s);
        double x0 = px(cx - w / 2), x1 = px(cx + w / 2), top = py(cy - h / 2), bottom = py(cy + h / 2);
        // After the flip the bottom edge has the smaller y, so it is the origin and the height
        // stays positive.
        f.box = {x0, bottom, x1 - x0, top - bottom};
        for (int k = 0; k < 6; k++)
            f.keypoints.push_back({px(anchors[i][0] + r[4 + 2 * k] / kBlazeSize), py(anchors[i][1] + r[5 + 2 * k] / kBlazeSize), f.confidence});
        // The three lists grow together, because the indices kept by the suppression are used to
        // look up `all`.
        rects.push_back({cx - w / 2, cy - h / 2, w, h});
        conf.push_back(float(s));
        all.push_back(std::move(f));
    }
    std::vector<int> keep;
    cv::dnn::NMSBoxes(rects, conf, float(kBlazeScore), float(kBlazeOverlap), keep);
    for (int k : keep) found.push_back(all[k]);
    return found;
}

Result<std::vector<FaceBox>> find_blazeface(Run& run, Device device, const cv::Mat& bgr) {
    return provide<std::vector<FaceBox>>("blazeface", scripted_faces, [&]() -> Result<std::vector<FaceBox>> {
        if (bgr.empty()) return std::vector<FaceBox>{};
        // Letterboxed into the square input, so faces keep their shape.
        int side = std::max(bgr.cols, bgr.rows);
        // One offset is 0 and the other 0 or negative: a 400 x 300 photo gives side 400, ox 0, oy
        // -50. The decoder must get these same values to undo the padding.
        int ox = (bgr.cols - side) / 2, oy = (bgr.rows - side) / 2;
        cv::Mat rgb = region_rgb(bgr, cv::Rect(ox, oy, side, side), {kBlazeSize, kBlazeSize});
        std::vector<float> v = nhwc_unit(rgb).floats();
        for (float& x : v) x = x * 2 - 1;  // the model was trained on -1..1
        HV_TRY(auto outs, runner_of(run).run(flavour_of(device), "blazeface-back", {ml::Tensor::f32({1, kBlazeSize, kBlazeSize, 3}, v)}));
        // Two heads (stride 16 with 512 anchors, stride 32 with 384), each a score and a
        // regressor output; told apart by their sizes.
        std::vector<float> s16, s32, r16, r32;
        // The four sizes, 512, 384, 8192 and 6144, all differ, so the order of the outputs does
        // not matter; an output of another size is ignored.
        for (const auto& t : outs) {
            std::vector<float> v = t.floats();
            if (v.size() == 512) s16 = std::move(v);
            else if (v.size() == 384) s32 = std::move(v);
            else if (v.size() == 512 * kBlazeValues) r16 = std::move(v);
            else if (v.size() == 384 * kBlazeValues) r32 = std::move(v);
        }
        if (s16.empty() || s32.empty() || r16.empty() || r32.empty()) return Error("blazeface-back gave outputs of unexpected sizes");
        // Stride 16 goes first in both lists, as in the anchors; otherwise boxes would be read
        // against the wrong centres.
        s16.insert(s16.end(), s32.begin(), s32.end());
        r16.insert(r16.end(), r32.begin(), r32.end());
        return decode_blazeface(s16, r16, ox, oy, side, bgr.cols, bgr.rows);
    });
}

double iou(const NormRect& a, const NormRect& b) {
    double ix = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
    double iy = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
    // Without this test, two negative overlaps would multiply into a positive area for boxes that
    // are apart on both axes.
    if (!(ix > 0 && iy > 0)) return 0;
    double inter = ix * iy, uni = a.w * a.h + b.w * b.h - inter;
    return uni > 0 ? inter / uni : 0;
}

std::vector<FaceBox> merge_faces(std::vector<FaceBox> first, const std::vector<FaceBox>& second) {
    // Fixed before anything is added, so faces of `second` are compared with the original `first`
    // only, never with one another.
    std::size_t own = first.size();
    for (const auto& f : second) {
        bool same = false;
        for (std::size_t k = 0; k < own && !same; k++) same = iou(first[k].box, f.box) > kSameFace;
        if (!same) first.push_back(f);
    }
    return first;
}

Result<std::vector<FaceBox>> face_rectangles(Run& run, Device device, const cv::Mat& bgr) {
    // BlazeFace goes first in the merge, so a face both detectors find keeps its box, confidence
    // and keypoints. An error from either detector ends the request.
    HV_TRY(auto blaze, find_blazeface(run, device, bgr));
    HV_TRY(auto hog, find_hog(bgr));
    return merge_faces(std::move(blaze), hog);
}

// The top edge is y + h from the bottom: y 0.5 with h 0.25 is written as 0.25.
Json box_json(const NormRect& r) { return {{"x", r.x}, {"y", 1 - (r.y + r.h)}, {"w", r.w}, {"h", r.h}}; }

Result<std::string> faces_verb(Run& run, const std::string& path) {
    HV_TRY(cv::Mat image, load_image(path));
    auto found = face_rectangles(run, Device::usual, image);
    if (!found) return Error("vision: " + found.error().text());
    Json out = Json::array();
    for (const auto& f : *found) {
        Json o = box_json(f.box);
        o["conf"] = f.confidence;
        out.push_back(std::move(o));
    }
    return document(out, "faces");
}

}  // namespace hvvision
