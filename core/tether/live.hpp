// USB live view: gphoto2's endless motion-JPEG stream on its standard output, cut into frames
// of which only the newest is kept for the page; and the single preview frame.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/bytes.hpp"

namespace hvcore::tether {

// The complete JPEG frames at the front of `buffer`, which keeps the unfinished rest.
std::vector<Bytes> take_jpegs(Bytes& buffer);
// The camera's "output" value to set for streaming and the one to put back, or none.
std::optional<std::pair<std::string, std::string>> live_output_plan(const std::string& current, const std::vector<std::string>& choices);
// Ends the live child (not its output setting); whether one ran.
bool live_stop();

}  // namespace hvcore::tether
