/*
 * Turns face boxes into landmarks, named regions and per-face measures, and prints them for two
 * verbs. landmark_request is the core: a box becomes a turned crop, the mesh runs on it, and a
 * face that passes the presence gate gets an id and its regions. face_landmarks calls it a second
 * time for rectangles the first pass missed and notes those ids in run.seeded_faces, which
 * landmarks_verb reads afterwards. Boxes count y upwards from the bottom, while mesh points and
 * regions count it downwards from the top.
 */
#include "vision/landmarks.hpp"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "vision/calibration.hpp"
#include "vision/image.hpp"
#include "vision/verbs.hpp"

namespace hvvision {
using hvcore::Error;
using hvcore::Json;
using hvcore::Result;

namespace {

// The ten regions in the documents' order.
constexpr const char* kRegions[] = {"faceContour", "leftEye",   "rightEye",   "leftEyebrow", "rightEyebrow",
                                    "nose",        "outerLips", "innerLips",  "leftPupil",   "rightPupil"};

// Takes every `step`-th index in group order: six indices with step 2 give the first, third and
// fifth. The indices are not checked, so `pts` must be a full mesh.
std::vector<cv::Point2d> pick(const std::vector<cv::Point2d>& pts, const std::vector<int>& idx, int step, int W, int H) {
    std::vector<cv::Point2d> out;
    for (std::size_t k = 0; k < idx.size(); k += step) out.push_back({pts[idx[k]].x / W, pts[idx[k]].y / H});
    return out;
}

cv::Point2d centre(const NormRect& r) { return {r.x + r.w / 2, r.y + r.h / 2}; }

// Cuts to 0..1, unlike the function of the same name in hands.cpp, which applies a sigmoid.
double unit(double v) { return std::clamp(v, 0.0, 1.0); }

}  // namespace

Json parts_json(const Parts& parts) {
    Json out = Json::object();
    // Walks kRegions rather than the map, whose keys run alphabetically; a name outside kRegions
    // is left out.
    for (const char* name : kRegions) {
        auto it = parts.find(name);
        if (it == parts.end()) continue;
        Json pts = Json::array();
        for (const auto& p : it->second) pts.push_back(Json::array({p.x, p.y}));
        out[name] = std::move(pts);
    }
    return out;
}

std::vector<cv::Point2d> in_pixels(const std::vector<cv::Point2d>& fractions, int W, int H) {
    std::vector<cv::Point2d> out;
    for (const auto& p : fractions) out.push_back({p.x * W, p.y * H});
    return out;
}

std::vector<cv::Point2d> nose_outline(const std::vector<cv::Point2d>& mesh) {
    // Each point goes to the hull once, even where the region lists its index again.
    std::vector<int> idx;
    for (int k : mesh_group::nose_region)
        if (std::find(idx.begin(), idx.end(), k) == idx.end()) idx.push_back(k);
    std::vector<cv::Point2d> pts;
    for (int k : idx) pts.push_back(mesh[k]);
    std::vector<cv::Point2d> h = hull(pts);
    if (h.empty()) return h;
    // Top-most means the smallest y. Hull points with y 40, 12, 30 come out as 12, 30, 40: the
    // start moves, the cyclic order stays.
    std::size_t top = 0;
    for (std::size_t k = 1; k < h.size(); k++)
        if (h[k].y < h[top].y) top = k;
    std::rotate(h.begin(), h.begin() + top, h.end());
    return h;
}

Parts regions_of(const MeshResult& mesh, int W, int H) {
    const auto& p = mesh.points;
    Parts parts;
    // A mesh of any other size gives an empty map, which also keeps the fixed indices below in
    // range.
    if (p.size() != std::size_t(kMeshPoints)) return parts;
    parts["faceContour"] = pick(p, mesh_group::jaw, 1, W, H);
    parts["leftEye"] = pick(p, mesh_group::eye_a, 2, W, H);
    parts["rightEye"] = pick(p, mesh_group::eye_b, 2, W, H);
    parts["leftEyebrow"] = pick(p, mesh_group::brow_a, 2, W, H);
    parts["rightEyebrow"] = pick(p, mesh_group::brow_b, 2, W, H);
    std::vector<cv::Point2d> nose;
    // The outline is worked out in pixels and only then divided, as the hull should see the face's
    // true proportions.
    for (const auto& q : nose_outline(p)) nose.push_back({q.x / W, q.y / H});
    parts["nose"] = std::move(nose);
    parts["outerLips"] = pick(p, mesh_group::outer_lips, 2, W, H);
    parts["innerLips"] = pick(p, mesh_group::inner_lips, 2, W, H);
    parts["leftPupil"] = pick(p, {kPupilA}, 1, W, H);
    parts["rightPupil"] = pick(p, {kPupilB}, 1, W, H);
    return parts;
}

// In a 1000 x 500 image, a box at x 0.4, y 0.5, 0.2 wide and 0.3 high gives the centre (500, 175),
// with y flipped, and the side 1.5 * max(200, 150) = 300. With fewer than two keypoints, or two
// that coincide, the angle keeps its default.
Crop first_crop(const FaceBox& f, int W, int H) {
    Crop c;
    c.cx = (f.box.x + f.box.w / 2) * W;
    c.cy = (1 - (f.box.y + f.box.h / 2)) * H;
    c.side = 1.5 * std::max(f.box.w * W, f.box.h * H);
    if (f.keypoints.size() >= 2) {
        // Keypoint 0 is the subject's right eye, on the left of a frontal face; y flipped to
        // pixels, so the angle turns the crop's x axis along the eye line.
        double dx = (f.keypoints[1].x - f.keypoints[0].x) * W, dy = -(f.keypoints[1].y - f.keypoints[0].y) * H;
        if (dx != 0 || dy != 0) c.angle = std::atan2(dy, dx);
    }
    return c;
}

Result<std::vector<FaceObservation>> landmark_request(Run& run, Device device, const cv::Mat& bgr, const std::vector<FaceBox>* seeds) {
    std::vector<FaceBox> boxes;
    // A null `seeds` asks for BlazeFace's search; an empty list does not, and yields no faces.
    if (seeds) {
        boxes = *seeds;
    } else {
        HV_TRY(boxes, find_blazeface(run, device, bgr));
    }
    double gate = mesh_presence_gate(seeds != nullptr);
    std::vector<FaceObservation> out;
    for (const auto& f : boxes) {
        HV_TRY(auto mesh, run_mesh(run, device, bgr, first_crop(f, bgr.cols, bgr.rows)));
        // Written as a negated >= so that a presence that is not a number is refused too.
        if (!mesh || !(mesh->presence >= gate)) continue;
        FaceObservation o;
        // The counter lives in the run, so plain and seeded faces never share an id within it.
        o.id = "face-" + std::to_string(++run.face_ids);
        o.box = f.box;
        // The regions must be read before the next line moves the mesh away.
        o.parts = regions_of(*mesh, bgr.cols, bgr.rows);
        o.mesh = std::move(*mesh);
        out.push_back(std::move(o));
    }
    return out;
}

std::vector<FaceBox> missed_rectangles(const std::vector<FaceObservation>& faces, const std::vector<FaceBox>& rects) {
    std::vector<FaceBox> missed;
    for (const auto& r : rects) {
        bool near = false;
        for (const auto& a : faces) {
            cv::Point2d d = centre(r.box) - centre(a.box);
            near = near || std::hypot(d.x, d.y) < 0.5 * std::max(r.box.w, a.box.w);
        }
        if (!near) missed.push_back(r);
    }
    return missed;
}

Result<std::vector<FaceObservation>> face_landmarks(Run& run, Device device, const cv::Mat& bgr) {
    // Cleared before anything can fail, so ids from an earlier picture do not linger.
    run.seeded_faces.clear();
    HV_TRY(auto faces, landmark_request(run, device, bgr, nullptr));
    // The second pass is a bonus: if the rectangles or the seeded request fail, the plain faces
    // are still returned. Only a failure of the first request is passed on.
    auto rects = face_rectangles(run, device, bgr);
    if (!rects) return faces;
    std::vector<FaceBox> missed = missed_rectangles(faces, *rects);
    if (missed.empty()) return faces;
    auto seeded = landmark_request(run, device, bgr, &missed);
    if (!seeded) return faces;
    for (auto& s : *seeded) {
        run.seeded_faces.insert(s.id);
        faces.push_back(std::move(s));
    }
    return faces;
}

double opening(const std::vector<cv::Point2d>& px) {
    if (px.size() < 4) return -1;
    cv::Point2d m = mean_point(px);
    double sxx = 0, syy = 0, sxy = 0;
    for (const auto& p : px) {
        sxx += (p.x - m.x) * (p.x - m.x), syy += (p.y - m.y) * (p.y - m.y), sxy += (p.x - m.x) * (p.y - m.y);
    }
    // The angle of the principal axis, from the points' second moments. Measuring along it (u) and
    // across it (v) makes the ratio independent of the head's tilt: an outline 30 pixels long and
    // 9 high gives 0.3, level or turned.
    double theta = 0.5 * std::atan2(2 * sxy, sxx - syy), c = std::cos(theta), s = std::sin(theta);
    double u0 = INFINITY, u1 = -INFINITY, v0 = INFINITY, v1 = -INFINITY;
    for (const auto& p : px) {
        double u = c * (p.x - m.x) + s * (p.y - m.y), v = c * (p.y - m.y) - s * (p.x - m.x);
        u0 = std::min(u0, u), u1 = std::max(u1, u), v0 = std::min(v0, v), v1 = std::max(v1, v);
    }
    double L = u1 - u0;
    if (!(L > 0)) return -1;
    return (v1 - v0) / L;
}

double capture_quality(const cv::Mat& bgr, const FaceObservation& face) {
    const auto& p = face.mesh.points;
    if (p.size() != std::size_t(kMeshPoints) || bgr.empty()) return -1;
    int W = bgr.cols, H = bgr.rows;
    // The box's top edge is 1 - y - h, because its y counts from the bottom. Clipping comes next,
    // so the size score below sees only the visible width.
    cv::Rect box(int(std::floor(face.box.x * W)), int(std::floor((1 - face.box.y - face.box.h) * H)), int(std::ceil(face.box.w * W)),
                 int(std::ceil(face.box.h * H)));
    box &= cv::Rect(0, 0, W, H);
    if (box.width < 4 || box.height < 4) return 0;
    cv::Mat grey, lap;
    cv::cvtColor(bgr(box), grey, cv::COLOR_BGR2GRAY);
    // Sharpness judged at a common face size, so a large face is not sharp for its size alone.
    cv::resize(grey, grey, {128, 128}, 0, 0, cv::INTER_AREA);
    cv::Laplacian(grey, lap, CV_64F);
    cv::Scalar mu, sigma;
    cv::meanStdDev(lap, mu, sigma);
    // The variance of the Laplacian, full at 150 and half at 75. Exposure is best at mid grey: a
    // mean of 0.25 gives 1 - 0.25 * 2.2 = 0.45. Size is full from 160 pixels of width.
    double sharp = unit(sigma[0] * sigma[0] / 150);
    double exposure = unit(1 - std::abs(cv::mean(grey)[0] / 255 - 0.5) * 2.2);
    double size = unit(box.width / 160.0);
    // Pose: the nose tip's offset from the eyes' midpoint across the eye line (yaw) and the
    // eye line's tilt (roll).
    cv::Point2d a = p[kPupilA], b = p[kPupilB], nose = p[4];
    double iod = cv::norm(a - b);
    if (!(iod > 0)) return 0;
    cv::Point2d axis = (a - b) / iod, mid = (a + b) / 2;
    // Yaw is a share of the eye distance, so it does not depend on face size. Roll is folded,
    // since the axis may point either way along the eye line. An offset of 0.1 gives 0.8 and a
    // tilt of 15 degrees 0.75, so pose is 0.6; half the eye distance or 60 degrees brings it to 0.
    double yaw = std::abs((nose - mid).dot(axis)) / iod;
    double roll = std::abs(std::atan2(axis.y, axis.x));
    roll = std::min(roll, M_PI - roll);
    double pose = unit(1 - yaw * 2) * unit(1 - roll / (M_PI / 3));
    // The weights add up to 1, which keeps the result in 0..1. Sharpness 0.5, exposure 0.45, size
    // 1 and pose 0.6 give 0.175 + 0.0675 + 0.2 + 0.18 = 0.6225.
    return 0.35 * sharp + 0.15 * exposure + 0.2 * size + 0.3 * pose;
}

Result<std::string> landmarks_verb(Run& run, const std::string& path) {
    HV_TRY(cv::Mat image, load_image(path));
    auto faces = face_landmarks(run, Device::usual, image);
    if (!faces) return Error("vision: " + faces.error().text());
    Json out = Json::array();
    for (const auto& f : *faces) {
        Json o = box_json(f.box);
        o["parts"] = parts_json(f.parts);
        // The key appears only on seeded faces; for the others it is absent, not false.
        if (run.seeded_faces.count(f.id)) o["seeded"] = true;
        out.push_back(std::move(o));
    }
    return document(out, "landmarks");
}

Result<std::string> faceinfo_verb(Run& run, const std::string& path) {
    HV_TRY(cv::Mat image, load_image(path));
    // Calls the plain request, so seeded faces do not appear here and run.seeded_faces is left as
    // it was.
    auto faces = landmark_request(run, Device::usual, image, nullptr);
    if (!faces) return Error("vision: " + faces.error().text());
    Json out = Json::array();
    for (const auto& f : *faces) {
        Json o = box_json(f.box);
        o["quality"] = capture_quality(image, f);
        for (const char* eye : {"leftEye", "rightEye"}) {
            auto it = f.parts.find(eye);
            // Back to pixels first: in a picture that is not square, fractions would distort the
            // ratio. A missing eye gives -1, the same value as an outline that cannot be measured.
            o[eye] = it == f.parts.end() ? -1.0 : opening(in_pixels(it->second, image.cols, image.rows));
        }
        out.push_back(std::move(o));
    }
    return document(out, "faceinfo");
}

}  // namespace hvvision
