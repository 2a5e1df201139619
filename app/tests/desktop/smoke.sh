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
skip() { echo "SKIP: $*"; exit 77; }
[ -x "$prog" ] || { echo "FAIL: no program at $prog"; exit 1; }
command -v xvfb-run >/dev/null && command -v Xvfb >/dev/null || skip "Xvfb is not installed (Debian package xvfb)"
command -v xauth >/dev/null || skip "xauth is not installed"
webkit=$(ldd "$prog" 2>/dev/null | grep 'libwebkit2gtk-4.1')
[ -n "$webkit" ] && ! grep -q 'not found' <<<"$webkit" || skip "WebKitGTK 4.1 is not installed"

tmp=$(mktemp -d)
trap '[ -n "${HV_SMOKE_KEEP:-}" ] && echo "kept $tmp" || rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/run"
chmod 700 "$tmp/run"
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache XDG_STATE_HOME=$tmp/state \
    XDG_DATA_HOME=$tmp/data XDG_RUNTIME_DIR=$tmp/run
export HALVANE_LOG=$tmp/app.log HALVANE_SELFTEST=ping HALVANE_PERF=1
export LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1
# A bus of our own that does not exist: the program runs as a lone instance and never
# hands its work to a copy the user has open.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/no-bus
# WebKit's sandbox refuses to start as root.
[ "$(id -u)" -eq 0 ] && export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
# The page writes its lines into the same log as the native side.
page_log=$HALVANE_LOG

fail() {
    echo "FAIL: $*"
    echo "--- app log"; cat "$page_log" 2>/dev/null
    echo "--- program output"; cat "$tmp/out" 2>/dev/null
    exit 1
}

expect() {
    grep -qxF -- "$1" "$page_log" 2>/dev/null || fail "the page log lacks the line: $1"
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
expect 'selftest engine 500 engine not available'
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
