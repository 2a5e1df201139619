/*
 * Finds hands in two model passes and turns them into the point and joint lists that go out as
 * JSON. find_hands runs the detector over the whole picture, then the landmark model on a square
 * crop around a detected hand, and gives points with y counted upwards. hands_of drops weak hands
 * and flips y to count downwards; add_hands moves them from their search area into fractions of
 * the photo and skips repeats. The two lists in HandLists run in step: the same index means the
 * same hand.
 */
#include "vision/hands.hpp"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "vision/ml_runner.hpp"
#include "vision/tensors.hpp"

namespace hvvision {
using hvcore::Error;
using hvcore::Json;
using hvcore::Result;

namespace {

constexpr int kTrackSize = 320;
constexpr int kLandmarkSize = 224;
constexpr double kHandScore = 0.5;
// Only kept hands count towards this limit; a skipped face or low score uses up none of the six
// places.
constexpr std::size_t kMostHands = 6;
// handtrack's class of faces, which it finds beside hands.
constexpr int kFaceClass = 5;
// handtrack boxes the palm and fingers tightly; the landmark model wants room around them.
constexpr double kCropGrow = 1.6;

// Accepts a score that is a probability already or a raw logit: a value in 0..1 passes unchanged,
// anything else goes through the sigmoid, so 0.9 stays 0.9 and 2.0 becomes about 0.88.
double unit(double v) { return v >= 0 && v <= 1 ? v : 1 / (1 + std::exp(-v)); }

// One malformed entry refuses the whole list. Joint names are not checked against kHandJoints:
// hands_of counts a point with an unknown name but makes no joint of it.
Result<std::vector<HandObservation>> from_script(const Json& j) {
    if (!j.is_array()) return Error("the scripted hands result is not a list");
    std::vector<HandObservation> out;
    for (const auto& h : j) {
        if (!h.is_object()) return Error("a scripted hand is not an object");
        HandObservation o;
        for (const auto& [name, v] : h.items()) {
            if (!v.is_array() || v.size() != 3) return Error("a scripted hand point is not [x, y, c]");
            o[name] = {v[0].get<double>(), v[1].get<double>(), v[2].get<double>()};
        }
        out.push_back(std::move(o));
    }
    return out;
}

}  // namespace

Result<std::vector<HandObservation>> find_hands(Run& run, Device device, const cv::Mat& bgr) {
    return provide<std::vector<HandObservation>>("hands", from_script, [&]() -> Result<std::vector<HandObservation>> {
        cv::Mat rgb = region_rgb(bgr, cv::Rect(0, 0, bgr.cols, bgr.rows), {kTrackSize, kTrackSize});
        HV_TRY(auto outs, runner_of(run).run(flavour_of(device), "handtrack", {nhwc_bytes(rgb)}));
        // The detector's post-processed outputs: boxes [1, 100, 4] (ymin, xmin, ymax, xmax),
        // classes and scores [1, 100].
        const ml::Tensor *boxes = nullptr, *classes = nullptr, *scores = nullptr;
        // Outputs are matched by name, so their order does not matter. The pointers look into
        // `outs`, which has to outlive them.
        for (const auto& t : outs) {
            if (t.name == "Identity_1:0") boxes = &t;
            if (t.name == "Identity_2:0") classes = &t;
            if (t.name == "Identity_4:0") scores = &t;
        }
        if (!boxes || !classes || !scores) return Error("handtrack gave outputs of unexpected names");
        std::vector<float> b = boxes->floats(), c = classes->floats(), s = scores->floats();
        if (b.size() != 4 * s.size() || c.size() != s.size()) return Error("handtrack gave outputs of unexpected sizes");
        std::vector<HandObservation> found;
        for (std::size_t i = 0; i < s.size() && found.size() < kMostHands; i++) {
            if (s[i] < kHandScore || int(std::lround(c[i])) == kFaceClass) continue;
            double y0 = b[4 * i] * bgr.rows, x0 = b[4 * i + 1] * bgr.cols, y1 = b[4 * i + 2] * bgr.rows, x1 = b[4 * i + 3] * bgr.cols;
            // The crop is a square on the box's centre: x 100..200 and y 100..150 give a side of
            // 100 * 1.6 = 160 and the corner (70, 45). It is not clipped to the picture, so a
            // landmark can land outside.
            double side = std::max(x1 - x0, y1 - y0) * kCropGrow;
            cv::Rect crop(int(std::lround((x0 + x1 - side) / 2)), int(std::lround((y0 + y1 - side) / 2)), std::max(8, int(std::lround(side))),
                          std::max(8, int(std::lround(side))));
            cv::Mat in = region_rgb(bgr, crop, {kLandmarkSize, kLandmarkSize});
            HV_TRY(auto marks, runner_of(run).run(flavour_of(device), "handlandmark-full", {nhwc_unit(in)}));
            const ml::Tensor *points = nullptr, *flag = nullptr;
            for (const auto& t : marks) {
                if (t.name == "Identity:0") points = &t;
                if (t.name == "Identity_1:0") flag = &t;
            }
            if (!points || !flag) return Error("handlandmark-full gave outputs of unexpected names");
            std::vector<float> p = points->floats(), f = flag->floats();
            if (p.size() != 63 || f.size() != 1) return Error("handlandmark-full gave outputs of unexpected sizes");
            double score = unit(f[0]);
            HandObservation hand;
            for (int k = 0; k < 21; k++) {
                // Landmarks come in threes, the third value unused here, in pixels of the 224
                // crop: 112 in a crop 160 wide that starts at 70 is picture pixel 70 + 80 = 150.
                double x = (crop.x + p[3 * k] / kLandmarkSize * crop.width) / bgr.cols;
                double y = (crop.y + p[3 * k + 1] / kLandmarkSize * crop.height) / bgr.rows;
                bool inside = x >= 0 && x <= 1 && y >= 0 && y <= 1;
                hand[kHandJoints[k]] = {x, 1 - y, inside ? score : 0.0};
            }
            found.push_back(std::move(hand));
        }
        return found;
    });
}

std::vector<Hand> hands_of(const std::vector<HandObservation>& seen) {
    std::vector<Hand> out;
    for (const auto& o : seen) {
        Hand h;
        for (const auto& [name, p] : o)
            if (p.confidence > 0.3) h.points.push_back({p.x, 1 - p.y});
        if (h.points.size() < 8) continue;
        for (const char* name : kHandJoints) {
            auto it = o.find(name);
            if (it != o.end()) h.joints[name] = {it->second.x, 1 - it->second.y, it->second.confidence};
        }
        out.push_back(std::move(h));
    }
    return out;
}

namespace {

// Needs at least one point, or it divides zero by zero; hands_of lets through only hands with 8 or
// more.
std::array<double, 2> centroid(const std::vector<std::array<double, 2>>& pts) {
    double x = 0, y = 0;
    for (const auto& p : pts) x += p[0], y += p[1];
    return {x / pts.size(), y / pts.size()};
}

}  // namespace

void add_hands(HandLists& lists, const std::vector<Hand>& found, const std::array<double, 4>& a) {
    for (const Hand& h : found) {
        std::vector<std::array<double, 2>> pts;
        for (const auto& p : h.points) pts.push_back({p[0] * a[2] + a[0], p[1] * a[3] + a[1]});
        auto c = centroid(pts);
        bool twice = false;
        // The list grows as the outer loop runs, so hands within one `found` are compared with
        // each other too, and the first one stays.
        for (const auto& known : lists.hands) {
            auto k = centroid(known);
            if (std::hypot(c[0] - k[0], c[1] - k[1]) < 0.02) twice = true;
        }
        if (twice) continue;
        Pose joints;
        for (const auto& [name, v] : h.joints) joints[name] = {v[0] * a[2] + a[0], v[1] * a[3] + a[1], v[2]};
        lists.hands.push_back(std::move(pts));
        lists.joints.push_back(std::move(joints));
    }
}

std::optional<cv::Rect> hand_crop(const Pose& p, int W, int H) {
    if (p.empty()) return std::nullopt;
    auto [x0, x1, y0, y1] = extent(p);
    // Measured in fractions of the width, hence H / W here and W / H on the way back. In a 1000 x
    // 500 picture, a pose over x 0.4..0.5 and y 0.2..0.8 has side max(0.1, 0.3) = 0.3, so x grows
    // by 0.12 to 0.28..0.62 and y is cut to 0..1.
    double side = std::max(x1 - x0, (y1 - y0) * H / W);
    double m = 0.4 * side;
    double cx0 = std::max(x0 - m, 0.0), cx1 = std::min(x1 + m, 1.0);
    double cy0 = std::max(y0 - 0.5 * side * W / H, 0.0), cy1 = std::min(y1 + m * W / H, 1.0);
    cv::Rect r = pixel_rect(cx0, cy0, cx1 - cx0, cy1 - cy0, W, H) & cv::Rect(0, 0, W, H);
    if (r.width < 32 || r.height < 32) return std::nullopt;
    return r;
}

Json hands_json(const HandLists& lists) {
    Json out = Json::array();
    for (const auto& h : lists.hands) {
        Json pts = Json::array();
        for (const auto& p : h) pts.push_back(Json::array({p[0], p[1]}));
        out.push_back(std::move(pts));
    }
    return out;
}

Json hand_joints_json(const HandLists& lists) {
    Json out = Json::array();
    for (const auto& j : lists.joints) out.push_back(pose_json(j));
    return out;
}

}  // namespace hvvision
