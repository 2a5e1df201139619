/*
 * Finds the people in a photo and reports their joints and hands as JSON, along with a person mask
 * written to a file. body_verb searches the whole photo first and settles which device to use,
 * then adds people found in tiles, refines each person in a crop of their own, and looks for hands
 * last. Body carries what these stages share: the people so far, the device choices and the
 * failures already noted. Its model calls run through guarded with a time limit. Poses are kept in
 * fractions of the whole photo with y pointing down, so results from tiles and crops are mapped
 * back before they are compared. bodypose_verb is the short route, with a single search and no
 * fallback.
 */
#include "vision/body.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include <opencv2/imgproc.hpp>

#include "vision/guard.hpp"
#include "vision/hands.hpp"
#include "vision/image.hpp"
#include "vision/ml_runner.hpp"
#include "vision/report.hpp"
#include "vision/segment.hpp"

namespace hvvision {
using hvcore::Json;

// Flips y, which counts upward in the detected joints: 0.9 there becomes 0.1 here. Joints at or
// below min_confidence are left out, so a pose may lack any name and readers must look names up.
Pose pose_of(const Person& p, double min_confidence) {
    Pose pose;
    auto put = [&](const char* name, double x, double y_up, double c) {
        if (c > min_confidence) pose[name] = {x, 1 - y_up, c};
    };
    for (std::size_t k = 0; k < kVisionJoints.size(); k++) put(kVisionJoints[k], p.joints[k].x, p.joints[k].y, p.joints[k].confidence);
    // A midpoint takes the weaker confidence of its two ends: 0.9 and 0.05 give 0.05, which a
    // limit of 0.1 then drops.
    auto mid = [&](const char* name, int a, int b) {
        const NormPoint &l = p.joints[a], &r = p.joints[b];
        if (l.confidence <= 0 || r.confidence <= 0) return;
        put(name, (l.x + r.x) / 2, (l.y + r.y) / 2, std::min(l.confidence, r.confidence));
    };
    mid("neck_1_joint", 5, 6);
    mid("root", 11, 12);
    return pose;
}

Json pose_json(const Pose& pose) {
    Json j = Json::object();
    for (const auto& [name, v] : pose) j[name] = Json::array({v[0], v[1], v[2]});
    return j;
}

// Needed for mirrored pictures, where a left joint is detected as a right one. Names without a
// side, such as root, come back unchanged.
std::string swap_side(const std::string& name) {
    if (name.rfind("left_", 0) == 0) return "right_" + name.substr(5);
    if (name.rfind("right_", 0) == 0) return "left_" + name.substr(6);
    return name;
}

// An empty pose leaves the box inside out, with huge values of the wrong sign. person_crop
// therefore returns early on one, and duplicate_of skips known poses that are empty.
Extent extent(const Pose& p) {
    Extent e{1e18, -1e18, 1e18, -1e18};
    for (const auto& [name, v] : p) {
        e.x0 = std::min(e.x0, v[0]), e.x1 = std::max(e.x1, v[0]);
        e.y0 = std::min(e.y0, v[1]), e.y1 = std::max(e.y1, v[1]);
    }
    return e;
}

Centre centre(const Pose& p) {
    Extent e = extent(p);
    return {(e.x0 + e.x1) / 2, (e.y0 + e.y1) / 2, std::max(e.x1 - e.x0, e.y1 - e.y0)};
}

// Mean distance over the joints both poses have. With none in common it returns 1e9, so that such
// a pair never passes for a match.
double pose_dist(const Pose& a, const Pose& b) {
    double sum = 0;
    int n = 0;
    for (const auto& [name, v] : a) {
        auto it = b.find(name);
        if (it == b.end()) continue;
        sum += std::hypot(v[0] - it->second[0], v[1] - it->second[1]);
        n++;
    }
    return n ? sum / n : 1e9;
}

// Gives nothing only for an empty list; otherwise some index comes back however far away it is,
// which is why refine checks the distance as well. On a tie the earlier pose wins.
std::optional<std::size_t> nearest(const std::vector<Pose>& poses, const Pose& to) {
    std::optional<std::size_t> best;
    double best_d = 0;
    for (std::size_t k = 0; k < poses.size(); k++) {
        double d = pose_dist(poses[k], to);
        if (!best || d < best_d) best = k, best_d = d;
    }
    return best;
}

// The tile is left, top, width and height in photo fractions. Only sides that lie inside the photo
// count, since a person there may be cut off by the tile. For a tile from 0 to 0.6, a joint at x =
// 0.595 counts, while one at 0.005 does not.
bool touches_inner_edge(const Pose& p, const std::array<double, 4>& t) {
    double left = t[0], top = t[1], right = t[0] + t[2], bottom = t[1] + t[3];
    for (const auto& [name, v] : p) {
        if (left > 0 && v[0] < left + 0.01) return true;
        if (right < 1 && v[0] > right - 0.01) return true;
        if (top > 0 && v[1] < top + 0.01) return true;
        if (bottom < 1 && v[1] > bottom - 0.01) return true;
    }
    return false;
}

bool duplicate_of(const Pose& candidate, const std::vector<Pose>& people) {
    Centre c = centre(candidate);
    // The tolerance follows the person's size, 0.06 for a size of 0.4, with a fixed small value
    // for poses of almost no extent.
    double tolerance = c.size <= 0.02 ? 0.003 : 0.15 * c.size;
    for (const Pose& known : people) {
        int shared = 0, close = 0;
        for (const auto& [name, v] : candidate) {
            auto it = known.find(name);
            if (it == known.end()) continue;
            shared++;
            if (std::hypot(v[0] - it->second[0], v[1] - it->second[1]) < tolerance) close++;
        }
        // At least three joints must be shared and half of them close: 3 of 5 is enough, 2 of 5 is
        // not.
        if (shared > 2 && 2 * close >= shared) return true;
        if (known.empty()) continue;
        Centre k = centre(known);
        // Catches the same person when the joints disagree or few are shared. With sizes 0.4 and
        // 0.3, centres closer than 0.14 count as one person.
        if (std::hypot(c.cx - k.cx, c.cy - k.cy) < 0.35 * std::max(c.size, k.size)) return true;
    }
    return false;
}

// Rounds outward so the whole box is covered: at W = 1000, x = 0.1234 and w = 0.1 give columns 123
// to 224, a width of 101. The result can stick out of the photo, so callers intersect it with the
// photo's rectangle.
cv::Rect pixel_rect(double x, double y, double w, double h, int W, int H) {
    int x0 = int(std::floor(x * W)), y0 = int(std::floor(y * H));
    int x1 = int(std::ceil((x + w) * W)), y1 = int(std::ceil((y + h) * H));
    return {x0, y0, x1 - x0, y1 - y0};
}

std::optional<PersonCrop> person_crop(const Pose& p, int W, int H) {
    if (p.empty()) return std::nullopt;
    // Bound by position, so this relies on Extent keeping the order x0, x1, y0, y1.
    auto [x0, x1, y0, y1] = extent(p);
    // Measured in fractions of the photo's width, so heights are converted. In a 2000 x 1000
    // photo, a pose 0.1 wide and 0.4 high has side 0.2; m is then 0.08 and mv 0.16, both 160
    // pixels, and the top margin is 224 pixels.
    double side = std::max(x1 - x0, (y1 - y0) * H / W);
    double m = 0.4 * side, mv = m * W / H;
    double cx0 = std::max(x0 - m, 0.0), cx1 = std::min(x1 + m, 1.0);
    double cy0 = std::max(y0 - 1.4 * mv, 0.0), cy1 = std::min(y1 + mv, 1.0);
    cv::Rect r = pixel_rect(cx0, cy0, cx1 - cx0, cy1 - cy0, W, H) & cv::Rect(0, 0, W, H);
    if (r.width <= 32 || r.height <= 32) return std::nullopt;
    return PersonCrop{r, side};
}

// Asks for more than 50 pixels at half strength or above, so a few stray pixels do not pass for a
// person.
bool covered(const std::optional<cv::Mat>& mask) {
    if (!mask || mask->empty()) return false;
    return cv::countNonZero(*mask >= 128) > 50;
}

void paste_feathered(cv::Mat& photo_mask, const cv::Mat& s, const cv::Rect& crop) {
    const int cw = crop.width, ch = crop.height, w2 = s.cols, h2 = s.rows;
    for (int r = 0; r < ch; r++) {
        int py = crop.y + r;
        if (py < 0 || py >= photo_mask.rows) continue;
        // Samples at pixel centres, since the mask may be larger than the crop: with 1024 mask
        // rows for 512 crop rows, row 10 reads mask row 21.
        int sr = std::min(int((r + 0.5) * h2 / ch), h2 - 1);
        for (int c = 0; c < cw; c++) {
            int px = crop.x + c;
            if (px < 0 || px >= photo_mask.cols) continue;
            int sc = std::min(int((c + 0.5) * w2 / cw), w2 - 1);
            int d = std::min({r, ch - 1 - r, c, cw - 1 - c});
            // The new mask fades in over 24 pixels from the crop's border, which hides the seam.
            // At 6 pixels in it weighs 0.25, so an old 200 and a new 0 give 150; from 24 pixels on
            // it replaces the old value, even with zero.
            double a = std::min(d / 24.0, 1.0);
            std::uint8_t& old = photo_mask.at<std::uint8_t>(py, px);
            old = std::uint8_t(old * (1 - a) + s.at<std::uint8_t>(sr, sc) * a);
        }
    }
}

Answer bodypose_verb(Run& run, const std::string& path) {
    HV_TRY(cv::Mat image, load_image(path));
    auto people = find_people(run, Device::usual, image);
    if (!people) return hvcore::Error("vision: " + people.error().text());
    Json doc = Json::array();
    // Unlike Body::pose, this keeps people with few joints and adds the detector's score.
    for (const Person& p : *people) doc.push_back({{"joints", pose_json(pose_of(p, 0.1))}, {"conf", p.score}});
    return document(doc, "bodypose");
}

namespace {

// Stage limits in seconds, before the first-run factor.
constexpr double kPoseLimit = 10, kCpuPoseLimit = 20, kMaskLimit = 12, kCpuMaskLimit = 25, kHandLimit = 8;

// What a guarded stage hands back: its value, and the failure it met. The failure's note is
// written by the main thread, so an abandoned worker never touches the run's reported set.
template <class T>
struct Staged {
    T value{};
    std::optional<std::string> failure;
};

struct Body {
    Run& run;
    bool sim = false;     // HALVANE_SIM_EMPTY_VISION "1" or "2"
    bool sim_all = false;  // "2": every segmentation empty
    // Once set, the tile and crop searches run on the CPU too.
    bool use_cpu = false;
    std::set<std::string> reported;
    std::vector<Pose> people;
    Device mask_device = Device::usual;
    Level mask_level = Level::accurate;

    void said(const std::string& label, const std::optional<std::string>& failure) {
        // The failure is tested first, so a success does not use up the label; after that each
        // label is noted once per run.
        if (!failure || !reported.insert(label).second) return;
        note(label + " failed: " + *failure);
    }

    // The sidecar must be started from the main thread before a worker uses it; with the
    // scripted providers of a test nothing is started.
    void prepare(Device device) {
        const char* fake = std::getenv("HALVANE_ML_FAKE");
        if (fake && *fake) return;
        (void)run.ml->prepare(flavour_of(device));
    }

    std::vector<Pose> pose(const cv::Mat& image, bool cpu, double limit) {
        if (sim && !cpu) return {};
        Device device = cpu ? Device::cpu : Device::usual;
        prepare(device);
        // The worker gets a pointer to the run and its own cv::Mat header, which keeps the pixels
        // alive, but nothing of this Body. The run must outlive the worker, and the shared pixels
        // must not be changed while it may still read them.
        Run* r = &run;
        auto got = guarded<Staged<std::vector<Pose>>>(run, limit, [r, image, device] {
            Staged<std::vector<Pose>> out;
            auto people = find_people(*r, device, image);
            if (!people) {
                out.failure = people.error().text();
                return out;
            }
            for (const Person& p : *people) {
                Pose pose = pose_of(p, 0.1);
                // Detections with fewer than four usable joints are dropped.
                if (pose.size() >= 4) out.value.push_back(std::move(pose));
            }
            return out;
        });
        if (!got) return {};
        said(cpu ? "body pose on the CPU" : "body pose", got->failure);
        return std::move(got->value);
    }

    std::vector<Pose> pose(const cv::Mat& image) { return pose(image, use_cpu, kPoseLimit); }

    // The hands of one picture covering `area` of the photo, into `lists`. A failed search
    // finds nothing, without a note.
    void hands(const cv::Mat& image, const std::array<double, 4>& area, HandLists& lists) {
        // Hands stay on the usual device even when use_cpu is set.
        prepare(Device::usual);
        Run* r = &run;
        auto got = guarded<std::vector<Hand>>(run, kHandLimit, [r, image] {
            auto seen = find_hands(*r, Device::usual, image);
            return seen ? hands_of(*seen) : std::vector<Hand>{};
        });
        if (got) add_hands(lists, *got, area);
    }

    // A byte mask of the image's own size, or nothing.
    std::optional<cv::Mat> segment(const cv::Mat& image, Device device, Level level, double limit) {
        bool cpu = device == Device::cpu;
        // The simulated mask is all zero rather than absent, so callers go through the same
        // covered test as with a real empty mask. With "1" the CPU still answers, which exercises
        // the fallback.
        if ((sim && !cpu) || sim_all) return cv::Mat(image.size(), CV_8U, cv::Scalar(0));
        prepare(device);
        Run* r = &run;
        auto got = guarded<Staged<cv::Mat>>(run, limit, [r, image, device, level] {
            Staged<cv::Mat> out;
            auto m = person_segmentation(*r, device, level, image);
            if (!m) {
                out.failure = m.error().text();
                return out;
            }
            // Brought to the picture's own size, so that a whole-photo mask can serve directly as
            // photo_mask.
            cv::resize(*m, out.value, image.size(), 0, 0, cv::INTER_LINEAR);
            return out;
        });
        if (!got) return std::nullopt;
        said(cpu ? "person mask on the CPU" : "person mask", got->failure);
        if (got->failure) return std::nullopt;
        return std::move(got->value);
    }
};

cv::Mat scale_img(const cv::Mat& m, double f) {
    cv::Mat out;
    cv::resize(m, out, {int(m.cols * f), int(m.rows * f)}, 0, 0, cv::INTER_CUBIC);
    return out;
}

// The people seen in the four tiles that are not already known.
void tile_pass(Body& b, const cv::Mat& photo) {
    const int W = photo.cols, H = photo.rows;
    for (const auto& t : kTiles) {
        cv::Rect r = pixel_rect(t[0], t[1], t[2], t[3], W, H) & cv::Rect(0, 0, W, H);
        if (r.empty()) continue;
        cv::Mat cut = photo(r);
        // Aims at a long side of 1600 but at most doubles: 600 pixels become 1200, and 1200 become
        // 1600. Gains of 5 % or less are not worth a resize.
        double f = std::min(1600.0 / std::max(cut.cols, cut.rows), 2.0);
        cv::Mat image = f > 1.05 ? scale_img(cut, f) : cut;
        for (Pose p : b.pose(image)) {
            // Has to come before the tests below, which compare in photo fractions. In a tile
            // starting at 0.4 and 0.6 wide, x = 0.5 becomes 0.7.
            for (auto& [name, v] : p) v = {t[0] + t[2] * v[0], t[1] + t[3] * v[1], v[2]};
            if (touches_inner_edge(p, t) || duplicate_of(p, b.people) || p.size() < 6) continue;
            // Added at once, so a later tile that shows the same person finds them already known.
            b.people.push_back(std::move(p));
        }
    }
}

// The person looked at again in their crop, plain and mirrored, at 1x and 1.5x; the matching
// detections averaged by confidence. None when no variant matched.
std::optional<Pose> refine(Body& b, const cv::Mat& photo, const PersonCrop& crop, const Pose& person) {
    const double cx0 = double(crop.rect.x) / photo.cols, cy0 = double(crop.rect.y) / photo.rows;
    const double cw = double(crop.rect.width) / photo.cols, ch = double(crop.rect.height) / photo.rows;
    struct Sum {
        double cx = 0, cy = 0, top = 0, weight = 0;
    };
    std::map<std::string, Sum> sums;
    for (auto [mirrored, factor] : {std::pair{false, 1.0}, std::pair{true, 1.0}, std::pair{false, 1.5}, std::pair{true, 1.5}}) {
        cv::Mat image = photo(crop.rect);
        if (factor != 1.0) image = scale_img(image, factor);
        // Into a new picture: flipping the crop in place would mirror the photo itself.
        if (mirrored) {
            cv::Mat flipped;
            cv::flip(image, flipped, 1);
            image = flipped;
        }
        std::vector<Pose> mapped;
        for (const Pose& p : b.pose(image)) {
            Pose m;
            for (const auto& [name, v] : p) {
                double x = mirrored ? 1 - v[0] : v[0];
                // Undoes the mirroring, then maps the crop to the photo: in a crop starting at 0.2
                // and 0.5 wide, a mirrored 0.3 turns into 0.7 and then 0.55.
                m[mirrored ? swap_side(name) : name] = {cx0 + cw * x, cy0 + ch * v[1], v[2]};
            }
            mapped.push_back(std::move(m));
        }
        auto k = nearest(mapped, person);
        // The crop may show other people too, so a variant counts only if its nearest pose lies
        // close to the person: for a side of 0.2, a mean joint distance under 0.06.
        if (!k || pose_dist(mapped[*k], person) >= 0.3 * crop.side) continue;
        for (const auto& [name, v] : mapped[*k]) {
            Sum& s = sums[name];
            // Weighted by confidence: x = 0.50 at 0.9 and 0.54 at 0.3 average to 0.51. The
            // reported confidence is the highest one seen, not the mean.
            s.cx += v[2] * v[0], s.cy += v[2] * v[1], s.weight += v[2];
            s.top = std::max(s.top, v[2]);
        }
    }
    // The result replaces the old pose as a whole, so a joint that no matching variant saw is gone
    // afterwards.
    if (sums.empty()) return std::nullopt;
    Pose out;
    for (const auto& [name, s] : sums)
        if (s.weight > 0) out[name] = {s.cx / s.weight, s.cy / s.weight, s.top};
    return out;
}

}  // namespace

Answer body_verb(Run& run, const std::string& path, const std::string& mask_path) {
    HV_TRY(cv::Mat photo, load_image(path));
    const int W = photo.cols, H = photo.rows;
    Body b{run};
    const char* sim = std::getenv("HALVANE_SIM_EMPTY_VISION");
    std::string sim_raw = sim ? sim : "";
    b.sim = sim_raw == "1" || sim_raw == "2";
    b.sim_all = sim_raw == "2";

    b.people = b.pose(photo);
    // An empty result is retried on the CPU unless vision has stalled. Only a retry that finds
    // somebody switches the later searches over.
    if (b.people.empty() && !run.vision_stalled) {
        auto found = b.pose(photo, true, kCpuPoseLimit);
        if (!found.empty()) {
            b.people = std::move(found);
            b.use_cpu = true;
            note("body pose found nobody on the usual device and " + std::to_string(b.people.size()) + " on the CPU alone; the CPU is used");
        }
    }

    std::optional<cv::Mat> mask = b.segment(photo, Device::usual, Level::accurate, kMaskLimit);
    if (!covered(mask) && !run.vision_stalled) {
        for (auto [label, level] : {std::pair{"accurate", Level::accurate}, std::pair{"balanced", Level::balanced}}) {
            if (run.vision_stalled) break;
            auto m2 = b.segment(photo, Device::cpu, level, kCpuMaskLimit);
            if (!covered(m2)) continue;
            // Keeps the device and level that worked, for the crop masks later. If neither level
            // covers anything, the usual device's result stays.
            mask = std::move(m2);
            b.mask_device = Device::cpu;
            b.mask_level = level;
            note(std::string("the person mask was empty on the usual device; made on the CPU alone (") + label + ")");
            break;
        }
    }
    bool no_mask = false;
    // An empty mask is reported as missing only when people were found; without people it is a
    // plausible answer.
    if (!covered(mask) && !b.people.empty()) {
        note("no person mask on this machine (" + std::to_string(b.people.size()) + " people found by their joints)");
        no_mask = true;
    }
    cv::Mat photo_mask = mask ? *mask : cv::Mat(H, W, CV_8U, cv::Scalar(0));
    // A stall up to this point fails the whole call. Later ones still give a document, with its
    // stalled field set.
    if (run.vision_stalled) return hvcore::Error("vision: stalled on the whole photo");

    tile_pass(b, photo);
    for (std::size_t k = 0; k < b.people.size(); k++) {
        auto crop = person_crop(b.people[k], W, H);
        if (!crop) continue;
        // The crop comes from the pose before refinement, and its rectangle is used again for the
        // mask below. Without a matching variant the old pose stays.
        if (auto refined = refine(b, photo, *crop, b.people[k])) b.people[k] = std::move(*refined);
        cv::Mat image = photo(crop->rect);
        double f = std::max(1024.0 / std::max(image.cols, image.rows), 1.0);
        if (f > 1.05) image = scale_img(image, f);
        // The mask has the enlarged picture's size and paste_feathered samples it back down. When
        // segment returns nothing, the whole-photo mask stays as it is here.
        if (auto s = b.segment(image, b.mask_device, b.mask_level, kMaskLimit)) paste_feathered(photo_mask, *s, crop->rect);
    }
    // Written before the hand search, so the mask file does not depend on how that goes.
    HV_TRY_VOID(write_mask(photo_mask, W, H, mask_path));

    HandLists lists;
    b.hands(photo, {0, 0, 1, 1}, lists);
    for (const Pose& p : b.people) {
        auto r = hand_crop(p, W, H);
        if (!r) continue;
        // The area is taken from the pixel rectangle actually cut, so rounding in the crop does
        // not shift the hands.
        b.hands(photo(*r), {double(r->x) / W, double(r->y) / H, double(r->width) / W, double(r->height) / H}, lists);
    }

    Json doc = Json::array();
    for (const Pose& p : b.people) doc.push_back({{"joints", pose_json(p)}});
    // The last element is not a person but the summary of the run, so readers must treat it apart
    // from the entries before it.
    doc.push_back({{"hands", hands_json(lists)}, {"handJoints", hand_joints_json(lists)}, {"stalled", run.vision_stalled}, {"noMask", no_mask}});
    return document(doc, "body");
}

}  // namespace hvvision
