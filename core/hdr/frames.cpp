/*
 * Decodes the frames in parallel, then collects them serially, so errors and order do not depend
 * on which decode finishes first.
 */
#include "core/hdr/frames.hpp"

#include <optional>

#include <tbb/parallel_for.h>

#include "core/decode/driver.hpp"

namespace hvcore::hdr {

Result<std::vector<decode::Decoded>> decode_all(const std::vector<std::string>& paths) {
    std::vector<std::optional<Result<decode::Decoded>>> got(paths.size());
    // Each task fills only its own slot, so no lock is needed.
    tbb::parallel_for(std::size_t{0}, paths.size(), [&](std::size_t i) { got[i].emplace(decode::decode(paths[i], false)); });
    std::vector<decode::Decoded> frames;
    frames.reserve(paths.size());
    for (auto& g : got) {
        if (!g->has_value()) return std::move(*g).error();
        frames.push_back(std::move(**g));
    }
    // Callers index all frames with one offset, which equal sizes make valid.
    for (const auto& f : frames)
        if (f.info.width != frames[0].info.width || f.info.height != frames[0].info.height)
            return Error("frames have different sizes", ErrorKind::invalid);
    return frames;
}

}  // namespace hvcore::hdr
