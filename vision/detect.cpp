/*
 * Turns the raw output of two networks into people with joints and into labelled boxes. Both
 * finders go through provide, handing it a parser for scripted results and a function that runs
 * the network on the runner kept in Run. People are sought in up to three orientations of the
 * picture and one orientation's list is returned whole; objects take one pass, decoded over three
 * grids and thinned by overlap. The networks count y downwards from the top, while the results
 * count it upwards from the bottom, so rect_from_corners and the joint code flip it on the way
 * out.
 */
#include "vision/detect.hpp"

#include <algorithm>
#include <cmath>

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "vision/calibration.hpp"
#include "vision/ml_runner.hpp"
#include "vision/tensors.hpp"

namespace hvvision {
using hvcore::Error;
using hvcore::Json;
using hvcore::Result;

namespace {

// A MoveNet person below this raw score is noise (below it, baskets on a market stall get
// shoulders and a head); a joint below this confidence (calibrated, the body verbs' gate) is
// not used to stand a person upright.
constexpr double kPersonScore = 0.3;
constexpr double kJointScore = 0.1;
// NanoDet: class scores come out of a sigmoid; boxes overlapping by more than this merge.
constexpr double kThingScore = 0.35;
constexpr double kThingOverlap = 0.5;
// Divisible by all three strides, giving grids of 52, 26 and 13 cells a side.
constexpr int kNanoDetSize = 416;

// A point of a picture turned by `q` quarter turns counter-clockwise, both top-left
// normalised, taken back to the picture before the turn.
cv::Point2d unturn(cv::Point2d p, int q) {
    // The double remainder brings negative turns into 0..3, so -1 acts as 3. For q = 1 the point
    // (0.2, 0.1), near the top of the turned picture, goes back to (0.9, 0.2), near the right
    // edge.
    switch (((q % 4) + 4) % 4) {
        case 1: return {1 - p.y, p.x};
        case 2: return {1 - p.x, 1 - p.y};
        case 3: return {p.y, 1 - p.x};
        default: return p;
    }
}

// The corners may come in any order, because turning a box back changes which corner is the
// smaller. (0.7, 0.2) and (0.3, 0.6) give x 0.3, y 0.4, width 0.4, height 0.4, with y now measured
// from the bottom.
NormRect rect_from_corners(cv::Point2d a, cv::Point2d b) {  // top-left normalised corners
    double x0 = std::clamp(std::min(a.x, b.x), 0.0, 1.0), x1 = std::clamp(std::max(a.x, b.x), 0.0, 1.0);
    double y0 = std::clamp(std::min(a.y, b.y), 0.0, 1.0), y1 = std::clamp(std::max(a.y, b.y), 0.0, 1.0);
    return {x0, 1 - y1, x1 - x0, y1 - y0};
}


Result<std::vector<Person>> people_from_script(const Json& j) {
    if (!j.is_array()) return Error("the scripted movenet result is not a list");
    std::vector<Person> out;
    for (const auto& e : j) {
        if (!e.is_object() || !e.contains("box")) return Error("a scripted person has no box");
        Person p;
        HV_TRY(p.box, rect_of(e["box"]));
        p.score = e.value("score", 1.0);
        if (auto js = e.find("joints"); js != e.end() && js->is_object()) {
            for (std::size_t k = 0; k < kMoveNetJoints.size(); k++) {
                auto it = js->find(kMoveNetJoints[k]);
                // A missing or misshapen joint is skipped and keeps Person's default, whereas a
                // bad box fails the whole script. Values are taken as written, with no calibration
                // or y flip.
                if (it == js->end() || !it->is_array() || it->size() != 3) continue;
                p.joints[k] = {(*it)[0].get<double>(), (*it)[1].get<double>(), (*it)[2].get<double>()};
            }
        }
        out.push_back(p);
    }
    return out;
}

// One MoveNet pass on the picture turned by `q` quarters; results in the unturned picture.
Result<std::vector<Person>> movenet_pass(Run& run, Device device, const cv::Mat& bgr, int q) {
    cv::Mat pic = turned(bgr, q);
    // Long side 256, the other side a multiple of 32 as the model's strides need.
    double s = 256.0 / std::max(pic.cols, pic.rows);
    // A 1000 x 600 picture becomes 256 x 160, since 153.6 rounds to five steps of 32. The slight
    // stretch does no harm because the output is in fractions, and the lower bound keeps a very
    // narrow picture from rounding to zero.
    int w = std::max(32, int(std::lround(pic.cols * s / 32.0)) * 32);
    int h = std::max(32, int(std::lround(pic.rows * s / 32.0)) * 32);
    cv::Mat rgb = region_rgb(pic, cv::Rect(0, 0, pic.cols, pic.rows), {w, h});
    HV_TRY(auto outs, runner_of(run).run(flavour_of(device), "movenet-multipose", {nhwc_bytes(rgb)}));
    if (outs.empty()) return Error("movenet-multipose gave no output");
    std::vector<float> v = outs[0].floats();
    if (v.size() % 56 != 0) return Error("movenet-multipose gave an output of an unexpected size");
    std::vector<Person> found;
    for (std::size_t i = 0; i + 56 <= v.size(); i += 56) {
        // One person is 56 floats: 17 joints as y, x, score, then the box as top, left, bottom,
        // right, and the person's score last.
        const float* r = &v[i];
        // The gate compares the raw score, before calibration.
        if (r[55] < kPersonScore) continue;
        Person p;
        p.score = calibrated(Score::movenet_person, r[55]);
        p.box = rect_from_corners(unturn({r[52], r[51]}, q), unturn({r[54], r[53]}, q));
        for (int k = 0; k < 17; k++) {
            cv::Point2d pt = unturn({r[3 * k + 1], r[3 * k]}, q);
            p.joints[k] = {pt.x, 1 - pt.y, calibrated(Score::movenet_joint, r[3 * k + 2])};
        }
        found.push_back(p);
    }
    return found;
}

}  // namespace

Result<NormRect> rect_of(const Json& j) {
    if (!j.is_array() || j.size() != 4) return Error("a scripted box is not [x, y, w, h]");
    for (const auto& v : j)
        if (!v.is_number()) return Error("a scripted box is not [x, y, w, h]");
    return NormRect{j[0].get<double>(), j[1].get<double>(), j[2].get<double>(), j[3].get<double>()};
}

ml::Runner& runner_of(Run& run) {
    // Created on first use and then shared by later calls on the same Run.
    if (!run.ml) run.ml = std::make_shared<ml::Runner>(run.exe_dir);
    return *run.ml;
}

// On a 100 x 200 picture {0.1, 0.2, 0.5, 0.3} becomes x 10, y 100, width 50, height 60: the top
// edge is what remains above y + h.
cv::Rect2d to_pixels(const NormRect& r, int w, int h) {
    return {r.x * w, (1 - r.y - r.h) * h, r.w * w, r.h * h};
}

int upright_turns(const Person& p) {
    auto mid = [&](int a, int b, cv::Point2d& out) {
        if (p.joints[a].confidence < kJointScore || p.joints[b].confidence < kJointScore) return false;
        out = {(p.joints[a].x + p.joints[b].x) / 2, (p.joints[a].y + p.joints[b].y) / 2};
        return true;
    };
    cv::Point2d top, bottom;
    bool ok = mid(5, 6, top) && mid(11, 12, bottom);  // shoulders over hips
    // Without both hips the shoulders move from top to bottom of the body axis, overwriting
    // whatever the first attempt left there.
    if (!ok && mid(5, 6, bottom) && p.joints[0].confidence >= kJointScore) {
        top = {p.joints[0].x, p.joints[0].y};  // the nose over the shoulders
        ok = true;
    }
    if (!ok) return 0;
    double dx = top.x - bottom.x, dy = top.y - bottom.y;  // y upwards
    // Ties go to the vertical axis, so coinciding points mean no turn.
    if (std::abs(dy) >= std::abs(dx)) return dy >= 0 ? 0 : 2;
    // The head to the right: a quarter turn counter-clockwise brings it up.
    return dx > 0 ? 1 : 3;
}

Result<std::vector<Person>> find_people(Run& run, Device device, const cv::Mat& bgr) {
    return provide<std::vector<Person>>("movenet", people_from_script, [&]() -> Result<std::vector<Person>> {
        std::vector<Person> best;
        double best_score = 0;
        for (int q : {0, 3, 1}) {
            HV_TRY(auto found, movenet_pass(run, device, bgr, q));
            double top = 0;
            for (const auto& p : found) top = std::max(top, p.score);
            // Strictly greater, so on a tie the earlier orientation wins, the unturned picture
            // first. The best single person decides, not the number found, and a failure in one
            // pass fails the whole search.
            if (top > best_score) best_score = top, best = std::move(found);
        }
        return best;
    });
}

Result<std::vector<Thing>> find_things(Run& run, Device device, const cv::Mat& bgr) {
    auto from_script = [](const Json& j) -> Result<std::vector<Thing>> {
        if (!j.is_array()) return Error("the scripted nanodet result is not a list");
        std::vector<Thing> out;
        for (const auto& e : j) {
            if (!e.is_object() || !e.contains("box")) return Error("a scripted object has no box");
            Thing t;
            HV_TRY(t.box, rect_of(e["box"]));
            t.label = e.value("label", 0);
            t.score = e.value("score", 1.0);
            out.push_back(t);
        }
        return out;
    };
    return provide<std::vector<Thing>>("nanodet", from_script, [&]() -> Result<std::vector<Thing>> {
        cv::Mat rgb = region_rgb(bgr, cv::Rect(0, 0, bgr.cols, bgr.rows), {kNanoDetSize, kNanoDetSize});
        HV_TRY(auto outs, runner_of(run).run(flavour_of(device), "nanodet", {nchw_unit(rgb)}));
        // Three levels (strides 8, 16, 32), each a class-score tensor [1, n, 80] and a box
        // tensor [1, n, 44]: four sides, each a distribution over 11 distance bins.
        std::vector<cv::Rect2d> boxes;
        std::vector<float> scores;
        std::vector<int> labels;
        for (int stride : {8, 16, 32}) {
            int side = kNanoDetSize / stride;
            std::int64_t n = std::int64_t(side) * side;
            const ml::Tensor *cls = nullptr, *reg = nullptr;
            for (const auto& t : outs) {
                // Tensors are matched by shape rather than by position; the cell counts 2704, 676
                // and 169 tell the levels apart.
                if (t.shape.size() != 3 || t.shape[1] != n) continue;
                if (t.shape[2] == 80) cls = &t;
                if (t.shape[2] == 44) reg = &t;
            }
            if (!cls || !reg) return Error("nanodet gave outputs of unexpected shapes");
            std::vector<float> c = cls->floats(), r = reg->floats();
            for (std::int64_t i = 0; i < n; i++) {
                const float* cs = &c[i * 80];
                int best = int(std::max_element(cs, cs + 80) - cs);
                if (cs[best] < kThingScore) continue;
                double d[4];
                for (int sdx = 0; sdx < 4; sdx++) {
                    const float* bins = &r[i * 44 + sdx * 11];
                    float top = *std::max_element(bins, bins + 11);
                    double sum = 0, mean = 0;
                    for (int b = 0; b < 11; b++) {
                        // Subtracting the largest bin keeps each exponential at 1 or less, so it
                        // can't overflow, and leaves the ratio unchanged. The sum is then at least
                        // 1.
                        double e = std::exp(bins[b] - top);
                        sum += e;
                        mean += e * b;
                    }
                    // The expected bin times the stride is a distance in input pixels, at most 10
                    // strides.
                    d[sdx] = mean / sum * stride;
                }
                // Cells run row by row: at stride 8, cell 53 is column 1, row 1, with its centre
                // at (12, 12).
                double cx = (double(i % side) + 0.5) * stride, cy = (double(i / side) + 0.5) * stride;
                boxes.emplace_back(cx - d[0], cy - d[1], d[0] + d[2], d[1] + d[3]);
                scores.push_back(cs[best]);
                labels.push_back(best);
            }
        }
        std::vector<int> keep;
        // Labels are not passed in, so a box can also be dropped for overlapping a stronger one of
        // another class.
        cv::dnn::NMSBoxes(boxes, scores, float(kThingScore), float(kThingOverlap), keep);
        std::vector<Thing> out;
        for (int k : keep) {
            const cv::Rect2d& b = boxes[k];
            out.push_back({labels[k],
                           rect_from_corners({b.x / kNanoDetSize, b.y / kNanoDetSize},
                                             {(b.x + b.width) / kNanoDetSize, (b.y + b.height) / kNanoDetSize}),
                           scores[k]});
        }
        std::sort(out.begin(), out.end(), [](const Thing& a, const Thing& b) { return a.score > b.score; });
        return out;
    });
}

}  // namespace hvvision
