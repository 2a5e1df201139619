#include "core/vision/warmup.hpp"

#include "core/base/log.hpp"

namespace hvcore::vision {

void warm_up() {
    // The vision tool is a separate program; until it is installed beside us there is
    // nothing to warm, and saying so in the log is better than pretending.
    log_line("vision warm-up skipped: halvane-vision is not available");
}

}  // namespace hvcore::vision
