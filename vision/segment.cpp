#include "vision/segment.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

#include "vision/detect.hpp"
#include "vision/ml_runner.hpp"
#include "vision/report.hpp"
#include "vision/tensors.hpp"

namespace hvvision {
using hvcore::Error;
using hvcore::Json;
using hvcore::Result;
using hvcore::Status;

namespace {

constexpr int kSelfieSize = 256;
constexpr int kBalancedSide = 512;
constexpr int kAccurateSide = 2048;
// A person's crop: the box grown by this share of its larger side on every side, made square.
constexpr double kCropMargin = 0.15;
// What counts as near a person: the box grown by this share of its larger side.
constexpr double kNearMargin = 0.25;
// The whole photo's probability that counts outside every person's crop.
constexpr double kSurePerson = 0.6;

// The picture scaled so its long side is at most `side`, never enlarged.
cv::Size working_size(const cv::Mat& m, int side) {
    double s = std::min(1.0, double(side) / std::max(m.cols, m.rows));
    return {std::max(1, int(std::lround(m.cols * s))), std::max(1, int(std::lround(m.rows * s)))};
}

// The probability map brought to the guide's size and its edges pulled onto the guide's.
cv::Mat refine(const cv::Mat& prob, const cv::Mat& bgr_guide) {
    cv::Mat up;
    cv::resize(prob, up, bgr_guide.size(), 0, 0, cv::INTER_LINEAR);
    cv::Mat guide;
    bgr_guide.convertTo(guide, CV_32F, 1.0 / 255);
    int radius = std::max(2, std::max(guide.cols, guide.rows) / 128);
    cv::Mat out;
    cv::ximgproc::guidedFilter(guide, up, out, radius, 1e-3);
    return out;
}

cv::Mat to_bytes(const cv::Mat& prob) {
    cv::Mat out;
    prob.convertTo(out, CV_8U, 255.0);  // saturating: the filter may step past 0..1
    return out;
}

// A square crop around a person, in pixels of a w x h picture.
cv::Rect crop_of(const NormRect& box, int w, int h, double margin) {
    cv::Rect2d r = to_pixels(box, w, h);
    double side = std::max(r.width, r.height) * (1 + 2 * margin);
    double cx = r.x + r.width / 2, cy = r.y + r.height / 2;
    int s = std::max(8, int(std::lround(side)));
    return {int(std::lround(cx - s / 2.0)), int(std::lround(cy - s / 2.0)), s, s};
}

// The selfie model on one person's crop, stood upright for the model and turned back; the
// crop's probability at the canvas's scale, pasted into `canvas` by maximum and marked in
// `covered`.
Status add_person(Run& run, Device device, const cv::Mat& bgr, const Person& p, cv::Mat& canvas, cv::Mat& covered) {
    cv::Rect crop = crop_of(p.box, bgr.cols, bgr.rows, kCropMargin);
    int q = upright_turns(p);
    cv::Mat rgb = turned(region_rgb(bgr, crop, {kSelfieSize, kSelfieSize}), q);
    HV_TRY(cv::Mat prob, selfie(run, device, rgb));
    prob = turned(prob, -q);
    double s = double(canvas.cols) / bgr.cols;
    cv::Rect on(int(std::lround(crop.x * s)), int(std::lround(crop.y * s)), std::max(1, int(std::lround(crop.width * s))),
                std::max(1, int(std::lround(crop.height * s))));
    cv::Mat scaled;
    cv::resize(prob, scaled, on.size(), 0, 0, cv::INTER_LINEAR);
    cv::Rect inside = on & cv::Rect(0, 0, canvas.cols, canvas.rows);
    if (inside.empty()) return {};
    cv::Mat dst = canvas(inside);
    cv::max(dst, scaled(inside - on.tl()), dst);
    covered(inside).setTo(1.0f);
    return {};
}

}  // namespace

Result<cv::Mat> person_segmentation(Run& run, Device device, Level level, const cv::Mat& bgr) {
    // Both levels look for people first: the selfie model takes a hill or a coat on a chair
    // for a person, so only what lies near somebody MoveNet found is kept.
    HV_TRY(auto people, find_people(run, device, bgr));
    // The whole photo is looked at the way up its best-scored person stands: the model knows
    // upright people only, and the stored orientation may lie on its side.
    int q = 0;
    double best = -1;
    for (const Person& p : people)
        if (p.score > best) best = p.score, q = upright_turns(p);
    cv::Mat rgb = turned(region_rgb(bgr, cv::Rect(0, 0, bgr.cols, bgr.rows), {kSelfieSize, kSelfieSize}), q);
    HV_TRY(cv::Mat whole, selfie(run, device, rgb));
    whole = turned(whole, -q);
    cv::Mat guide;
    cv::resize(bgr, guide, working_size(bgr, level == Level::balanced ? kBalancedSide : kAccurateSide), 0, 0, cv::INTER_AREA);
    cv::Mat from_whole;
    cv::resize(whole, from_whole, guide.size(), 0, 0, cv::INTER_LINEAR);
    cv::Mat near(guide.size(), CV_32F, cv::Scalar(0));
    for (const Person& p : people) {
        cv::Rect zone = crop_of(p.box, near.cols, near.rows, kNearMargin) & cv::Rect(0, 0, near.cols, near.rows);
        near(zone).setTo(1.0f);
    }
    if (level == Level::balanced) return to_bytes(refine(from_whole.mul(near), guide));
    // Accurate: inside a person's crop the crop's own look decides; the whole photo's adds only
    // what lies near a person but outside every crop (a raised arm, a long coat).
    cv::Mat canvas(guide.size(), CV_32F, cv::Scalar(0)), covered(guide.size(), CV_32F, cv::Scalar(0));
    for (const Person& p : people) HV_TRY_VOID(add_person(run, device, bgr, p, canvas, covered));
    // Only the whole photo's sure person pixels count there: its soft edges around the crops
    // would draw the crops' outlines into the mask.
    cv::Mat sure;
    cv::threshold(from_whole, sure, kSurePerson, 1.0, cv::THRESH_TOZERO);
    cv::Mat outside = near.mul(1.0f - covered);
    canvas = cv::max(canvas, sure.mul(outside));
    return to_bytes(refine(canvas, guide));
}

Result<cv::Mat> selfie(Run& run, Device device, const cv::Mat& rgb) {
    auto from_script = [&](const Json& j) -> Result<cv::Mat> {
        if (!j.is_array()) return Error("the scripted selfie result is not a list");
        cv::Mat prob(kSelfieSize, kSelfieSize, CV_32F, cv::Scalar(0));
        for (const auto& r : j) {
            if (!r.is_array() || r.size() != 4) return Error("a scripted selfie rectangle is not [x, y, w, h]");
            NormRect n{r[0].get<double>(), r[1].get<double>(), r[2].get<double>(), r[3].get<double>()};
            cv::Rect2d px = to_pixels(n, kSelfieSize, kSelfieSize);
            cv::Rect box = cv::Rect(cv::Point(int(std::lround(px.x)), int(std::lround(px.y))),
                                    cv::Point(int(std::lround(px.x + px.width)), int(std::lround(px.y + px.height)))) &
                           cv::Rect(0, 0, kSelfieSize, kSelfieSize);
            prob(box).setTo(1.0f);
        }
        return prob;
    };
    return provide<cv::Mat>("selfie", from_script, [&]() -> Result<cv::Mat> {
        cv::Mat in = rgb;
        if (in.cols != kSelfieSize || in.rows != kSelfieSize) cv::resize(rgb, in, {kSelfieSize, kSelfieSize}, 0, 0, cv::INTER_AREA);
        HV_TRY(auto outs, runner_of(run).run(flavour_of(device), "selfie", {nhwc_unit(in)}));
        if (outs.empty()) return Error("selfie gave no output");
        cv::Mat prob = plane(outs[0], kSelfieSize, kSelfieSize);
        if (prob.empty()) return Error("selfie gave an output of an unexpected size");
        return prob;
    });
}

bool mask_empty(const cv::Mat& mask8) {
    int count = 0;
    for (int y = 0; y < mask8.rows; y += 4) {
        const auto* row = mask8.ptr<std::uint8_t>(y);
        for (int x = 0; x < mask8.cols; x += 4)
            if (row[x] >= 128 && ++count >= 4) return false;
    }
    return true;
}

std::optional<cv::Mat> person_mask(Run& run, bool cpu, Level level, const cv::Mat& bgr) {
    const char* sim = std::getenv("HALVANE_SIM_EMPTY_VISION");
    std::string s = sim ? sim : "";
    if (s == "2" || (s == "1" && !cpu)) return std::nullopt;
    Device device = cpu ? Device::cpu : Device::usual;
    auto mask = person_segmentation(run, device, level, bgr);
    if (!mask) {
        note(std::string(cpu ? "person mask on the CPU failed: " : "person mask failed: ") + mask.error().text());
        return std::nullopt;
    }
    if (mask_empty(*mask)) return std::nullopt;
    return std::move(*mask);
}

}  // namespace hvvision
