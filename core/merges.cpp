/*
 * Each entry point ignores its arguments and returns what `unavailable` makes of the feature's
 * name, so no input is read and no output written here.
 */
#include "core/merges.hpp"

#include "core/unavailable.hpp"

namespace hvcore {

Result<hdr::Merged> hdr::merge(const std::vector<std::string>&, const std::optional<std::string>&) {
    return unavailable("HDR merging");
}

Result<focus::Stacked> focus::stack(const std::vector<std::string>&, const std::optional<std::string>&) {
    return unavailable("focus stacking");
}

Result<pano::Stitched> pano::stitch(const std::vector<std::string>&, std::optional<double>) {
    return unavailable("panorama stitching");
}

}  // namespace hvcore
