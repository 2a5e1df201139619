// The frames of a merge decoded at full size, side by side on the shared pool.
#pragma once

#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/decode/raster.hpp"

namespace hvcore::hdr {

// Every path decoded at full size, in the order of `paths`; the first failure in that order is
// the result, and frames whose size differs from the first give "frames have different sizes".
Result<std::vector<decode::Decoded>> decode_all(const std::vector<std::string>& paths);

}  // namespace hvcore::hdr
