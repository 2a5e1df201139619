// The one table that maps the networks' scores onto the confidences the verbs' gates were
// written for (Vision's: a body joint at 0.1 or less is noise, 0.25 is a usable joint).
#pragma once

namespace hvvision {

enum class Score {
    movenet_joint,   // a MoveNet keypoint's score
    movenet_person,  // a MoveNet person's score
};

// `raw` (0..1) as a confidence 0..1: piecewise linear between the table's points, monotonic.
double calibrated(Score kind, double raw);

}  // namespace hvvision
