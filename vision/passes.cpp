/*
 * Finds faces by running a landmark model over several views of a photo and mapping each answer
 * back to fractions of the whole photo, origin top-left. Crops, tiles and mirrored views go
 * through pass_on and mapped; the grey-margin canvas has its own way back in padded_pass.
 * landmarks2_verb builds a first list, merges the tiles into it, then refines each face plain and
 * mirrored and averages the points, while landeval_verb measures how far such passes disagree.
 * They share a PassContext, whose seeded boxes are matched by exact value, so a box must be looked
 * up as it was recorded.
 */
#include "vision/passes.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include <opencv2/imgproc.hpp>

#include "vision/image.hpp"
#include "vision/verbs.hpp"

namespace hvvision {
using hvcore::Json;
using hvcore::Result;

namespace {

// A mirrored pass sees the subject's left on the other side: its sided regions swap names.
const std::map<std::string, std::string>& mirror_names() {
    static const std::map<std::string, std::string> m = {
        {"leftEye", "rightEye"},         {"rightEye", "leftEye"},     {"leftEyebrow", "rightEyebrow"},
        {"rightEyebrow", "leftEyebrow"}, {"leftPupil", "rightPupil"}, {"rightPupil", "leftPupil"},
    };
    return m;
}

// The four tiles, each 0.6 of the photo, neighbours overlapping by 0.2.
constexpr double kTile = 0.6;
// The far corners are 1 - kTile, so those tiles end at the photo's edge: 0.4 + 0.6 = 1.
constexpr double kTileCorners[][2] = {{0, 0}, {0.4, 0}, {0, 0.4}, {0.4, 0.4}};
// A tile's face is a face already listed when their intersection passes this share of the
// smaller box.
constexpr double kSameFaceShare = 0.3;
constexpr double kRefineTarget = 480;
constexpr double kLongestPadded = 1600;

cv::Point2d centre(const cv::Rect2d& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }

// The smallest rectangle of whole pixels holding `rect` (fractions), cut by the photo.
cv::Rect pixel_rect(const cv::Rect2d& rect, double W, double H) {
    // Rounding goes outwards so no edge pixel is lost: with W = 101, x = 0.4 gives 40.4 and the
    // crop starts at 40.
    int x0 = int(std::floor(rect.x * W)), y0 = int(std::floor(rect.y * H));
    int x1 = int(std::ceil((rect.x + rect.width) * W)), y1 = int(std::ceil((rect.y + rect.height) * H));
    // A rectangle wholly outside the photo becomes empty here, and pass_on answers that with no
    // faces.
    return cv::Rect(x0, y0, x1 - x0, y1 - y0) & cv::Rect(0, 0, int(W), int(H));
}

// Enlarged so it is about `want` pixels wide: by 4 from a quarter of it down, not at all
// below 5 % more than it is; never made smaller.
cv::Mat enlarged(const cv::Mat& crop, double want) {
    if (!(want > 0)) return crop;
    // A crop 300 wide with want 480 gives 1.6; one 100 wide gives 4.8 and is held at 4.
    double s = crop.cols > 0 ? want / crop.cols : want;
    if (s >= 4) s = 4;
    else if (!(s >= 1 && s > 1.05)) return crop;
    cv::Mat out;
    cv::resize(crop, out, {std::max(1, int(crop.cols * s)), std::max(1, int(crop.rows * s))}, 0, 0, cv::INTER_CUBIC);
    return out;
}

// An observation of a crop C (fractions of the photo), mirrored when `m`, in the photo.
FaceResult mapped(PassContext& ctx, const FaceObservation& o, const cv::Rect2d& C, bool m) {
    // The observation's box has its origin at the bottom-left, so its top edge is 1 - (y + h). For
    // x 0.2, y 0.1, w 0.3, h 0.4 the top is 0.5, and a mirrored left edge is 1 - 0.5 = 0.5.
    const NormRect& b = o.box;
    double left = m ? 1 - (b.x + b.w) : b.x, top = 1 - (b.y + b.h);
    FaceResult f;
    f.box = {C.x + left * C.width, C.y + top * C.height, b.w * C.width, b.h * C.height};
    for (const auto& [name, pts] : o.parts) {
        std::string to = name;
        // Names without a sided twin are not in the table and stay as they are.
        if (m)
            if (auto it = mirror_names().find(name); it != mirror_names().end()) to = it->second;
        auto& out = f.parts[to];
        // Unlike the box, the points already count y from the top, so only x is turned round for a
        // mirrored crop.
        for (const auto& p : pts) out.push_back({C.x + (m ? 1 - p.x : p.x) * C.width, C.y + p.y * C.height});
    }
    // The mapped box is stored, not the observation's own, because PassContext::seeded later looks
    // for exactly this value.
    if (ctx.record_seeded && ctx.run.seeded_faces.count(o.id)) ctx.seeded_boxes.push_back(f.box);
    return f;
}

// The landmark pass with seeding on the pixels P, enlarged towards `want` and mirrored.
std::vector<FaceResult> pass_on(PassContext& ctx, const cv::Rect& P, bool flip, double want) {
    if (P.width <= 0 || P.height <= 0) return {};
    cv::Mat crop = enlarged(ctx.image(P), want);
    if (flip) {
        // The flip needs its own matrix: a crop that was not enlarged is still a view into
        // ctx.image, and flipping it in place would change the photo for later passes.
        cv::Mat m;
        cv::flip(crop, m, 1);
        crop = m;
    }
    auto found = face_landmarks(ctx.run, Device::usual, crop);
    if (!found) return {};
    // Taken from the whole pixels P and not from the fractions asked for, since P is what the
    // model saw; otherwise faces would shift by the rounding.
    cv::Rect2d C(P.x / ctx.W(), P.y / ctx.H(), P.width / ctx.W(), P.height / ctx.H());
    std::vector<FaceResult> out;
    for (const auto& o : *found) out.push_back(mapped(ctx, o, C, flip));
    return out;
}

// Fractions of width and height are different lengths unless the photo is square: at 2000 x 1000,
// 0.1 is 200 px across but 100 px down.
double pixel_distance(const cv::Point2d& p, const cv::Point2d& q, double W, double H) {
    return std::hypot((q.x - p.x) * W, (q.y - p.y) * H);
}

// The point of `pts` nearest to p (the first on a tie) and its distance.
std::pair<cv::Point2d, double> nearest_point(const cv::Point2d& p, const std::vector<cv::Point2d>& pts, double W, double H) {
    // `pts` must not be empty; avg_parts and chamfer both check that before calling.
    std::pair<cv::Point2d, double> best{pts.front(), pixel_distance(p, pts.front(), W, H)};
    for (const auto& q : pts)
        if (double d = pixel_distance(p, q, W, H); d < best.second) best = {q, d};
    return best;
}

bool same_face(const cv::Rect2d& a, const cv::Rect2d& b) {
    cv::Rect2d i = a & b;
    if (!(i.width > 0 && i.height > 0)) return false;
    double smaller = std::min(a.area(), b.area());
    return smaller > 0 && i.area() / smaller > kSameFaceShare;
}

// Whole photo; when that finds nothing, the padded copies.
std::vector<FaceResult> first_stage(PassContext& ctx) {
    auto list = faces_pass(ctx, {0, 0, 1, 1}, false, 0);
    if (list.empty()) list = padded_pass(ctx, 0.3);
    if (list.empty()) list = padded_pass(ctx, 0.6);
    return list;
}

Json face_json(const FaceResult& f, bool seeded) {
    Json o = {{"x", f.box.x}, {"y", f.box.y}, {"w", f.box.width}, {"h", f.box.height}, {"parts", parts_json(f.parts)}};
    if (seeded) o["seeded"] = true;
    return o;
}

}  // namespace

bool PassContext::seeded(const cv::Rect2d& box) const {
    return std::find(seeded_boxes.begin(), seeded_boxes.end(), box) != seeded_boxes.end();
}

std::vector<FaceResult> faces_pass(PassContext& ctx, const cv::Rect2d& rect, bool flip, double min_face) {
    return pass_on(ctx, pixel_rect(rect, ctx.W(), ctx.H()), flip, min_face);
}

PaddedGeometry padded_geometry(double W, double H, double pad) {
    // Capped at 1, so a small photo is not enlarged. For 4000 x 3000 and pad 0.3, s is 0.4, the
    // photo becomes 1600 x 1200 and the canvas 2560 x 1920.
    double s = std::min(kLongestPadded / std::max(W, H), 1.0);
    PaddedGeometry g;
    g.sw = W * s, g.sh = H * s;
    g.cw = int(g.sw + 2 * pad * g.sw), g.ch = int(g.sh + 2 * pad * g.sh);
    return g;
}

std::vector<FaceResult> padded_pass(PassContext& ctx, double pad) {
    if (ctx.image.empty()) return {};
    PaddedGeometry g = padded_geometry(ctx.W(), ctx.H(), pad);
    cv::Mat canvas(g.ch, g.cw, CV_8UC3, cv::Scalar::all(128));
    cv::Mat scaled;
    cv::Size size(std::max(1, int(std::lround(g.sw))), std::max(1, int(std::lround(g.sh))));
    cv::resize(ctx.image, scaled, size, 0, 0, size.width < ctx.image.cols ? cv::INTER_AREA : cv::INTER_CUBIC);
    // The photo's size is rounded while the canvas size is cut down, so the intersection keeps the
    // copy inside the canvas.
    cv::Rect at = cv::Rect(int(std::lround(g.sw * pad)), int(std::lround(g.sh * pad)), size.width, size.height) & cv::Rect(0, 0, g.cw, g.ch);
    if (at.width <= 0 || at.height <= 0) return {};
    scaled(cv::Rect(0, 0, at.width, at.height)).copyTo(canvas(at));
    // No seeded box is recorded on this path, so faces found here count as plain finds.
    auto found = landmark_request(ctx.run, Device::usual, canvas, nullptr);
    if (!found) return {};
    // Undoes the margin, then the scale: on a 2560 px canvas with a 1600 px photo and pad 0.3, X =
    // 0.5 gives (1280 - 480) / 1600 = 0.5. Points in the margin land outside 0..1.
    auto back = [&](double X, double Y) { return cv::Point2d((X * g.cw - g.sw * pad) / g.sw, (Y * g.ch - g.sh * pad) / g.sh); };
    std::vector<FaceResult> out;
    for (const auto& o : *found) {
        const NormRect& b = o.box;
        cv::Point2d lo = back(b.x, 1 - (b.y + b.h)), hi = back(b.x + b.w, 1 - b.y);
        FaceResult f;
        f.box = {lo.x, lo.y, hi.x - lo.x, hi.y - lo.y};
        for (const auto& [name, pts] : o.parts)
            for (const auto& p : pts) f.parts[name].push_back(back(p.x, p.y));
        out.push_back(std::move(f));
    }
    return out;
}

std::optional<FaceResult> refine(PassContext& ctx, const cv::Rect2d& box, bool flip, double target) {
    // A margin of 0.6 of the box on each side: x 0.4 and width 0.2 give a crop from 0.28 to 0.72.
    double lx = std::max(box.x - 0.6 * box.width, 0.0), ly = std::max(box.y - 0.6 * box.height, 0.0);
    double hx = std::min(box.x + box.width + 0.6 * box.width, 1.0), hy = std::min(box.y + box.height + 0.6 * box.height, 1.0);
    cv::Rect2d R(lx, ly, hx - lx, hy - ly);
    double crop_px = R.width * ctx.W();
    // A 440 px crop gets about 1.45 for target 640, but stays at 1 for target 420 because crops
    // are not shrunk.
    double scale = std::clamp(crop_px >= 1 ? target / crop_px : target, 1.0, 4.0);
    auto list = pass_on(ctx, pixel_rect(R, ctx.W(), ctx.H()), flip, scale * crop_px);
    return nearest(box, list);
}

std::optional<FaceResult> nearest(const cv::Rect2d& box, const std::vector<FaceResult>& list) {
    cv::Point2d c = centre(box);
    const FaceResult* best = nullptr;
    double best_d = 0;
    for (const auto& f : list) {
        cv::Point2d d = centre(f.box) - c;
        // The test is strict, so a box without width or height matches nothing. With a box 0.2
        // wide, a centre must be less than 0.1 away sideways.
        if (!(std::abs(d.x) < 0.5 * box.width && std::abs(d.y) < 0.5 * box.height)) continue;
        double dist = std::hypot(d.x, d.y);
        if (!best || dist < best_d) best = &f, best_d = dist;
    }
    if (!best) return std::nullopt;
    return *best;
}

// The result keeps a's regions and point counts, so swapping a and b can change it. A point at
// 0.30 whose nearest partner is at 0.34 moves to 0.32.
Parts avg_parts(const Parts& a, const Parts& b, double W, double H) {
    Parts out = a;
    for (auto& [name, pts] : out) {
        auto it = b.find(name);
        if (it == b.end() || it->second.empty()) continue;
        for (auto& p : pts) p = (p + nearest_point(p, it->second, W, H).first) / 2;
    }
    return out;
}

// Runs one way only, from a to b, and a's eyes set the scale. Distances of 2 and 4 px with eye
// centres 60 px apart give 3 / 60 = 0.05.
std::optional<double> chamfer(const Parts& a, const Parts& b, double W, double H) {
    auto l = a.find("leftEye"), r = a.find("rightEye");
    if (l == a.end() || r == a.end() || l->second.empty() || r->second.empty()) return std::nullopt;
    cv::Point2d cl = mean_point(l->second), cr = mean_point(r->second);
    double iod = std::hypot((cl.x - cr.x) * W, (cl.y - cr.y) * H);
    // Both eyes on one spot: there is no scale to measure in.
    if (!(iod > 0)) return std::nullopt;
    double sum = 0;
    std::size_t count = 0;
    for (const auto& [name, pts] : a) {
        auto it = b.find(name);
        if (pts.empty() || it == b.end() || it->second.empty()) continue;
        for (const auto& p : pts) sum += nearest_point(p, it->second, W, H).second, count++;
    }
    if (count == 0) return std::nullopt;
    return sum / double(count) / iod;
}

Result<std::string> landmarks2_verb(Run& run, const std::string& path) {
    HV_TRY(cv::Mat image, load_image(path));
    PassContext ctx{run, image};
    std::vector<FaceResult> list = first_stage(ctx);
    // The tiles run even when nothing was found: they see small faces at twice the size.
    for (const auto& corner : kTileCorners) {
        cv::Rect2d tile(corner[0], corner[1], kTile, kTile);
        // Asking for 1.2 W from a tile 0.6 W wide is what doubles its size.
        for (auto& t : faces_pass(ctx, tile, false, 2 * kTile * ctx.W())) {
            auto e = std::find_if(list.begin(), list.end(), [&](const FaceResult& f) { return same_face(f.box, t.box); });
            if (e == list.end()) {
                // Added faces are compared with later tiles too, so a face in the overlap of two
                // tiles is normally listed once.
                list.push_back(std::move(t));
                continue;
            }
            // A plain find beats one made only by seeding.
            if (ctx.seeded(e->box) && !ctx.seeded(t.box)) {
                cv::Rect2d old = e->box;
                std::erase(ctx.seeded_boxes, old);
                *e = std::move(t);
            }
        }
    }
    // Must come before refining: the refine passes would otherwise add their own seeded boxes,
    // while the flag should tell how the listed face was found.
    ctx.record_seeded = false;
    Json out = Json::array();
    for (const auto& f : list) {
        bool seeded = ctx.seeded(f.box);
        // When the crop finds no face near the box, the first find is kept.
        FaceResult r = refine(ctx, f.box, false, kRefineTarget).value_or(f);
        // Only the points are averaged; the box stays that of the plain pass.
        if (auto mirrored = refine(ctx, f.box, true, kRefineTarget)) r.parts = avg_parts(r.parts, mirrored->parts, ctx.W(), ctx.H());
        out.push_back(face_json(r, seeded));
    }
    return document(out, "landmarks2");
}

Result<std::string> landeval_verb(Run& run, const std::string& path) {
    HV_TRY(cv::Mat image, load_image(path));
    PassContext ctx{run, image};
    std::vector<FaceResult> list = first_stage(ctx);
    std::map<std::string, std::vector<double>> table;
    if (list.empty()) return document(Json::object(), "landeval");
    std::vector<FaceResult> mirrored = faces_pass(ctx, {0, 0, 1, 1}, true, 0);
    const double W = ctx.W(), H = ctx.H();
    auto add = [&](const char* measure, std::optional<double> v) {
        // A measure without a value is skipped, so the lists can differ in length and their
        // entries need not line up by face.
        if (v) table[measure].push_back(*v);
    };
    for (const auto& f : list) {
        if (auto m = nearest(f.box, mirrored)) add("full", chamfer(f.parts, m->parts, W, H));
        if (auto a = refine(ctx, f.box, false, 480))
            if (auto b = refine(ctx, f.box, true, 480)) add("crop", chamfer(a->parts, b->parts, W, H));
        if (auto a = refine(ctx, f.box, false, 420))
            if (auto b = refine(ctx, f.box, false, 640)) add("single_scale", chamfer(a->parts, b->parts, W, H));
        // Averages plain and mirrored points at each scale before comparing 420 with 640, the
        // counterpart of single_scale; all four passes must find the face.
        if (auto a = refine(ctx, f.box, false, 420))
            if (auto af = refine(ctx, f.box, true, 420))
                if (auto b = refine(ctx, f.box, false, 640))
                    if (auto bf = refine(ctx, f.box, true, 640))
                        add("flipavg_scale", chamfer(avg_parts(a->parts, af->parts, W, H), avg_parts(b->parts, bf->parts, W, H), W, H));
    }
    Json out = Json::object();
    for (const auto& [k, v] : table) out[k] = v;
    return document(out, "landeval");
}

}  // namespace hvvision
