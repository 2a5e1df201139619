// The facemesh verb: per face a mesh fitted from the face box, refined twice from its own
// points and averaged over four nearby crops, with the 26 named groups the portrait tools use.
#include <cmath>
#include <cstdlib>
#include <string>

#include "vision/landmarks.hpp"
#include "vision/image.hpp"
#include "vision/report.hpp"
#include "vision/verbs.hpp"

namespace hvvision {
using hvcore::Error;
using hvcore::Json;
using hvcore::Result;

namespace {

// The crops are sampled from the decoded photo; a photo whose RGBX copy would pass this many
// bytes is refused before anything is allocated for it.
constexpr double kMostSampleBytes = 1.0 * 1024 * 1024 * 1024;

// One model run with the CPU fallback: the first failure on the usual device moves every later
// run of the verb to the CPU alone.
struct MeshRunner {
    Run& run;
    const cv::Mat& bgr;
    // The closure in operator() reads this field when it runs, so a repeated run sees whatever
    // device the field holds by then.
    Device device;

    // An empty result stands both for a run that failed and for a model that gave no mesh; callers
    // treat the two alike and never see the error.
    std::optional<MeshResult> operator()(const Crop& c) {
        auto found = run_with_cpu_retry<std::optional<MeshResult>>(device, "the face mesh model", [&] { return run_mesh(run, device, bgr, c); });
        return found ? std::move(*found) : std::nullopt;
    }
};

// A region the face lacks comes back as an empty list, so callers test for empty before taking a
// mean or a first point.
std::vector<cv::Point2d> region_px(const FaceObservation& f, const char* name, int W, int H) {
    auto it = f.parts.find(name);
    return it == f.parts.end() ? std::vector<cv::Point2d>{} : in_pixels(it->second, W, H);
}

// Pixels become fractions of the picture with y left unflipped, so the points share the top-left
// origin that box_json gives the box.
Json points_json(const std::vector<cv::Point2d>& pts, int W, int H) {
    Json out = Json::array();
    for (const auto& p : pts) out.push_back(Json::array({p.x / W, p.y / H}));
    return out;
}

// Keeps the order and any repeats of `idx`. The indices are not checked, so each must be below the
// size of `pts`.
std::vector<cv::Point2d> at(const std::vector<cv::Point2d>& pts, const std::vector<int>& idx) {
    std::vector<cv::Point2d> out;
    for (int k : idx) out.push_back(pts[k]);
    return out;
}

}  // namespace

// `f` decides the sides for the whole document: true writes the a groups as left and the b groups
// as right, false the reverse. Every paired entry must follow it, or one feature would land on the
// wrong side.
Json mesh_parts(const std::vector<cv::Point2d>& p, bool f, bool reverse_jaw, int W, int H) {
    namespace g = mesh_group;
    // Picks a single point by side: with `f` true, one(280, 50) gives 280 for the left cheek and
    // one(50, 280) gives 50 for the right.
    auto one = [&](int a, int b) { return std::vector<int>{f ? a : b}; };
    // A copy, since reversing in place would change the shared jaw table for later faces.
    std::vector<int> jaw = g::jaw;
    if (reverse_jaw) std::reverse(jaw.begin(), jaw.end());
    const std::vector<int> iris_a = {474, 475, 476, 477}, iris_b = {469, 470, 471, 472};
    Json parts = {
        {"faceContour", points_json(at(p, jaw), W, H)},
        {"faceOval", points_json(at(p, g::face_oval), W, H)},
        {"leftEye", points_json(at(p, f ? g::eye_a : g::eye_b), W, H)},
        {"rightEye", points_json(at(p, f ? g::eye_b : g::eye_a), W, H)},
        {"leftEyebrow", points_json(at(p, f ? g::brow_a : g::brow_b), W, H)},
        {"rightEyebrow", points_json(at(p, f ? g::brow_b : g::brow_a), W, H)},
        {"nose", points_json(nose_outline(p), W, H)},
        {"noseLine", points_json(at(p, g::nose_line), W, H)},
        {"outerLips", points_json(at(p, g::outer_lips), W, H)},
        {"innerLips", points_json(at(p, g::inner_lips), W, H)},
        {"leftPupil", points_json(at(p, one(kPupilA, kPupilB)), W, H)},
        {"rightPupil", points_json(at(p, one(kPupilB, kPupilA)), W, H)},
        {"leftIris", points_json(at(p, f ? iris_a : iris_b), W, H)},
        {"rightIris", points_json(at(p, f ? iris_b : iris_a), W, H)},
        {"leftCheek", points_json(at(p, one(280, 50)), W, H)},
        {"rightCheek", points_json(at(p, one(50, 280)), W, H)},
        {"leftCheekSide", points_json(at(p, one(376, 147)), W, H)},
        {"rightCheekSide", points_json(at(p, one(147, 376)), W, H)},
        {"leftTemple", points_json(at(p, one(251, 21)), W, H)},
        {"rightTemple", points_json(at(p, one(21, 251)), W, H)},
        {"leftJaw", points_json(at(p, one(397, 172)), W, H)},
        {"rightJaw", points_json(at(p, one(172, 397)), W, H)},
        {"forehead", points_json(at(p, {151}), W, H)},
        {"chin", points_json(at(p, {199}), W, H)},
        {"noseTip", points_json(at(p, {4}), W, H)},
        {"lipTop", points_json(at(p, {0}), W, H)},
    };
    return parts;
}

Result<std::string> facemesh_verb(Run& run, const std::string& path) {
    HV_TRY(cv::Mat image, load_image(path));
    const int W = image.cols, H = image.rows;
    // The leading 4.0 makes the product a double, so large sides cannot overflow an int. At four
    // bytes a pixel, 16384 x 16384 comes to exactly the limit and still passes.
    if (4.0 * W * H > kMostSampleBytes)
        return Error("vision: the photo is too large for the face mesh (" + std::to_string(W) + " x " + std::to_string(H) + ")");
    MeshRunner mesh{run, image, units_device() == Device::cpu ? Device::cpu : Device::usual};
    // The face list is the landmark pass's own; a device that fails it is tried once more on
    // the CPU alone, as the mesh runs are.
    auto faces = face_landmarks(run, mesh.device, image);
    // A failure that already happened on the CPU is not repeated; the error reported is that of
    // the last attempt.
    if (!faces && mesh.device == Device::usual) faces = face_landmarks(run, Device::cpu, image);
    if (!faces) return Error("vision: " + faces.error().text());
    // Only the exact value "0" turns the averaging off; unset, empty or any other text leaves it
    // on.
    const char* ens = std::getenv("HALVANE_FACEMESH_ENS");
    bool ensemble = !(ens && std::string(ens) == "0");
    Json out = Json::array();
    for (const auto& face : *faces) {
        auto left = region_px(face, "leftEye", W, H), right = region_px(face, "rightEye", W, H);
        auto contour = region_px(face, "faceContour", W, H);
        double roll = 0;
        if (!left.empty() && !right.empty()) {
            cv::Point2d P = mean_point(left), Q = mean_point(right);
            // Ordering the eyes by x keeps the roll within a quarter turn either way, whichever
            // eye is named left. Eyes at (100, 200) and (200, 220) give atan2(20, 100), about 0.2
            // radians.
            if (Q.x < P.x) std::swap(P, Q);
            roll = std::atan2(Q.y - P.y, Q.x - P.x);
        }
        const NormRect& b = face.box;
        // The box has its origin at the bottom left and the crop wants a centre in top-left
        // pixels. In a 1000 x 800 photo, a box at x 0.4, y 0.5, w 0.2, h 0.25 gives centre (500,
        // 300) and side 1.5 * 200 = 300.
        Crop first{W * b.x + W * b.w / 2, H * (1 - (b.y + b.h)) + H * b.h / 2, 1.5 * std::max(W * b.w, H * b.h), roll};
        auto current = mesh(first);
        // A face without a first mesh is left out, so the document can hold fewer faces than the
        // landmark pass found.
        if (!current) continue;
        // Each pass crops around the newest points. A pass that yields nothing keeps the mesh
        // before it.
        for (int k = 0; k < 2; k++)
            if (auto better = mesh(crop_of(current->points))) current = std::move(better);
        // Not a number counts as no face, as the ensemble refuses it below.
        if (!(current->presence >= 0)) continue;
        std::vector<cv::Point2d> pts = current->points;
        std::vector<double> z = current->depth;
        if (ensemble) {
            Crop c = crop_of(pts);
            std::vector<cv::Point3d> sum;
            // The refined mesh is the first term of the sum, hence the count starts at 1 and at
            // most five meshes are averaged.
            for (int k = 0; k < kMeshPoints; k++) sum.push_back({pts[k].x, pts[k].y, z[k]});
            int count = 1;
            // The same centre at 8% smaller and larger, then at the same size turned about 4
            // degrees each way.
            for (auto [scale, turn] : {std::pair{0.92, 0.0}, {1.08, 0.0}, {1.0, -0.07}, {1.0, 0.07}}) {
                auto r = mesh({c.cx, c.cy, c.side * scale, c.angle + turn});
                // A rejected crop adds to neither sum nor count, so the division below remains a
                // true mean: with one of the four refused, it divides by 4.
                if (!r || !(r->presence >= 0)) continue;
                for (int k = 0; k < kMeshPoints; k++) sum[k] += cv::Point3d(r->points[k].x, r->points[k].y, r->depth[k]);
                count++;
            }
            for (int k = 0; k < kMeshPoints; k++) pts[k] = {sum[k].x / count, sum[k].y / count}, z[k] = sum[k].z / count;
        }
        // First guess at the sides: the eye group with the smaller x counts as left. Where the
        // landmark pass has a left eye, the group nearer to it wins instead, so both results agree
        // on the naming.
        cv::Point2d ea = mean_point(at(pts, mesh_group::eye_a)), eb = mean_point(at(pts, mesh_group::eye_b));
        bool f = eb.x > ea.x;
        if (!left.empty()) {
            cv::Point2d v = mean_point(left);
            f = cv::norm(v - eb) > cv::norm(v - ea);
        }
        // Makes the jaw line start at the end nearer to the first point of the landmark contour;
        // without a contour the table's own order stands.
        bool reverse = !contour.empty() && cv::norm(contour[0] - pts[mesh_group::jaw.front()]) > cv::norm(contour[0] - pts[mesh_group::jaw.back()]);
        Json o = box_json(b);
        o["parts"] = mesh_parts(pts, f, reverse, W, H);
        Json m = Json::array();
        // Depth is divided by the width, as x is, so the two keep one scale.
        for (int k = 0; k < kMeshPoints; k++) m.push_back(Json::array({pts[k].x / W, pts[k].y / H, z[k] / W}));
        o["mesh"] = std::move(m);
        // This is the presence of the last accepted refinement run, not a mean over the ensemble.
        o["presence"] = current->presence;
        if (run.seeded_faces.count(face.id)) o["seeded"] = true;
        out.push_back(std::move(o));
    }
    return document(out, "facemesh");
}

}  // namespace hvvision
