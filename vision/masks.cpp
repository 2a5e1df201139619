#include "vision/masks.hpp"

#include "vision/image.hpp"
#include "vision/report.hpp"
#include "vision/segment.hpp"
#include "vision/subject.hpp"

namespace hvvision {
namespace {

// The skin segmenter's kinds come with the face work.
hvcore::Status segmenter_mask(const std::string& kind) {
    return hvcore::Error("vision: mask " + kind + " is not available in this build", hvcore::ErrorKind::unavailable);
}

}  // namespace

hvcore::Status make_mask(Run& run, const cv::Mat& image, const std::string& out, const std::string& kind) {
    auto write = [&](const cv::Mat& m) { return write_mask(m, image.cols, image.rows, out); };
    if (kind == "people") {
        if (auto m = person_mask(run, false, Level::accurate, image)) return write(*m);
        if (auto m = person_mask(run, true, Level::accurate, image)) {
            note("people mask: Vision's person mask made on the CPU alone");
            return write(*m);
        }
        if (auto m = person_mask(run, true, Level::balanced, image)) {
            note("people mask: Vision's person mask made on the CPU alone (balanced)");
            return write(*m);
        }
        note("people mask: no person mask from Vision on this machine; the segmenter's not-background is used");
        return segmenter_mask("notbg");
    }
    if (kind == "skin" || kind == "hair" || kind == "notbg") return segmenter_mask(kind);
    if (kind == "person") {
        if (auto m = person_mask(run, false, Level::accurate, image)) return write(*m);
        if (auto m = person_mask(run, true, Level::accurate, image)) {
            note("the person mask was empty on the usual device; made on the CPU alone");
            return write(*m);
        }
        return hvcore::Error("no person found");
    }
    // Every other word lifts the subject.
    auto m = subject_mask(run, image);
    if (!m) return hvcore::Error("no subject found");
    return write(*m);
}

}  // namespace hvvision
