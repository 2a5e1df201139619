/*
 * Measures several ways of finding a person's joints against a reference built from the same
 * photo. A first detector pass supplies the people, and each pose it finds is the anchor: later
 * passes on crops keep only the pose nearest to it. Crop results are mapped back to photo
 * fractions at once, so poses from different crops can be blended joint by joint. Distances first
 * multiply x by the aspect ratio, which puts both axes in photo heights, and are then divided by
 * the anchor's shoulder width.
 */
#include "vision/bodyeval.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include <opencv2/imgproc.hpp>

#include "vision/image.hpp"

namespace hvvision {
using hvcore::Json;

std::array<double, 4> pose_box(const Pose& p, double pad, double aspect) {
    Extent e = extent(p);
    // A height fraction divided by the aspect becomes a width fraction, so the larger real extent
    // sets the margin. With aspect 1.5, joints over x 0.4 to 0.6 and y 0.2 to 0.8, and pad 0.5, m
    // is 0.2 and mv 0.3; after clamping the box is {0.2, 0, 0.6, 1}.
    double m = pad * std::max(e.x1 - e.x0, (e.y1 - e.y0) / aspect), mv = m * aspect;
    double x0 = std::max(e.x0 - m, 0.0), y0 = std::max(e.y0 - 1.4 * mv, 0.0);
    double x1 = std::min(e.x1 + m, 1.0), y1 = std::min(e.y1 + mv, 1.0);
    return {x0, y0, x1 - x0, y1 - y0};
}

Pose avg(const Pose& a, const std::optional<Pose>& b) {
    if (!b) return a;
    Pose out = a;
    for (const auto& [name, v] : *b) {
        auto it = a.find(name);
        if (it == a.end()) {
            out[name] = v;
            continue;
        }
        const Joint& o = it->second;
        double w = o[2] + v[2];
        // The larger confidence is kept, not the sum, so in a chain of calls the earlier poses
        // lose weight. x 0.4 at 0.6 and 0.5 at 0.2 give 0.425 at 0.6.
        out[name] = {(v[0] * v[2] + o[0] * o[2]) / w, (v[1] * v[2] + o[1] * o[2]) / w, std::max(o[2], v[2])};
    }
    return out;
}

namespace {

Joint weighted(const std::vector<Joint>& vals) {
    double sx = 0, sy = 0, sc = 0, top = 0;
    for (const Joint& v : vals) sx += v[2] * v[0], sy += v[2] * v[1], sc += v[2], top = std::max(top, v[2]);
    return {sx / sc, sy / sc, top};
}

std::map<std::string, std::vector<Joint>> by_joint(const std::vector<Pose>& members) {
    std::map<std::string, std::vector<Joint>> out;
    for (const Pose& m : members)
        for (const auto& [name, v] : m) out[name].push_back(v);
    return out;
}

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

Pose merge_mean(const std::vector<Pose>& members) {
    Pose out;
    for (const auto& [name, vals] : by_joint(members)) out[name] = weighted(vals);
    return out;
}

Pose merge_robust(const std::vector<Pose>& members, double thr, double aspect, double shoulders) {
    Pose out;
    for (const auto& [name, vals] : by_joint(members)) {
        std::vector<double> xs, ys;
        for (const Joint& v : vals) xs.push_back(v[0]), ys.push_back(v[1]);
        double mx = median(xs), my = median(ys);
        std::vector<Joint> in;
        // Two detections lie equally far from their median, so an outlier only shows from three
        // on.
        if (vals.size() >= 3) {
            for (const Joint& v : vals)
                if (std::hypot((v[0] - mx) * aspect, v[1] - my) < thr * shoulders) in.push_back(v);
        }
        // The medians of x and y are taken separately and may form a point no detection is near;
        // without this fallback weighted would divide by zero.
        if (in.empty()) in = vals;
        out[name] = weighted(in);
    }
    return out;
}

std::optional<double> dis(const std::optional<Pose>& p, const std::optional<Pose>& ref, double aspect, double shoulders) {
    if (!p || !ref) return std::nullopt;
    double sum = 0;
    int n = 0;
    for (const auto& [name, v] : *p) {
        auto it = ref->find(name);
        if (it == ref->end()) continue;
        sum += std::hypot((v[0] - it->second[0]) * aspect, v[1] - it->second[1]);
        n++;
    }
    if (n < 4) return std::nullopt;
    return sum / n / shoulders;
}

Pose reference_of(const std::vector<Pose>& samples) {
    Pose out;
    std::size_t n = samples.size();
    for (auto& [name, vals] : by_joint(samples)) {
        std::size_t k = vals.size();
        // Integer division: of 12 samples 6 are enough, of 7 samples 3.
        if (k < n / 2) continue;
        std::vector<double> xs, ys;
        for (const Joint& v : vals) xs.push_back(v[0]), ys.push_back(v[1]);
        std::sort(xs.begin(), xs.end());
        std::sort(ys.begin(), ys.end());
        // Each axis is sorted on its own, so the point can mix two samples. The confidence 1.0 is
        // nominal; dis doesn't read it.
        out[name] = {xs[k / 2], ys[k / 2], 1.0};
    }
    return out;
}

namespace {

// The evaluation's detector: joints above 0.25, people with at least 6 of them.
std::vector<Pose> pose_e(Run& run, const cv::Mat& image) {
    auto people = find_people(run, Device::usual, image);
    if (!people) return {};
    std::vector<Pose> out;
    for (const Person& p : *people) {
        Pose pose = pose_of(p, 0.25);
        // The count includes the derived neck and root where pose_of adds them.
        if (pose.size() >= 6) out.push_back(std::move(pose));
    }
    return out;
}

std::vector<Pose> pose_in(Run& run, bool flip, const cv::Mat& photo, const std::array<double, 4>& r, double scale) {
    const int W = photo.cols, H = photo.rows;
    cv::Rect px = pixel_rect(r[0], r[1], r[2], r[3], W, H);
    cv::Rect cut_rect = px & cv::Rect(0, 0, W, H);
    if (cut_rect.empty()) return {};
    // Shares the photo's pixels; resizing and mirroring write to new matrices, so the photo stays
    // intact for later crops.
    cv::Mat image = photo(cut_rect);
    if (scale != 1.0) {
        cv::Mat big;
        cv::resize(image, big, {int(image.cols * scale), int(image.rows * scale)}, 0, 0, cv::INTER_CUBIC);
        image = big;
    }
    if (flip) {
        cv::Mat mirrored;
        cv::flip(image, mirrored, 1);
        image = mirrored;
    }
    std::vector<Pose> out;
    for (const Pose& p : pose_e(run, image)) {
        Pose m;
        for (const auto& [name, v] : p) {
            double x = flip ? 1 - v[0] : v[0];
            // In a mirrored picture a left hand looks like a right one, so the name is swapped
            // along with x. Scaling needs no undoing, since the joints are fractions of the crop.
            m[flip ? swap_side(name) : name] = {(px.x + px.width * x) / W, (px.y + px.height * v[1]) / H, v[2]};
        }
        out.push_back(std::move(m));
    }
    return out;
}

std::optional<Pose> near_of(const std::vector<Pose>& poses, const Pose& to) {
    auto k = nearest(poses, to);
    if (!k) return std::nullopt;
    return poses[*k];
}

}  // namespace

Answer bodyeval_verb(Run& run, const std::string& path) {
    HV_TRY(cv::Mat photo, load_image(path));
    const double A = double(photo.cols) / photo.rows;
    std::map<std::string, std::vector<double>> results;
    for (const Pose& f : pose_e(run, photo)) {
        auto l = f.find("left_shoulder_1_joint"), r = f.find("right_shoulder_1_joint");
        if (l == f.end() || r == f.end()) continue;
        double P = std::hypot((l->second[0] - r->second[0]) * A, l->second[1] - r->second[1]);
        // P divides every error, and a tiny shoulder width would blow them up.
        if (P < 0.02) continue;
        std::vector<Pose> samples;
        for (double margin : {0.25, 0.5, 0.7})
            for (auto [mirror, factor] : {std::pair{false, 1.0}, std::pair{false, 1.5}, std::pair{true, 1.0}, std::pair{true, 1.5}})
                if (auto s = near_of(pose_in(run, mirror, photo, pose_box(f, margin, A), factor), f)) samples.push_back(std::move(*s));
        if (samples.size() < 6) continue;
        Pose reference = reference_of(samples);
        // A margin of 0.4 is not among the three used for the reference, so the methods are scored
        // on a crop of their own.
        auto crop = pose_box(f, 0.4, A);
        auto on_crop = [&](bool mirror, double factor) { return near_of(pose_in(run, mirror, photo, crop, factor), f); };
        std::vector<std::pair<std::string, std::optional<Pose>>> methods;
        methods.emplace_back("full", near_of(pose_in(run, false, photo, {0, 0, 1, 1}, 1.0), f));
        std::optional<Pose> c = on_crop(false, 1.0);
        methods.emplace_back("crop", c);
        methods.emplace_back("crop+flip", c ? std::optional<Pose>(avg(*c, on_crop(true, 1.0))) : std::nullopt);
        std::optional<Pose> c15 = on_crop(false, 1.5);
        methods.emplace_back("crop1.5+flip", c15 ? std::optional<Pose>(avg(*c15, on_crop(true, 1.5))) : std::nullopt);
        if (c) {
            auto q1 = on_crop(true, 1.0), q2 = on_crop(false, 1.5), q3 = on_crop(true, 1.5);
            // Order matters here: with equal confidences the four poses weigh 1/8, 1/8, 1/4 and
            // 1/2, unlike the even mean of merge_mean. A missing pose leaves the running result as
            // it is.
            methods.emplace_back("ens4", avg(avg(avg(*c, q1), q2), q3));
        } else {
            methods.emplace_back("ens4", std::nullopt);
        }
        std::vector<Pose> members;
        for (auto [mirror, factor] : {std::pair{false, 1.0}, std::pair{true, 1.0}, std::pair{false, 1.5}, std::pair{true, 1.5}})
            if (auto m = on_crop(mirror, factor)) members.push_back(std::move(*m));
        if (members.size() >= 2) {
            methods.emplace_back("ens4mean", merge_mean(members));
            methods.emplace_back("ens4rob10", merge_robust(members, 0.1, A, P));
            methods.emplace_back("ens4rob20", merge_robust(members, 0.2, A, P));
        }
        for (const auto& [label, pose] : methods)
            if (auto e = dis(pose, reference, A, P)) results[label].push_back(*e);
    }
    Json doc = Json::object();
    for (const auto& [label, errs] : results) doc[label] = errs;
    return document(doc, "bodyeval");
}

}  // namespace hvvision
