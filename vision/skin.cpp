#include "vision/skin.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <opencv2/imgproc.hpp>

#include "core/base/fsx.hpp"
#include "core/base/json.hpp"
#include "vision/detect.hpp"
#include "vision/faces.hpp"
#include "vision/image.hpp"
#include "vision/landmarks.hpp"
#include "vision/report.hpp"
#include "vision/segment.hpp"
#include "vision/tensors.hpp"

namespace hvvision {
namespace fs = std::filesystem;
using hvcore::Error;
using hvcore::Json;
using hvcore::Result;

namespace {

constexpr int kSegSide = 256;
constexpr double kLongestCanvas = 1024;
constexpr double kFaceSquare = 2.2;
constexpr double kSmallestSquare = 32;
constexpr double kFeather = 0.12;

float unit(float v) { return v < 0 ? 0.f : v >= 1 ? 1.f : v; }

// A colour model: a Gaussian over some channels of a YCrCb picture.
struct ColourModel {
    cv::Mat mean;  // 1 x d, CV_64F
    cv::Mat inv;   // d x d
};

// The model of `samples` (n x d, CV_64F), its spread widened by `floor` in every channel so a
// handful of like pixels does not make a needle.
ColourModel fit(const cv::Mat& samples, double floor) {
    cv::Mat cov, mean;
    cv::calcCovarMatrix(samples, cov, mean, cv::COVAR_NORMAL | cv::COVAR_ROWS | cv::COVAR_SCALE, CV_64F);
    cov += cv::Mat::eye(cov.rows, cov.cols, CV_64F) * floor * floor;
    return {mean, cov.inv(cv::DECOMP_SVD)};
}

// exp(-d² / (2 spread²)) per pixel of the d channels from `first` of `ycc` (CV_8UC3).
cv::Mat likelihood(const cv::Mat& ycc, const ColourModel& m, int first, double spread) {
    const int d = m.mean.cols;
    cv::Mat out(ycc.size(), CV_32F);
    for (int y = 0; y < ycc.rows; y++)
        for (int x = 0; x < ycc.cols; x++) {
            const cv::Vec3b& p = ycc.at<cv::Vec3b>(y, x);
            double v[3], q = 0;
            for (int k = 0; k < d; k++) v[k] = p[first + k] - m.mean.at<double>(0, k);
            for (int i = 0; i < d; i++)
                for (int j = 0; j < d; j++) q += v[i] * m.inv.at<double>(i, j) * v[j];
            out.at<float>(y, x) = float(std::exp(-q / (2 * spread * spread)));
        }
    return out;
}

// Skin without a face to learn from: the usual chroma box of skin (Cr 133..173, Cb 77..127),
// lit (Y from 50 to 90 fading in): shadows and dark hair have no colour to tell.
cv::Mat generic_skin(const cv::Mat& ycc) {
    ColourModel m;
    m.mean = (cv::Mat_<double>(1, 2) << 153, 102);
    m.inv = (cv::Mat_<double>(2, 2) << 1 / 100.0, 0, 0, 1 / 156.0);
    cv::Mat l = likelihood(ycc, m, 1, 1.5);
    for (int y = 0; y < ycc.rows; y++)
        for (int x = 0; x < ycc.cols; x++) l.at<float>(y, x) *= unit((ycc.at<cv::Vec3b>(y, x)[0] - 50) / 40.f);
    return l;
}

std::vector<cv::Point> polygon(const std::vector<cv::Point2d>& pts, const std::vector<int>& idx, double sx, double sy) {
    std::vector<cv::Point> out;
    for (int k : idx) out.push_back({int(std::lround(pts[k].x * sx)), int(std::lround(pts[k].y * sy))});
    return out;
}

void fill(cv::Mat& m, const std::vector<cv::Point>& poly, float v) {
    std::vector<std::vector<cv::Point>> polys = {poly};
    cv::fillPoly(m, polys, cv::Scalar(v), cv::LINE_AA);
}

// Rows of samples (d channels from `first`) of `ycc` where `where` passes `at_least`.
cv::Mat samples_of(const cv::Mat& ycc, const cv::Mat& where, float at_least, int first, int d) {
    cv::Mat rows(0, d, CV_64F);
    for (int y = 0; y < ycc.rows; y++)
        for (int x = 0; x < ycc.cols; x++) {
            if (where.at<float>(y, x) < at_least) continue;
            const cv::Vec3b& p = ycc.at<cv::Vec3b>(y, x);
            cv::Mat r(1, d, CV_64F);
            for (int k = 0; k < d; k++) r.at<double>(0, k) = p[first + k];
            rows.push_back(r);
        }
    return rows;
}

// The head around a face of the mesh (points scaled by sx, sy): an ellipse over the face and
// above it, along the chin-to-forehead line.
void head_of_face(cv::Mat& head, const std::vector<cv::Point2d>& p, double sx, double sy) {
    auto at = [&](int k) { return cv::Point2d(p[k].x * sx, p[k].y * sy); };
    cv::Point2d chin = at(152), top = at(10);
    double fh = cv::norm(top - chin), fw = cv::norm(at(454) - at(234));
    if (!(fh > 0 && fw > 0)) return;
    cv::Point2d up = (top - chin) / fh, c = chin + up * (0.75 * fh);
    double angle = std::atan2(up.y, up.x) * 180 / M_PI;
    cv::ellipse(head, cv::RotatedRect(c, cv::Size2f(float(1.7 * fh), float(1.8 * fw)), float(angle)), cv::Scalar(1.0), cv::FILLED);
}

// The head of a person seen without a face (from behind): a disc about the head joints
// MoveNet placed, as wide as the shoulders allow.
void head_of_person(cv::Mat& head, const Person& person, int side) {
    std::vector<cv::Point2d> pts;
    for (int k = 0; k < 5; k++)
        if (person.joints[k].confidence > 0.1) pts.push_back({person.joints[k].x * side, (1 - person.joints[k].y) * side});
    if (pts.empty()) return;
    cv::Point2d c = mean_point(pts);
    double r = 0;
    const NormPoint &ls = person.joints[5], &rs = person.joints[6];
    if (ls.confidence > 0.1 && rs.confidence > 0.1) r = 0.35 * std::hypot((ls.x - rs.x) * side, (ls.y - rs.y) * side);
    for (const auto& q : pts) r = std::max(r, 1.5 * cv::norm(q - c));
    if (r > 0) cv::circle(head, {int(std::lround(c.x)), int(std::lround(c.y))}, int(std::lround(r)), cv::Scalar(1.0), cv::FILLED);
}

// The four channels for the photo's pixels P, made from the person, face and mesh models.
Result<SegOutput> synthesise(Run& run, Device device, const cv::Mat& image, const cv::Rect& P, bool whole) {
    cv::Mat crop = image(P);
    cv::Mat small;
    cv::resize(crop, small, {kSegSide, kSegSide}, 0, 0, crop.cols > kSegSide ? cv::INTER_AREA : cv::INTER_LINEAR);
    cv::Mat person;
    if (whole) {
        // The whole photo: the person mask that keeps only what lies near somebody MoveNet found.
        HV_TRY(cv::Mat bytes, person_segmentation(run, device, Level::balanced, crop));
        cv::resize(bytes, person, {kSegSide, kSegSide}, 0, 0, cv::INTER_AREA);
        person.convertTo(person, CV_32F, 1 / 255.0);
    } else {
        // A face's square: the selfie model sees close-ups best.
        cv::Mat rgb;
        cv::cvtColor(small, rgb, cv::COLOR_BGR2RGB);
        HV_TRY(person, selfie(run, device, rgb));
    }
    HV_TRY(auto faces, landmark_request(run, device, crop, nullptr));
    cv::Mat ycc;
    cv::cvtColor(small, ycc, cv::COLOR_BGR2YCrCb);
    const double sx = double(kSegSide) / crop.cols, sy = double(kSegSide) / crop.rows;
    cv::Mat oval(small.size(), CV_32F, cv::Scalar(0)), face_skin(small.size(), CV_32F, cv::Scalar(0));
    cv::Mat head(small.size(), CV_32F, cv::Scalar(0)), cheeks(small.size(), CV_32F, cv::Scalar(0));
    for (const auto& f : faces) {
        const auto& p = f.mesh.points;
        if (p.size() != std::size_t(kMeshPoints)) continue;
        fill(oval, polygon(p, mesh_group::face_oval, sx, sy), 1);
        cv::Mat own(small.size(), CV_32F, cv::Scalar(0));
        fill(own, polygon(p, mesh_group::face_oval, sx, sy), 1);
        for (const auto* g : {&mesh_group::eye_a, &mesh_group::eye_b, &mesh_group::brow_a, &mesh_group::brow_b, &mesh_group::outer_lips})
            fill(own, polygon(p, *g, sx, sy), 0);
        fill(own, polygon(p, {98, 97, 2, 326, 327}, sx, sy), 0);  // the nostrils
        face_skin = cv::max(face_skin, own);
        head_of_face(head, p, sx, sy);
        // Cheeks and forehead: the colour this face's skin has.
        double r = std::max(1.0, 0.04 * cv::norm(p[454] - p[234]) * sx);
        for (int k : {50, 280, 151})
            cv::circle(cheeks, {int(std::lround(p[k].x * sx)), int(std::lround(p[k].y * sy))}, int(std::lround(r)), cv::Scalar(1.0), cv::FILLED);
    }
    if (faces.empty() && whole) {
        // Hair seen from behind has no face to start from: the heads MoveNet places.
        if (auto people = find_people(run, device, small))
            for (const auto& person : *people) head_of_person(head, person, kSegSide);
    }
    // Skin: like this photo's cheeks and forehead in lightness and colour (loosely over face
    // and body; tightly in the head beside the face, where hair of a skin-like hue grows).
    cv::Mat skin_samples = samples_of(ycc, cheeks, 1, 0, 3);
    cv::Mat skin, tight;
    if (skin_samples.rows >= 4) {
        ColourModel m = fit(skin_samples, 3);
        skin = likelihood(ycc, m, 0, 2.5);
        tight = likelihood(ycc, m, 0, 1.2);
    } else {
        skin = generic_skin(ycc);
        tight = skin;
    }
    // Heads are drawn as discs and ellipses: softened, their edges do not show as outlines.
    cv::GaussianBlur(head, head, {0, 0}, 3);
    head = head.mul(1 - oval);
    // Hair: the person's pixels in the head that are not skin, weighted by how like the head's
    // usual not-skin colour they are.
    cv::Mat not_skin = person.mul(1 - tight).mul(head);
    cv::Mat hair_like(small.size(), CV_32F, cv::Scalar(1));
    cv::Mat hair_samples = samples_of(ycc, not_skin, 0.5f, 0, 3);
    if (hair_samples.rows >= 16) hair_like = likelihood(ycc, fit(hair_samples, 6), 0, 2.5);
    SegOutput out;
    out.shape = {1, 4, kSegSide, kSegSide};
    out.values.reserve(4 * kSegSide * kSegSide);
    cv::Mat body = person.mul(skin).mul(1 - oval).mul(1 - head);
    cv::Mat ch[4] = {1 - person, not_skin.mul(hair_like), body, face_skin.mul(skin)};
    for (auto& c : ch) {
        cv::Mat f = c.isContinuous() ? c : c.clone();
        out.values.insert(out.values.end(), f.ptr<float>(), f.ptr<float>() + kSegSide * kSegSide);
    }
    return out;
}

// Scripted as "skinseg": {"shape": [1, C, N, N], "channels": [v0, v1, ...]}, every cell of a
// channel the same value; null: the run gives nothing.
Result<std::optional<SegOutput>> scripted_output(const Json& j) {
    if (j.is_null()) return std::optional<SegOutput>{};
    if (!j.is_object() || !j.contains("shape") || !j["shape"].is_array() || !j.contains("channels") || !j["channels"].is_array())
        return Error("a scripted skin segmenter result has no shape and channels");
    SegOutput o;
    std::size_t total = 1;
    for (const auto& d : j["shape"]) {
        o.shape.push_back(d.get<std::int64_t>());
        total *= std::size_t(std::max<std::int64_t>(0, o.shape.back()));
    }
    const Json& ch = j["channels"];
    std::size_t per = ch.empty() ? 0 : total / ch.size();
    for (std::size_t k = 0; k < total; k++) o.values.push_back(per ? ch[std::min(k / per, ch.size() - 1)].get<float>() : 0.f);
    return std::optional<SegOutput>{std::move(o)};
}

// One segmenter run over R with the fallback to the CPU alone the first failure takes.
struct Segmenter {
    Run& run;
    const cv::Mat& image;
    Device device;

    Result<std::optional<SegOutput>> once(const cv::Rect& P, bool whole) {
        return provide<std::optional<SegOutput>>("skinseg", scripted_output, [&]() -> Result<std::optional<SegOutput>> {
            HV_TRY(auto o, synthesise(run, device, image, P, whole));
            return std::optional<SegOutput>{std::move(o)};
        });
    }

    std::optional<SegOutput> operator()(const cv::Rect& P, bool whole) {
        auto found = run_with_cpu_retry<std::optional<SegOutput>>(device, "the skin model", [&] { return once(P, whole); });
        return found ? std::move(*found) : std::nullopt;
    }
};

// The segmenter's folder names the models it is made of; each must be there beside it.
hvcore::Status load_segmenter(const fs::path& folder) {
    auto text = hvcore::fsx::read_text(folder / "models.json");
    if (!text) return Error("cannot load the skin model: " + (folder / "models.json").string() + " cannot be read");
    auto doc = hvcore::parse_json(*text);
    if (!doc || !doc->is_object()) return Error("cannot load the skin model: " + (folder / "models.json").string() + " is not a JSON object");
    for (const auto& [role, name] : doc->items()) {
        if (!name.is_string()) return Error("cannot load the skin model: its " + role + " model is not named");
        fs::path model = folder.parent_path() / name.get<std::string>() / "model.json";
        std::error_code ec;
        if (!fs::exists(model, ec)) return Error("cannot load the skin model: " + model.string() + " is missing");
    }
    return {};
}

}  // namespace

std::optional<std::vector<float>> seg_tile(const SegOutput& out, SkinKind kind) {
    const auto& d = out.shape;
    if (d.size() != 4 || d[1] < 4 || d[2] != d[3] || d[2] < 2) return std::nullopt;
    const std::int64_t n = d[2], s1 = n * n;
    if (out.values.size() < std::size_t(d[0] * d[1] * s1) || d[0] < 1) return std::nullopt;
    std::vector<float> tile(std::size_t(n * n));
    const float* v = out.values.data();
    for (std::int64_t i = 0; i < n * n; i++) {
        float bg = v[i], hair = v[s1 + i], body = v[2 * s1 + i], face = v[3 * s1 + i];
        tile[i] = kind == SkinKind::skin ? body + face : kind == SkinKind::hair ? unit(hair) * (1 - unit(body + face)) : 1 - unit(bg);
    }
    return tile;
}

SkinCanvas skin_canvas(int W, int H, bool notbg) {
    SkinCanvas c;
    c.s = std::min(kLongestCanvas / std::max(W, H), 1.0);
    c.w = std::max(1, int(W * c.s)), c.h = std::max(1, int(H * c.s));
    c.notbg = notbg;
    c.c.assign(std::size_t(c.w) * c.h, 0.f);
    return c;
}

void paste(SkinCanvas& canvas, const std::vector<float>& T, const cv::Rect2d& R, bool feather) {
    const int n = int(std::sqrt(double(T.size())));
    // A tile of one cell has no neighbour to interpolate towards.
    if (n < 2 || !(R.width > 0 && R.height > 0)) return;
    const double s = canvas.s;
    int x0 = std::max(0, int(R.x * s)), x1 = std::min(canvas.w - 1, int((R.x + R.width) * s));
    int y0 = std::max(0, int(R.y * s)), y1 = std::min(canvas.h - 1, int((R.y + R.height) * s));
    if (x1 <= x0 || y1 <= y0) return;
    auto at = [&](int r, int k) { return T[std::size_t(r) * n + k]; };
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) {
            double X = (x + 0.5) / s, Y = (y + 0.5) / s;
            double u = (X - R.x) / R.width * n - 0.5, v = (Y - R.y) / R.height * n - 0.5;
            int ix = std::clamp(int(std::floor(u)), 0, n - 2), iy = std::clamp(int(std::floor(v)), 0, n - 2);
            double fx = std::clamp(u - ix, 0.0, 1.0), fy = std::clamp(v - iy, 0.0, 1.0);
            double val = (1 - fy) * ((1 - fx) * at(iy, ix) + fx * at(iy, ix + 1)) + fy * ((1 - fx) * at(iy + 1, ix) + fx * at(iy + 1, ix + 1));
            val = std::isnan(val) ? 0 : std::clamp(val, 0.0, 1.0);
            double a = feather ? std::clamp(std::min({u, n - u, v, n - v}) / (kFeather * n), 0.0, 1.0) : 1;
            float& c = canvas.c[std::size_t(y) * canvas.w + x];
            c = canvas.notbg ? std::max(double(c), a * val) : (1 - a) * c + a * val;
        }
}

cv::Mat canvas_bytes(const SkinCanvas& canvas) {
    cv::Mat out(canvas.h, canvas.w, CV_8U);
    for (int y = 0; y < canvas.h; y++)
        for (int x = 0; x < canvas.w; x++) {
            double v = std::round(double(canvas.c[std::size_t(y) * canvas.w + x]) * 255);
            out.at<std::uint8_t>(y, x) = std::uint8_t(std::isnan(v) ? 0 : std::clamp(v, 0.0, 255.0));
        }
    return out;
}

std::optional<cv::Rect2d> face_square(const NormRect& f, int W, int H) {
    double cx = (f.x + f.w / 2) * W, cy = (1 - (f.y + f.h / 2)) * H;
    double side = kFaceSquare * std::max(f.w * W, f.h * H);
    cv::Rect2d cut = cv::Rect2d(cx - side / 2, cy - side / 2, side, side) & cv::Rect2d(0, 0, W, H);
    if (cut.width < kSmallestSquare || cut.height < kSmallestSquare) return std::nullopt;
    double q = std::min(cut.width, cut.height);
    double x = std::min(std::max(cut.x, cx - q / 2), cut.x + cut.width - q);
    double y = std::min(std::max(cut.y, cy - q / 2), cut.y + cut.height - q);
    return cv::Rect2d(x, y, q, q);
}

std::optional<fs::path> find_model(const char* env, const fs::path& exe_dir, const std::string& folder) {
    std::vector<fs::path> candidates;
    if (env && *env) candidates.emplace_back(env);
    for (const char* in : {"../Resources/models", "models", "../resources/models"}) candidates.push_back(exe_dir / in / folder);
    for (const auto& c : candidates) {
        std::error_code ec;
        if (fs::exists(c, ec)) return c;
    }
    return std::nullopt;
}

hvcore::Status skin_mask(Run& run, const cv::Mat& image, const std::string& out, SkinKind kind) {
    auto folder = find_model(std::getenv("HALVANE_SKINSEG"), run.exe_dir, "skinseg");
    if (!folder) return Error("skin model not found");
    HV_TRY_VOID(load_segmenter(*folder));
    const int W = image.cols, H = image.rows;
    SkinCanvas canvas = skin_canvas(W, H, kind == SkinKind::notbg);
    Segmenter segment{run, image, units_device()};
    auto add = [&](const cv::Rect& P, bool feather) {
        if (auto o = segment(P, !feather))
            if (auto tile = seg_tile(*o, kind)) paste(canvas, *tile, cv::Rect2d(P), feather);
    };
    add(cv::Rect(0, 0, W, H), false);
    if (auto faces = face_rectangles(run, Device::usual, image))
        for (const auto& f : *faces)
            if (auto sq = face_square(f.box, W, H)) {
                // The model sees whole pixels; the tile is pasted for the pixels it saw.
                cv::Rect P = cv::Rect(int(std::lround(sq->x)), int(std::lround(sq->y)), int(std::lround(sq->width)), int(std::lround(sq->height))) &
                             cv::Rect(0, 0, W, H);
                if (P.width > 0 && P.height > 0) add(P, true);
            }
    return write_mask(canvas_bytes(canvas), canvas.w, canvas.h, out);
}

}  // namespace hvvision
