// Linked into the programs of a ThreadSanitizer build only (HV_TSAN). TBB hands the parts
// of a parallel loop between its threads inside libtbb, which Debian does not build with
// the sanitizer: TSan sees none of that handover and reports every loop as a race between
// its own threads. Holding TBB to one thread runs each loop on the thread that called it,
// where every access is seen; the lanes, the timers and every other thread of ours run as
// they always do.
#include <oneapi/tbb/global_control.h>

namespace {
// Never destroyed: lifting the limit while the process ends would start TBB's threads
// among the exit handlers.
[[maybe_unused]] const tbb::global_control* const one_thread =
    new tbb::global_control(tbb::global_control::max_allowed_parallelism, 1);
}  // namespace
