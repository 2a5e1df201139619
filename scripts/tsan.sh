#!/usr/bin/env bash
# The native tests that need no display once more under ThreadSanitizer: the core, the
# shim, the phone link and the shell with its headless host, including the program itself
# where a test starts it. Long (the sanitizer slows everything several times over), so it
# is not part of scripts/test.sh; run it after changing threads, locks or shared state.
#
#   scripts/tsan.sh [ctest -R regex]
#
# Every report goes to <build>/tsan/report.<pid>, the child processes' too; the script
# prints a summary and fails when any report was written or a test failed.
# HV_TSAN_BUILD_DIR names the build folder (build-tsan), HV_JOBS the compile and test jobs (3).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
build=${HV_TSAN_BUILD_DIR:-build-tsan}
case "$build" in /*) ;; *) build="$here/$build" ;; esac
jobs=${HV_JOBS:-3}
filter=${1:-}

# The phone link's program too: its tests start it as the main program does.
targets=(hvshim_tests hvcore_tests hvlink_tests hvapp_tests hvlink)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHV_TSAN=ON \
  -DHV_BUILD_PAGE=OFF -DHV_BUILD_DESKTOP=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

reports=$build/tsan
rm -rf "$reports"
mkdir -p "$reports"

# LibRaw's OpenMP regions run on libgomp's threads, and Debian's libgomp is not built with
# the sanitizer: its barriers are futexes TSan cannot see, so every region would be reported
# as a race between the region's own threads. One OpenMP thread keeps the regions on the
# calling thread, where TSan sees everything; the decoding is the same, only not parallel.
# Our own threading (lanes, the budget, the timers, TBB's pools) is untouched by this.
export OMP_NUM_THREADS=1
# GLib's slice allocator passes freed blocks between threads through magazines the sanitizer
# cannot see; with plain malloc every block is new to the sanitizer when it is handed out.
export G_SLICE=always-malloc
# second_deadlock_stack: a lock-order report names where both locks were taken.
export TSAN_OPTIONS="suppressions=$here/cmake/tsan.supp log_path=$reports/report second_deadlock_stack=1 history_size=4 halt_on_error=0${TSAN_OPTIONS:+ $TSAN_OPTIONS}"

status=0
# The install-folder check installs the whole build, which this one does not make.
ctest --test-dir "$build" --output-on-failure -j "$jobs" -E '^update_install_folder$' \
  ${filter:+-R "$filter"} || status=$?

shopt -s nullglob
files=("$reports"/report.*)
if [ "${#files[@]}" -gt 0 ]; then
  echo
  echo "ThreadSanitizer wrote ${#files[@]} report file(s) in $reports:"
  grep -h '^WARNING: ThreadSanitizer' "${files[@]}" | sort | uniq -c || true
  grep -h '^SUMMARY: ThreadSanitizer' "${files[@]}" | sort | uniq -c | sort -rn | head -40 || true
  [ "$status" -ne 0 ] || status=66
else
  echo "ThreadSanitizer: no reports"
fi
exit "$status"
