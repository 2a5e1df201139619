// The face mesh: facemesh-attention run on a square, turned crop of the photo, its 478 points
// (468 of the mesh, then the two irises) in image pixels, and the index groups that name the
// mesh's regions for the landmark and mesh verbs alike.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include <opencv2/core.hpp>

#include "core/base/error.hpp"
#include "vision/providers.hpp"

namespace hvvision {

// Mesh index groups. The A groups lie on the side of point 263 (the subject's left), the B
// groups on the side of point 33.
namespace mesh_group {
extern const std::vector<int> face_oval, jaw, outer_lips, inner_lips, eye_a, eye_b, brow_a, brow_b, nose_region, nose_line;
}
inline constexpr int kPupilB = 468, kPupilA = 473;
inline constexpr int kMeshPoints = 478;

// A square of the image: centre and side in pixels, the angle its x axis is turned by
// (radians; positive turns it towards +y, clockwise on the screen).
struct Crop {
    double cx = 0, cy = 0, side = 0, angle = 0;
};

struct MeshResult {
    std::vector<cv::Point2d> points;  // 478 image pixels, origin top-left
    std::vector<double> depth;        // per point, image pixels
    double presence = 0;              // the face-flag logit: below 0 no face
};

// `crop` of `bgr` sampled bilinearly at `size` x `size` (pixels outside the photo black), RGB.
cv::Mat sample_crop(const cv::Mat& bgr, const Crop& crop, int size);

// One model run on `crop`; nothing when the outputs are not a mesh. A presence that is not a
// number reads as "no face" (-infinity).
// Scripted as "facemesh": {"presence": p, "points": [[u, v, z], ...]} with 478 points in
// fractions of the crop (u right, v down, z in crop sides), or null for nothing.
hvcore::Result<std::optional<MeshResult>> run_mesh(Run& run, Device device, const cv::Mat& bgr, const Crop& crop);

// The crop the mesh itself suggests: turned by the eye line (points 33, 263), 1.5 x the
// extent of the points in that frame.
Crop crop_of(const std::vector<cv::Point2d>& points);

// The convex outline (monotone chain), clockwise on the screen, without collinear points.
std::vector<cv::Point2d> hull(std::vector<cv::Point2d> points);

// The mean point; (0, 0) for none.
cv::Point2d mean_point(std::span<const cv::Point2d> points);

}  // namespace hvvision
