// HDR merge of a bracket: the frames scaled to the exposure of the middle one and averaged with
// a hat weight that ignores clipped and noisy samples, written as a merged-image container.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/decode/raster.hpp"

namespace hvcore::hdr {

struct Merged {
    std::string path;
    std::uint64_t frames = 0;
    std::optional<double> ev_span;
};
Result<Merged> merge(const std::vector<std::string>& paths, const std::optional<std::string>& out);

// The brightness of b relative to a from the green samples both frames hold well exposed
// (every 97th pixel); none in common gives 1.
double measured_ratio(const decode::Decoded& a, const decode::Decoded& b);

// The exposures of the frames relative to frame 0, measured. A frame that shares no well-exposed
// pixel with frame 0 is reached through the frames between them in brightness order, the ratios
// multiplied; with a link of that chain unmeasurable it is the error "frame N: exposure cannot
// be measured" (N counted from 1).
Result<std::vector<double>> measured_exposures(const std::vector<decode::Decoded>& frames);

}  // namespace hvcore::hdr
