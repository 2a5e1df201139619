// What main settles for the whole process before any thread starts: the OpenMP runtime's
// wait policy, the SIGPIPE disposition, the umask. Nothing changes them afterwards.
#pragma once

namespace halvane::process {

// libgomp reads its environment while it loads, before main runs, so a wait policy set
// later does nothing. When OMP_WAIT_POLICY is unset this sets it to PASSIVE (worker
// threads sleep as soon as a parallel region ends instead of spinning beside the decodes
// that follow) and runs the program again in place; it returns when the variable was
// already set (the user's value is kept) or the new start failed.
void settle_openmp(char** argv);

// Ignores SIGPIPE once and reads the umask once; the environment is read-only from here.
void settle();

}  // namespace halvane::process
