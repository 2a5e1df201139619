/*
 * Passes detect on to detect_default, keeping detect.hpp out of usb.hpp.
 */
#include "core/tether/usb.hpp"

#include "core/tether/detect.hpp"

namespace hvcore::tether {

Result<Json> detect(bool quick) { return detect_default(quick); }

}  // namespace hvcore::tether
