// The one table that maps the networks' scores onto the confidences the verbs' gates were
// written for (Vision's: a body joint at 0.1 or less is noise, 0.25 is a usable joint).
#pragma once

namespace hvvision {

enum class Score {
    movenet_joint,   // a MoveNet keypoint's score
    movenet_person,  // a MoveNet person's score
    blazeface_face,  // BlazeFace's face probability (after its sigmoid)
    hog_face,        // dlib's HOG detection margin, 0 at its own threshold (not 0..1)
};

// `raw` (0..1; hog_face: the margin) as a confidence 0..1: piecewise linear between the table's points, monotonic.
double calibrated(Score kind, double raw);

// The face mesh's presence (the face-flag logit) a face must reach: 0 for the mesh on
// BlazeFace's own faces, lower on a box another detector gave, where the crop is rougher.
double mesh_presence_gate(bool seeded);

}  // namespace hvvision
