#!/usr/bin/env bash
# The window protocol of the desktop program under a virtual X display with a window
# manager and a private session bus: the page takes the close button and answers a press
# on its sessions screen by closing window "main"; the shell's menu item
# "win.showMain" brings it back; a second launch hands two files and a link to the
# running instance, whose page collects them once; the viewer window greets main and is
# fed; quitting asks the page, which answers.
# Usage: window.sh PROGRAM. Exits 77 (skipped) when Xvfb, openbox, wmctrl, a session bus
# or WebKitGTK is missing.
set -u

if [ "${1:-}" = "--inner" ]; then
    prog=$2 log=$3
    fail() { echo "FAIL: $*"; exit 1; }
    wait_for() {  # wait_for SECONDS COMMAND...
        local until=$((SECONDS + $1)); shift
        until "$@"; do [ $SECONDS -lt $until ] || return 1; sleep 0.1; done
    }
    logged() { grep -qxF -- "$1" "$log" 2>/dev/null; }
    logged_line() { grep -qF -- "] $1" "$log" 2>/dev/null || grep -qxF -- "$1" "$log" 2>/dev/null; }
    visible() { wmctrl -l 2>/dev/null | grep -qE ' Halvane Studio$'; }
    hidden() { ! visible; }

    openbox --sm-disable >/dev/null 2>&1 &
    wait_for 10 wmctrl -m >/dev/null 2>&1 || fail "the window manager did not start"
    "$prog" &
    pid=$!
    trap 'kill -KILL $pid 2>/dev/null' EXIT
    wait_for 30 logged "selftest window ready" || fail "the page did not get ready"
    logged "selftest menu set null" || fail "the page menu was refused"
    wait_for 10 visible || fail "window main is not on screen"
    wait_for 15 logged "selftest viewer state /photos/a.jpg" || fail "the viewer was not fed by main"

    # A close press the page answers: with no folder open it closes the window itself.
    wmctrl -F -c "Halvane Studio" || fail "wmctrl could not close the window"
    wait_for 10 logged "selftest close 1" || fail "the page got no hv-close"
    wait_for 5 hidden || fail "window main stayed on screen"
    logged_line "close button #1: page asked" || fail "no 'page asked' line"
    wait_for 5 logged_line "close button: the page closes the window" || fail "the page did not close the window"
    sleep 0.7
    logged_line "close button #1: no answer from the page, hidden" && fail "the page did not answer within 500 ms"

    # The menu item handled by the shell, activated as the menu bar would.
    gdbus call --session --dest studio.halvane.Halvane --object-path /studio/halvane/Halvane \
        --method org.gtk.Actions.Activate hv.win.showMain '[]' '{}' >/dev/null || fail "the menu action could not be activated"
    wait_for 5 visible || fail "win.showMain did not bring window main back"
    wmctrl -F -c "Halvane Studio"
    wait_for 5 hidden || fail "the second press did not hide the window"

    # A second launch: files (one after "--" that looks like an option) and a link.
    "$prog" /photos/a.jpg -- /photos/-b.jpg "halvane://gallery/x" || fail "the second launch failed"
    wait_for 10 logged 'selftest opened ["/photos/a.jpg","/photos/-b.jpg","halvane://gallery/x"]' \
        || fail "the first instance's page did not get the opened entries"
    wait_for 5 logged "selftest opened again []" || fail "opened_paths did not drain"
    wait_for 5 visible || fail "opening files did not show window main"

    # The page's own menu item reaches the page, which puts main in full screen, moves the
    # focus by label and hides main: full screen is left first, the hide follows later.
    gdbus call --session --dest studio.halvane.Halvane --object-path /studio/halvane/Halvane \
        --method org.gtk.Actions.Activate hv.file.open '[]' '{}' >/dev/null || fail "the page's menu action failed"
    wait_for 10 logged 'selftest menu "file.open"' || fail "the menu click did not reach the page"
    wait_for 10 logged "selftest fullscreen true" || fail "window main did not go full screen"
    wait_for 10 logged "selftest focus viewer true" || fail "the viewer could not be focused by its label"
    wait_for 10 logged "selftest hide null" || fail "hide_main_window failed"
    shown_at=$(date +%s%N)
    wait_for 5 hidden || fail "hide_main_window did not hide window main"
    waited=$(( ($(date +%s%N) - shown_at) / 1000000 ))
    [ "$waited" -ge 400 ] || fail "hidden ${waited} ms after the request: full screen was not left first"
    logged_line "close button: the page closes the window" || fail "no line for the page's hide"

    # Quitting asks the page first; the page's shell module answers.
    kill -TERM "$pid"
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && fail "the program did not end after SIGTERM"
    logged_line "quit: asking the page to save" || fail "quitting did not ask the page"
    logged_line "quit: no answer from the page" && fail "the page did not acknowledge the exit request"
    echo "inner ok"
    exit 0
fi

prog=${1:?usage: window.sh PROGRAM}
skip() { echo "SKIP: $*"; exit 77; }
[ -x "$prog" ] || { echo "FAIL: no program at $prog"; exit 1; }
for tool in xvfb-run Xvfb xauth openbox wmctrl dbus-run-session gdbus; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
webkit=$(ldd "$prog" 2>/dev/null | grep 'libwebkit2gtk-4.1')
[ -n "$webkit" ] && ! grep -q 'not found' <<<"$webkit" || skip "WebKitGTK 4.1 is not installed"

tmp=$(mktemp -d)
trap '[ -n "${HV_SMOKE_KEEP:-}" ] && echo "kept $tmp" || rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/run"
chmod 700 "$tmp/run"
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache XDG_STATE_HOME=$tmp/state \
    XDG_DATA_HOME=$tmp/data XDG_RUNTIME_DIR=$tmp/run XDG_CONFIG_DIRS=$tmp/config
unset HALVANE_LOG
export HALVANE_SELFTEST=window HALVANE_PERF=1 HALVANE_NO_UPDATE=1
export LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1
[ "$(id -u)" -eq 0 ] && export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
log=$XDG_STATE_HOME/halvane/halvane.log

# A session bus of our own: the second launch finds the first instance on it, and no
# copy the user has open ever sees our windows.
dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" bash "$0" --inner "$prog" "$log" >"$tmp/out" 2>&1
status=$?
if [ "$status" -ne 0 ] || ! grep -q '^inner ok$' "$tmp/out"; then
    echo "FAIL (status $status)"
    echo "--- output"; cat "$tmp/out"
    echo "--- log"; cat "$log" 2>/dev/null
    exit 1
fi
echo "PASS"
