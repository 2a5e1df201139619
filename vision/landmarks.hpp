// Face landmarks: the landmark request (BlazeFace boxes, then the face mesh on each), the
// seeding that gives faces only the rectangle request found their landmarks too, the ten
// regions the documents name, the eye opening and the capture quality.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/base/error.hpp"
#include "vision/faces.hpp"
#include "vision/mesh.hpp"

namespace hvvision {

// Region name -> points in image fractions, origin top-left.
using Parts = std::map<std::string, std::vector<cv::Point2d>>;

struct FaceObservation {
    std::string id;  // unique within the run
    NormRect box;    // normalised, origin bottom-left
    MeshResult mesh; // empty points: no landmarks
    Parts parts;
};

// The ten regions of a mesh (image pixels) in fractions of a W x H image: faceContour the
// jaw, eyes, brows and lips every other point of their groups, the nose outline, the pupils.
Parts regions_of(const MeshResult& mesh, int W, int H);

// The documents' "parts" object: the ten regions in their order, those the map holds.
hvcore::Json parts_json(const Parts& parts);

// Points in image fractions as pixels of a W x H image.
std::vector<cv::Point2d> in_pixels(const std::vector<cv::Point2d>& fractions, int W, int H);

// The nose outline: the nose region's points through `hull`, starting at its top-most point.
std::vector<cv::Point2d> nose_outline(const std::vector<cv::Point2d>& mesh_points);

// The first crop of a face: the box's centre, 1.5 x its longer side, turned by the line
// through BlazeFace's eye keypoints when it has them.
Crop first_crop(const FaceBox& f, int W, int H);

// The landmark request: each face of `boxes` (BlazeFace's own faces when none are given) with
// the mesh on its crop, kept when the presence reaches the gate (lower for seeded boxes).
hvcore::Result<std::vector<FaceObservation>> landmark_request(Run& run, Device device, const cv::Mat& bgr,
                                                              const std::vector<FaceBox>* seeds);

// Vision's faceLandmarks with seeding: the plain faces, then the faces only the rectangle
// request found, which also fill run.seeded_faces (emptied first).
hvcore::Result<std::vector<FaceObservation>> face_landmarks(Run& run, Device device, const cv::Mat& bgr);

// The rectangles the plain faces leave without a face: no face's centre nearer than half the
// larger of the two widths (normalised units).
std::vector<FaceBox> missed_rectangles(const std::vector<FaceObservation>& faces, const std::vector<FaceBox>& rects);

// An eye outline's opening: its extent across the principal axis over the extent along it;
// -1 for fewer than four points or no extent. Points in pixels.
double opening(const std::vector<cv::Point2d>& pixels);

// Capture quality 0..1 from the face's sharpness, exposure, size and pose; -1 without a mesh.
double capture_quality(const cv::Mat& bgr, const FaceObservation& face);

// The face mesh verb's 26 named groups of mesh points (image pixels), as fractions of W x H:
// `left_is_a` names the A side "left"; `reverse_jaw` runs faceContour the other way.
hvcore::Json mesh_parts(const std::vector<cv::Point2d>& points, bool left_is_a, bool reverse_jaw, int W, int H);
hvcore::Result<std::string> facemesh_verb(Run& run, const std::string& path);

hvcore::Result<std::string> landmarks_verb(Run& run, const std::string& path);
hvcore::Result<std::string> faceinfo_verb(Run& run, const std::string& path);

}  // namespace hvvision
