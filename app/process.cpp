#include "app/process.hpp"

#include <unistd.h>

#include <cstdlib>

#include "core/base/fsx.hpp"
#include "core/base/proc.hpp"

namespace halvane::process {

void settle_openmp(char** argv) {
    if (std::getenv("OMP_WAIT_POLICY")) return;
    // Still one thread and nothing opened that matters: the new image starts as this one did.
    if (::setenv("OMP_WAIT_POLICY", "PASSIVE", 0) != 0) return;
    ::setenv("KMP_BLOCKTIME", "0", 0);
    ::execv("/proc/self/exe", argv);
    // No new start: carry on with the runtime's own policy.
}

void settle() {
    hvcore::proc::ignore_sigpipe();
    (void)hvcore::fsx::process_umask();
}

}  // namespace halvane::process
