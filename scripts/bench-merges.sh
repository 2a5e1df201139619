#!/usr/bin/env bash
# The merge benchmark: makes 24 MP sets (a bracket, a focus stack, a sweep) from the Olympus
# sample with tools/make_merge_sets, runs our HDR merge, focus stack and panorama on them
# (core/hdr/bench/merges_bench.cpp), then hugin's command-line tools on the same frames where
# they are installed (HV_BENCH_TOOLS=1 bash scripts/setup.sh), and prints time, peak memory and a
# quality figure for each. Never part of the tests.
#   scripts/bench-merges.sh [LONG_SIDE]   (default 5700: 5700 x 4275, 24 MP)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${HV_BUILD_DIR:-$here/build}
side=${1:-5700}
work=$build/bench-merges
sample=$here/../shared/samples/olympus-e-p3.jpg
[ -f "$sample" ] || { echo "bench-merges: $sample is missing" >&2; exit 1; }
cmake --build "$build" --target make_merge_sets merges_bench >/dev/null
rm -rf "$work"
mkdir -p "$work"
echo "== making the sets (long side $side)"
"$build/tools/make_merge_sets" "$sample" "$work/sets" "$side"
echo "== halvane"
"$build/core/merges_bench" "$work/sets" "$work/ours"

# One tool run: its wall time and peak memory from GNU time.
run() {
  local name=$1; shift
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >"$work/$name.log" 2>&1 || { echo "$name failed (see $work/$name.log)"; return 1; }
  read -r secs kib <"$work/time.txt"
  printf '%-24s %8.2f s  peak  %6d MiB' "$name" "$secs" $((kib / 1024))
}

if ! command -v enfuse >/dev/null || ! command -v cpfind >/dev/null; then
  echo "== hugin's tools are not installed (HV_BENCH_TOOLS=1 bash scripts/setup.sh); figures above only"
  exit 0
fi
echo "== hugin"
h=$work/hugin
mkdir -p "$h"
b=("$work"/sets/bracket/b?.tif)
# align_image_stack aligns to the first frame it is given: the middle one first, as ours does.
all=("$work"/sets/stack/s?.tif)
mid=$(( ${#all[@]} / 2 ))
s=("${all[$mid]}" "${all[@]:0:$mid}" "${all[@]:$((mid + 1))}")
p=("$work"/sets/sweep/p?.tif)
# hugin_hdrmerge takes linear EXR frames only, not the sets' TIFFs: enfuse stands for hugin's HDR.
if run enfuse enfuse -o "$h/enfused.tif" "${b[@]}"; then
  echo "  PSNR to the truth $("$build/core/merges_bench" psnr "$h/enfused.tif" "$work/sets/bracket/truth.tif") dB"
fi
if run align_image_stack align_image_stack -m -a "$h/al_" "${s[@]}"; then echo; fi
if run enfuse_hard_mask enfuse --exposure-weight=0 --saturation-weight=0 --contrast-weight=1 --hard-mask \
    -o "$h/stack.tif" "$h"/al_*.tif; then
  echo "  PSNR to the truth $("$build/core/merges_bench" psnr "$h/stack.tif" "$work/sets/stack/truth.tif") dB"
fi
echo "  halvane focus_stack      PSNR to the truth $("$build/core/merges_bench" psnr "$work/ours/stack.tif" "$work/sets/stack/truth.tif") dB (same measure)"
# The sweep's horizontal field of view, as the sets were made.
fov=$(jq -r .hfovDeg "$work/sets/sweep/truth.json")
run pto_gen pto_gen --projection=0 --fov="$fov" -o "$h/pano.pto" "${p[@]}" && echo
run cpfind cpfind --linearmatch -o "$h/pano.pto" "$h/pano.pto" && echo
run cpclean cpclean -o "$h/pano.pto" "$h/pano.pto" && echo
run autooptimiser autooptimiser -p -m -s -o "$h/pano.pto" "$h/pano.pto" && echo
run nona nona -m TIFF_m -o "$h/remap" "$h/pano.pto" && echo
if run enblend enblend -o "$h/pano.tif" "$h"/remap*.tif; then echo; fi
# Pair offsets: the steps between hugin's optimised yaws against the sweep's (degrees).
made=$(jq -r '[.yaw[] * 180 / 3.141592653589793] | join(" ")' "$work/sets/sweep/truth.json")
grep '^i ' "$h/pano.pto" | sed -E 's/.* y([-0-9.e]+).*/\1/' | awk -v made="$made" '
  BEGIN { n = split(made, m, " ") }
  { y[NR] = $1 }
  END {
    worst = 0
    for (i = 2; i <= NR; i++) { e = (y[i] - y[i - 1]) - (m[i] - m[i - 1]); if (e < 0) e = -e; if (e > worst) worst = e }
    printf "  hugin worst pair offset error %.3f deg\n", worst
  }'

