#!/usr/bin/env bash
# Builds the fuzz targets with clang-14 (the core, the shim and LibRaw instrumented, with
# AddressSanitizer and UBSan) and runs each parser of outside files for SECONDS, seeded from the
# samples folder and small generated files. Prints each target's executions and crashes; the
# run's crashing input is kept in BUILD/fuzz/crashes/<target>/ and the script then fails. What
# a run learns stays in BUILD/fuzz/corpus/<target>/ for the next run.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     (default 60 seconds, every target)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
[ $# -gt 0 ] && shift
build=${HV_FUZZ_BUILD_DIR:-$here/build-fuzz}
case "$build" in /*) ;; *) build="$here/$build" ;; esac
samples=$here/../shared/samples

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DHV_FUZZ=ON -DHV_BUILD_PAGE=OFF -DHV_BUILD_DESKTOP=OFF >/dev/null
cmake --build "$build" --target fuzzers

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(find "$build" -maxdepth 3 -type f -name 'fuzz_*' -executable ! -name fuzz_seeds -printf '%f\n' | sort)
fi

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$here/cmake/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
# One OpenMP thread: LibRaw's coverage stays deterministic.
export OMP_NUM_THREADS=1

# The seeds: generated files, what is cut out of the samples, and the samples' own files.
seeds=$build/fuzz/seeds
rm -rf "$seeds"
mkdir -p "$seeds"
if [ -d "$samples" ]; then
  "$(find "$build" -type f -name fuzz_seeds -executable | head -n1)" "$seeds" "$samples"
else
  echo "fuzz: no samples folder at $samples; generated seeds only" >&2
  "$(find "$build" -type f -name fuzz_seeds -executable | head -n1)" "$seeds"
fi
link() {  # link TARGET FILE...: the samples' files as seeds, without copying them
  mkdir -p "$seeds/$1"
  local t=$1
  shift
  for f in "$@"; do [ -f "$f" ] && ln -sf "$f" "$seeds/$t/"; done
  return 0
}
link fuzz_shim_imageio "$samples"/*.jpg "$samples"/*.png "$samples"/*.heic "$samples"/*.heif "$samples"/*.avif
link fuzz_shim_raw "$samples"/*.dng
link fuzz_shim_preview "$samples"/*.jpg
link fuzz_decode_makernote "$samples"/*.dng
link fuzz_library_sidecar "$samples"/.halvane/*.json
link fuzz_lens_database /usr/share/lensfun/version_1/*.xml

failed=0
printf '%-26s %12s %8s\n' target executions crashes
for t in "${targets[@]}"; do
  bin=$(find "$build" -maxdepth 3 -type f -name "$t" -executable | head -n1)
  [ -n "$bin" ] || { echo "fuzz: no target $t" >&2; failed=1; continue; }
  corpus=$build/fuzz/corpus/$t crashes=$build/fuzz/crashes/$t log=$build/fuzz/$t.log
  rm -rf "$crashes"
  mkdir -p "$corpus" "$crashes" "$seeds/$t"
  # Inputs up to 64 KiB: headers, metadata and a little image data, where the parsers are.
  "$bin" -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=3072 -print_final_stats=1 \
    -artifact_prefix="$crashes/" "$corpus" "$seeds/$t" >"$log" 2>&1 || true
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  found=$(find "$crashes" -type f | wc -l)
  printf '%-26s %12s %8s\n' "$t" "${runs:-?}" "$found"
  if [ "$found" -gt 0 ] || [ -z "$runs" ]; then
    failed=1
    grep -m1 -E 'ERROR: |runtime error:|SUMMARY:' "$log" | sed 's/^/    /' || tail -n 5 "$log" | sed 's/^/    /'
  fi
done
exit $failed
