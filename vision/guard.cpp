/*
 * Notes that a stage timed out, with its limit in seconds.
 */
#include "vision/guard.hpp"

namespace hvvision {

void note_stalled(double limit_seconds) {
    note("stage timed out after " + limit_text(limit_seconds) + "s, skipping the rest");
}

}  // namespace hvvision
