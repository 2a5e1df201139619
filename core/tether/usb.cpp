#include "core/tether/usb.hpp"

#include "core/base/unavailable.hpp"
#include "core/tether/detect.hpp"

namespace hvcore::tether {

namespace {
Error off() { return unavailable("camera tethering"); }
}  // namespace

Result<Json> detect(bool quick) { return detect_default(quick); }
Result<Json> live_start() { return off(); }
bool live_end() { return false; }
Result<std::pair<std::uint64_t, std::optional<Bytes>>> live_frame(std::uint64_t) { return off(); }
Result<Bytes> preview_frame() { return off(); }

}  // namespace hvcore::tether
