// The multi-pass face landmarks: the photo looked at whole, padded with a grey margin, in four
// enlarged overlapping tiles, and in tight crops around each face (enlarged, plain and
// mirrored), each pass's faces brought back to the whole photo's coordinates; how passes are
// matched, averaged and compared; the verbs landmarks2 and landeval built from them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/base/error.hpp"
#include "vision/landmarks.hpp"
#include "vision/run.hpp"

namespace hvvision {

// A face as a pass reports it: the box in fractions of the whole photo, origin top-left, and
// the regions in the same coordinates.
struct FaceResult {
    cv::Rect2d box;
    Parts parts;
};

// What the passes of one verb run share: the photo, and the boxes of faces found only by
// seeding while `record_seeded` holds (compared by exact equality, stored as computed).
struct PassContext {
    Run& run;
    const cv::Mat& image;
    bool record_seeded = true;
    std::vector<cv::Rect2d> seeded_boxes;

    double W() const { return image.cols; }
    double H() const { return image.rows; }
    bool seeded(const cv::Rect2d& box) const;
};

// The landmark pass with seeding on `rect` of the photo (top-left fractions), enlarged to at
// least `min_face` pixels wide (at most 4x, never smaller; 0: as it is), mirrored when `flip`.
// A failed pass gives no faces.
std::vector<FaceResult> faces_pass(PassContext& ctx, const cv::Rect2d& rect, bool flip, double min_face);

// The plain landmark request on the photo (at most 1600 px on its longer side) drawn inside a
// mid-grey margin of `pad` of its size on every side.
std::vector<FaceResult> padded_pass(PassContext& ctx, double pad);

// The size of the padded canvas and of the photo drawn in it, in pixels.
struct PaddedGeometry {
    double sw = 0, sh = 0;
    int cw = 0, ch = 0;
};
PaddedGeometry padded_geometry(double W, double H, double pad);

// `box` found again on a crop 2.2 x its size around it (cut by the photo), enlarged towards
// `target` pixels wide (1x to 4x), mirrored when `flip`: the face of that pass nearest to it.
std::optional<FaceResult> refine(PassContext& ctx, const cv::Rect2d& box, bool flip, double target);

// The face of `list` whose box centre lies strictly within half of `box`'s width and height
// of its centre, the nearest one (the first on a tie).
std::optional<FaceResult> nearest(const cv::Rect2d& box, const std::vector<FaceResult>& list);

// `a` with each point moved half way to the nearest point (in pixels of W x H) of the same
// region of `b`; regions b lacks stay, regions only b has are not added.
Parts avg_parts(const Parts& a, const Parts& b, double W, double H);

// The mean pixel distance from a's points to the nearest point of the same region of `b`, in
// a's distances between its eye centres; nothing without both eyes in `a`, without a shared
// point, or when a's eye centres coincide.
std::optional<double> chamfer(const Parts& a, const Parts& b, double W, double H);

hvcore::Result<std::string> landmarks2_verb(Run& run, const std::string& path);
hvcore::Result<std::string> landeval_verb(Run& run, const std::string& path);

}  // namespace hvvision
