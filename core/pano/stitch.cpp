#include "core/pano/stitch.hpp"

#include "core/base/unavailable.hpp"

namespace hvcore::pano {

Result<Stitched> stitch(const std::vector<std::string>&, std::optional<double>) {
    return unavailable("panorama stitching");
}

}  // namespace hvcore::pano
