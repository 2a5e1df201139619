#!/usr/bin/env bash
# Runs the end-to-end checks a few at a time. Each check starts its own host on a port the system
# picks, with a home of its own, so checks running side by side never meet. A check's output goes
# to its own log, printed whole when it fails, so the run's output stays readable.
#
# usage: scripts/e2e.sh PROGRAM CHECK...
#   CHECK is "file.mjs" or "file.mjs host" (the check is given PROGRAM as its argument).
# HV_E2E_JOBS sets how many run at once (default: half the cores, at most 4);
# HV_E2E_TIMEOUT ends a check that runs longer (seconds, default 1500).
# HV_E2E_WAIT_SCALE stretches each check's own waits (default 4 when checks run side by side, as
# their first renders then queue for one software GPU; 1 when they run one at a time).
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
program=$1
shift
cores=$(nproc)
jobs=${HV_E2E_JOBS:-$(( cores / 2 > 4 ? 4 : (cores / 2 < 1 ? 1 : cores / 2) ))}
limit=${HV_E2E_TIMEOUT:-1500}
export HV_E2E_WAIT_SCALE=${HV_E2E_WAIT_SCALE:-$(( jobs > 1 ? 4 : 1 ))}
logs=$(mktemp -d "${TMPDIR:-/tmp}/hv-e2e-XXXXXX")
trap 'rm -rf "$logs"' EXIT

run_one() {
  local file=$1 arg=$2 log=$3 start rc
  start=$(date +%s)
  if [ "$arg" = host ]; then
    (cd "$here/web" && timeout --kill-after=30 "$limit" node "e2e/$file" "$program") >"$log" 2>&1
  else
    (cd "$here/web" && timeout --kill-after=30 "$limit" node "e2e/$file") >"$log" 2>&1
  fi
  rc=$?
  echo "$rc $(( $(date +%s) - start ))" >"$log.rc"
  # Reported as it ends, one at a time, so a long run shows its progress.
  { flock 9; report "$file" "$log"; } 9>"$logs/.lock"
}

report() {
  local name=$1 log=$2 rc secs
  read -r rc secs <"$log.rc"
  if [ "$rc" = 0 ]; then
    echo "e2e $name: passed in ${secs} s"
    return 0
  fi
  if [ "$rc" = 124 ] || [ "$rc" = 137 ]; then
    echo "e2e $name: FAILED: still running after ${limit} s"
  else
    echo "e2e $name: FAILED (exit $rc after ${secs} s)"
  fi
  sed 's/^/  | /' "$log"
  return 1
}

echo "e2e: $# checks, $jobs at a time"
i=0
for item in "$@"; do
  read -r file arg <<<"$item"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  run_one "$file" "${arg:-}" "$logs/$i.log" &
  i=$((i + 1))
done
wait
total=$#
failed=0
for rc in "$logs"/*.rc; do
  read -r code _ <"$rc"
  [ "$code" = 0 ] || failed=$((failed + 1))
done
if [ "$failed" -gt 0 ]; then
  echo "e2e: $failed of $total checks FAILED"
  exit 1
fi
echo "e2e: all $total checks passed"
