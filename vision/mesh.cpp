/*
 * Finds a face mesh in a turned square of a photo and supplies the geometry around it. run_mesh
 * samples the crop, runs the model through the run's shared runner, and maps the points from model
 * input pixels back to image pixels; a scripted answer replaces the sampling and the model but
 * takes the same path back. The sampling and the way back use one mapping, to_image, so a change
 * to it moves both together. crop_of can turn a found mesh into the crop for another pass.
 */
#include "vision/mesh.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include <opencv2/imgproc.hpp>

#include "vision/detect.hpp"
#include "vision/ml_runner.hpp"
#include "vision/tensors.hpp"

namespace hvvision {
using hvcore::Error;
using hvcore::Json;
using hvcore::Result;

namespace mesh_group {
const std::vector<int> face_oval = {10,  338, 297, 332, 284, 251, 389, 356, 454, 323, 361, 288, 397, 365, 379, 378, 400, 377,
                                    152, 148, 176, 149, 150, 136, 172, 58,  132, 93,  234, 127, 162, 21,  54,  103, 67,  109};
// The stretch of face_oval from 356 through 152 to 127, in the same order; a change to one list
// belongs in the other too.
const std::vector<int> jaw = {356, 454, 323, 361, 288, 397, 365, 379, 378, 400, 377, 152,
                              148, 176, 149, 150, 136, 172, 58,  132, 93,  234, 127};
const std::vector<int> outer_lips = {61, 146, 91, 181, 84, 17, 314, 405, 321, 375, 291, 409, 270, 269, 267, 0, 37, 39, 40, 185};
const std::vector<int> inner_lips = {78, 95, 88, 178, 87, 14, 317, 402, 318, 324, 308, 415, 310, 311, 312, 13, 82, 81, 80, 191};
const std::vector<int> eye_a = {263, 249, 390, 373, 374, 380, 381, 382, 362, 398, 384, 385, 386, 387, 388, 466};
// Besides naming a region, this list decides which iris is stored first and which depth that iris
// gets, both in assemble.
const std::vector<int> eye_b = {33, 7, 163, 144, 145, 153, 154, 155, 133, 173, 157, 158, 159, 160, 161, 246};
const std::vector<int> brow_a = {300, 293, 334, 296, 336, 285, 295, 282, 283, 276};
const std::vector<int> brow_b = {70, 63, 105, 66, 107, 55, 65, 52, 53, 46};
const std::vector<int> nose_region = {168, 6,   197, 195, 5,   4,   1,   19,  94,  2,   3,   248, 51,  281, 196, 419, 236, 456,
                                      198, 420, 131, 360, 134, 363, 209, 429, 98,  97,  326, 327, 64,  294, 129, 358, 48,  278,
                                      49,  279, 102, 331, 115, 344, 220, 440, 45,  275, 240, 460, 99,  328, 75,  305, 59,  289,
                                      60,  290, 218, 438, 79,  309, 166, 392, 237, 457, 44,  274, 20,  250, 238, 458, 241, 461};
// The first six entries of nose_region.
const std::vector<int> nose_line = {168, 6, 197, 195, 5, 4};
}  // namespace mesh_group

namespace {

// The side of the model's square input in pixels. Scripted fractions are multiplied by it, so they
// reach assemble in the same units as the model's output.
constexpr int kMeshSize = 192;
constexpr int kMeshValues = 468 * 3;

// Crop input pixels (u right, v down, 0..size) to image pixels.
cv::Point2d to_image(const Crop& c, double u, double v, int size) {
    // t is the number of image pixels per input pixel. With side 384, size 192 and no turn, t is
    // 2: input (96, 96) lands on the crop's centre and (192, 96) lands 192 pixels to the right of
    // it.
    double t = c.side / size, cs = std::cos(c.angle), sn = std::sin(c.angle);
    double a = u - size / 2.0, b = v - size / 2.0;
    return {c.cx + (a * cs - b * sn) * t, c.cy + (a * sn + b * cs) * t};
}

// An output by its signature key or its tensor name (the runtime reports either).
const ml::Tensor* output(const std::vector<ml::Tensor>& outs, std::initializer_list<std::string_view> names) {
    for (const auto& t : outs)
        for (auto n : names)
            if (t.name == n) return &t;
    // A null result tells run_mesh that the model's outputs are named in neither known way.
    return nullptr;
}

// The eye's mean depth: the iris model gives none of its own.
double mean_depth(const MeshResult& m, const std::vector<int>& eye) {
    // The indices must already have their depth in m, so assemble calls this after its loop over
    // the mesh points.
    double z = 0;
    for (int k : eye) z += m.depth[k];
    return z / eye.size();
}

// The mesh's 468 points followed by both irises (five points each, centre first), the iris
// nearer eye B first.
MeshResult assemble(const Crop& crop, const std::vector<float>& mesh, const std::vector<float>& iris1, const std::vector<float>& iris2,
                    double presence, int size) {
    MeshResult m;
    // NaN would make every comparison with a gate false; minus infinity falls below any finite
    // gate.
    m.presence = std::isfinite(presence) ? presence : -std::numeric_limits<double>::infinity();
    double t = crop.side / size;
    for (int k = 0; k < 468; k++) {
        m.points.push_back(to_image(crop, mesh[3 * k], mesh[3 * k + 1], size));
        // Depth is scaled by the same factor as the positions, so all three coordinates share one
        // unit. It has no origin added and stays relative.
        m.depth.push_back(mesh[3 * k + 2] * t);
    }
    std::vector<cv::Point2d> a, b;
    for (int k = 0; k < 5; k++) {
        a.push_back(to_image(crop, iris1[2 * k], iris1[2 * k + 1], size));
        b.push_back(to_image(crop, iris2[2 * k], iris2[2 * k + 1], size));
    }
    std::vector<cv::Point2d> eb;
    for (int k : mesh_group::eye_b) eb.push_back(m.points[k]);
    cv::Point2d cb = mean_point(eb);
    // Which model output holds which eye is not taken for granted: the iris centres are compared
    // by their distance to the middle of eye B, and the nearer set becomes a.
    if (cv::norm(b[0] - cb) < cv::norm(a[0] - cb)) std::swap(a, b);
    double zb = mean_depth(m, mesh_group::eye_b), za = mean_depth(m, mesh_group::eye_a);
    // The order of these two loops gives the pupils their fixed places: a starts at 468 (kPupilB)
    // and b at 468 + 5 = 473 (kPupilA).
    for (const auto& p : a) m.points.push_back(p), m.depth.push_back(zb);
    for (const auto& p : b) m.points.push_back(p), m.depth.push_back(za);
    return m;
}

Result<std::optional<MeshResult>> mesh_from_script(const Crop& crop, const Json& j) {
    if (j.is_null()) return std::optional<MeshResult>{};
    // The count is checked up front because the loop below indexes all 478 points.
    if (!j.is_object() || !j.contains("points") || !j["points"].is_array() || j["points"].size() != kMeshPoints)
        return Error("a scripted face mesh has no 478 points");
    std::vector<float> mesh, iris1, iris2;
    const Json& p = j["points"];
    for (int k = 0; k < kMeshPoints; k++) {
        if (!p[k].is_array() || p[k].size() < 2) return Error("a scripted mesh point is not [u, v, z]");
        // A scripted u of 0.5 becomes 96, the middle of the input, which to_image puts on the
        // crop's centre.
        double u = p[k][0].get<double>() * kMeshSize, v = p[k][1].get<double>() * kMeshSize;
        double z = p[k].size() > 2 ? p[k][2].get<double>() * kMeshSize : 0;
        // Points 0 to 467 are the mesh, 468 to 472 the first iris and 473 to 477 the second. The
        // irises keep only u and v, two values a point, as assemble reads them.
        auto& to = k < 468 ? mesh : k < 473 ? iris1 : iris2;
        to.push_back(float(u));
        to.push_back(float(v));
        if (k < 468) to.push_back(float(z));
    }
    // A missing presence becomes NaN and so ends as "no face". A given one is taken as the logit
    // itself and does not pass through flag_logit.
    double presence = j.contains("presence") && j["presence"].is_number() ? j["presence"].get<double>() : std::nan("");
    return std::optional<MeshResult>{assemble(crop, mesh, iris1, iris2, presence, kMeshSize)};
}

}  // namespace

cv::Mat sample_crop(const cv::Mat& bgr, const Crop& crop, int size) {
    // Input pixel (i, j) samples the image at its centre turned into the crop.
    double t = crop.side / size, cs = std::cos(crop.angle), sn = std::sin(crop.angle);
    // The matrix leads from input pixels to image pixels, the direction WARP_INVERSE_MAP expects;
    // without that flag OpenCV would invert it first.
    cv::Mat map(2, 3, CV_64F);
    map.at<double>(0, 0) = cs * t, map.at<double>(0, 1) = -sn * t;
    map.at<double>(1, 0) = sn * t, map.at<double>(1, 1) = cs * t;
    // The centre of pixel 0 lies at 0.5, while warpAffine counts from pixel centres, hence the
    // half added before the mapping and taken off after it. For side 384 centred on (192, 192),
    // the origin is 192 - 95.5 * 2 = 1, so input pixel 0 samples at 0.5, between image pixels 0
    // and 1.
    cv::Point2d origin = to_image(crop, 0.5, 0.5, size);
    map.at<double>(0, 2) = origin.x - 0.5, map.at<double>(1, 2) = origin.y - 0.5;
    cv::Mat out;
    cv::warpAffine(bgr, out, map, cv::Size(size, size), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    cv::cvtColor(out, out, cv::COLOR_BGR2RGB);
    return out;
}

namespace {

// The converted model ends its face flag in a sigmoid: the flag is a probability, and the
// gates are written for the logit (0 = even odds). Read as it stands, every flag would pass
// the gate 0, the back of a head included. Kept finite at the ends.
double flag_logit(float p) {
    // A flag that is not finite passes through unchanged, and assemble turns it into minus
    // infinity.
    if (!std::isfinite(p)) return p;
    // 0.5 gives 0 and 0.9 gives about 2.2; the clamp holds the result within about 13.8 either
    // way, where a plain 0 or 1 would give an infinity.
    double q = std::clamp(double(p), 1e-6, 1 - 1e-6);
    return std::log(q / (1 - q));
}

}  // namespace

Result<std::optional<MeshResult>> run_mesh(Run& run, Device device, const cv::Mat& bgr, const Crop& crop) {
    // A script is looked at before the crop and the image are checked, so scripted runs need no
    // usable picture and no sidecar. Its "error" text stands in for a model failure.
    if (auto s = scripted("facemesh")) {
        if (!s->has_value()) return std::move(*s).error();
        const Json& j = s->value();
        if (j.is_object() && j.contains("error") && j["error"].is_string()) return Error(j["error"].get<std::string>());
        return mesh_from_script(crop, j);
    }
    // Written as a negation so that a NaN side is turned away too.
    if (!(crop.side > 0) || bgr.empty()) return std::optional<MeshResult>{};
    cv::Mat rgb = sample_crop(bgr, crop, kMeshSize);
    HV_TRY(auto outs, runner_of(run).run(flavour_of(device), "facemesh-attention", {nhwc_unit(rgb)}));
    const ml::Tensor *flag = output(outs, {"output_faceflag", "Identity:0"}), *mesh = output(outs, {"output_mesh_identity", "Identity_4:0"});
    const ml::Tensor *left = output(outs, {"output_left_iris", "Identity_2:0"}), *right = output(outs, {"output_right_iris", "Identity_6:0"});
    if (!flag || !mesh || !left || !right) {
        std::string names;
        for (const auto& t : outs) names += " " + t.name;
        return Error("facemesh-attention gave outputs of unexpected names:" + names);
    }
    std::vector<float> f = flag->floats(), m = mesh->floats(), l = left->floats(), r = right->floats();
    // floats() is empty when a tensor's bytes do not fit its shape, so that case ends here as
    // well, before assemble indexes the values.
    if (f.empty() || m.size() < std::size_t(kMeshValues) || l.size() < 10 || r.size() < 10) return std::optional<MeshResult>{};
    return std::optional<MeshResult>{assemble(crop, m, l, r, flag_logit(f[0]), kMeshSize)};
}

Crop crop_of(const std::vector<cv::Point2d>& p) {
    // The list must reach at least index 263.
    cv::Point2d L = p[33], R = p[263];
    // Taking the left point first keeps the angle within a quarter turn either way, even when the
    // two eye points come in mirrored order.
    if (R.x < L.x) std::swap(L, R);
    double angle = std::atan2(R.y - L.y, R.x - L.x), c = std::cos(angle), s = std::sin(angle);
    double u0 = INFINITY, u1 = -INFINITY, v0 = INFINITY, v1 = -INFINITY;
    for (const auto& q : p) {
        // Each point is turned back by the angle, so that the extent is measured along the eye
        // line and across it.
        double u = q.x * c + q.y * s, v = q.y * c - q.x * s;
        u0 = std::min(u0, u), u1 = std::max(u1, u), v0 = std::min(v0, v), v1 = std::max(v1, v);
    }
    double cu = (u0 + u1) / 2, cv = (v0 + v1) / 2;
    // The middle of the box is turned forward again into image pixels. The longer extent sets the
    // side: 100 by 140 gives 1.5 * 140 = 210.
    return {cu * c - cv * s, cu * s + cv * c, 1.5 * std::max(u1 - u0, v1 - v0), angle};
}

std::vector<cv::Point2d> hull(std::vector<cv::Point2d> pts) {
    // Ties in x are ordered by y, since the chains need one strict left-to-right order.
    std::sort(pts.begin(), pts.end(), [](const auto& a, const auto& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    if (pts.size() < 3) return pts;
    auto cross = [](cv::Point2d o, cv::Point2d a, cv::Point2d b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); };
    auto chain = [&](auto first, auto last) {
        std::vector<cv::Point2d> c;
        for (auto it = first; it != last; ++it) {
            while (c.size() >= 2 && cross(c[c.size() - 2], c.back(), *it) <= 0) c.pop_back();
            c.push_back(*it);
        }
        // Each chain ends on the point the other begins with, so the last one is dropped. The
        // square (0,0), (0,1), (1,0), (1,1) gives (0,0), (1,0) and then (1,1), (0,1), with no
        // corner twice.
        c.pop_back();
        return c;
    };
    std::vector<cv::Point2d> out = chain(pts.begin(), pts.end()), upper = chain(pts.rbegin(), pts.rend());
    out.insert(out.end(), upper.begin(), upper.end());
    return out;
}

cv::Point2d mean_point(std::span<const cv::Point2d> pts) {
    cv::Point2d m(0, 0);
    if (pts.empty()) return m;
    for (const auto& p : pts) m += p;
    return m / double(pts.size());
}

}  // namespace hvvision
