/*
 * Turns a kind word into a mask file by trying mask makers in order of preference and writing the
 * first result that comes back. The person kinds go from the usual device to the CPU, while skin,
 * hair and notbg go straight to the segmenter, which is given the output path and does its own
 * writing. Masks from the other makers go through one local writer.
 */
#include "vision/masks.hpp"

#include "vision/image.hpp"
#include "vision/report.hpp"
#include "vision/segment.hpp"
#include "vision/skin.hpp"
#include "vision/subject.hpp"

namespace hvvision {

hvcore::Status make_mask(Run& run, const cv::Mat& image, const std::string& out, const std::string& kind) {
    // The image's width and height go along with each mask, whichever maker it came from.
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
        // Unlike "person", this kind does not fail for want of a person mask: the segmenter has
        // the last word.
        note("people mask: no person mask from Vision on this machine; the segmenter's not-background is used");
        return skin_mask(run, image, out, SkinKind::notbg);
    }
    if (kind == "skin") return skin_mask(run, image, out, SkinKind::skin);
    if (kind == "hair") return skin_mask(run, image, out, SkinKind::hair);
    if (kind == "notbg") return skin_mask(run, image, out, SkinKind::notbg);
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
    // A misspelt kind also ends here, as no word is refused.
    if (!m) return hvcore::Error("no subject found");
    return write(*m);
}

}  // namespace hvvision
