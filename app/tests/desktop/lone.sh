# Sourced by the desktop checks that run the program under a virtual X display: the skips for a
# machine without one or without WebKitGTK (exit 77), and a throw-away home in which the program
# runs as a lone instance. Sets `tmp` (kept at exit only with HV_SMOKE_KEEP set), HALVANE_LOG
# ($tmp/app.log, where the page writes its lines too) and `fail`, which shows that log.
# Usage: lone_start PROGRAM SELFTEST
lone_start() {
    local prog=$1 webkit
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
    export HALVANE_LOG=$tmp/app.log HALVANE_SELFTEST=$2 HALVANE_PERF=1
    export LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1
    # A bus of our own that does not exist: the program runs as a lone instance and never
    # hands its work to a copy the user has open.
    export DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/no-bus
    # WebKit's sandbox refuses to start as root.
    [ "$(id -u)" -eq 0 ] && export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
}

fail() {
    echo "FAIL: $*"
    echo "--- app log"; cat "$HALVANE_LOG" 2>/dev/null
    echo "--- program output"; cat "$tmp/out" 2>/dev/null
    exit 1
}
