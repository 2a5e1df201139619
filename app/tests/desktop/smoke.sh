#!/usr/bin/env bash
# Starts the desktop program under a virtual X display, twice, in a throw-away home.
# The program's smoke hook (HALVANE_SELFTEST=ping) makes the page call both command
# carriers, the engine scheme and local storage and write the results to the page log;
# the second start must find what the first one stored.
# Usage: smoke.sh PROGRAM. Exits 77 (skipped) when the virtual display or WebKitGTK is missing.
set -u

if [ "${1:-}" = "--inner" ]; then
    # Runs inside xvfb-run: start, wait for the page to finish, stop politely.
    prog=$2 log=$3 deadline=$((SECONDS + 25))
    "$prog" &
    pid=$!
    while [ $SECONDS -lt $deadline ] && kill -0 "$pid" 2>/dev/null; do
        grep -q '^selftest done$' "$log" 2>/dev/null && break
        sleep 0.2
    done
    if [ -n "${HV_SMOKE_SHOT:-}" ] && command -v import >/dev/null; then
        import -window root "$HV_SMOKE_SHOT" || true
    fi
    kill -TERM "$pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid"
    exit $?
fi

prog=${1:?usage: smoke.sh PROGRAM}
source "$(dirname "$0")/lone.sh"
lone_start "$prog" ping
page_log=$HALVANE_LOG

expect() {
    grep -qxF -- "$1" "$page_log" 2>/dev/null || fail "the page log lacks the line: $1"
}

expect_start() {
    awk -v p="$1" 'index($0, p) == 1 { found = 1 } END { exit !found }' "$page_log" 2>/dev/null ||
        fail "the page log lacks a line starting: $1"
}

run_once() {
    rm -f "$page_log"
    xvfb-run -a -s "-screen 0 1600x1000x24" bash "$0" --inner "$prog" "$page_log" >"$tmp/out" 2>&1
    status=$?
    [ "$status" -eq 0 ] || fail "the program ended with status $status"
}

run_once
expect 'selftest ping {"ok":true,"version":"0.1.0"}'
expect 'selftest bin {"ok":true,"version":"0.1.0"}'
# The engine is opt-in: an unforced start on a software rasterizer is refused with its name.
expect_start 'selftest engine 500 not a hardware GPU ('
expect 'selftest storage none'
expect 'selftest blocked nothing'
expect 'selftest inline script refused'
expect 'selftest kind desktop'
expect 'selftest webgl2 yes'
expect 'selftest order ping first'
expect 'selftest done'

HV_SMOKE_SHOT=${HV_SMOKE_SHOT:-} run_once
expect 'selftest ping {"ok":true,"version":"0.1.0"}'
expect 'selftest storage kept'
echo "PASS"
