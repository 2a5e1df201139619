#!/usr/bin/env bash
# The install folder `cmake --install` makes: flat, the program finds the bundled LibRaw
# through $ORIGIN/lib, the identifier and build files are there, and the program started
# from it applies the updater's start rules to it (without a key built in it stays off).
# Usage: install_folder.sh BUILD_DIR
set -euo pipefail
build=$1
tmp=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$tmp"' EXIT
d="$tmp/opt/halvane"
cmake --install "$build" --prefix "$d" > /dev/null

fail() { echo "install_folder: $*" >&2; exit 1; }
[ -x "$d/halvane" ] || fail "no program"
[ "$(cat "$d/halvane.id")" = "com.mirelle.halvane" ] || fail "wrong identifier file"
grep -Eq '^[1-9][0-9]{0,17}$' "$d/halvane-build.txt" || fail "no build number"
[ -f "$d/share/applications/studio.halvane.Halvane.desktop" ] || fail "no desktop entry"
for p in hvlink hvlink-register hvlink-agent; do [ -x "$d/$p" ] || fail "no $p beside the program"; done
# Whole outputs first: under pipefail a `grep -q` that stops reading early can kill the
# writer with SIGPIPE and fail a check that matched.
dynamic=$(readelf -d "$d/halvane")
grep -Eq '(RUNPATH|RPATH).*\[\$ORIGIN/lib\]' <<< "$dynamic" || fail "RPATH is not \$ORIGIN/lib"
dynamic=$(readelf -d "$d/hvlink")
grep -Eq '(RUNPATH|RPATH).*\[\$ORIGIN/lib\]' <<< "$dynamic" || fail "hvlink's RPATH is not \$ORIGIN/lib"
if ls "$d"/lib/libraw_r.so.* > /dev/null 2>&1; then
  loaded=$(ldd "$d/halvane")
  grep -q "libraw_r.so.* => $d/lib/" <<< "$loaded" || fail "LibRaw is not loaded from lib/"
else
  echo "install_folder: the build uses the system's LibRaw; nothing bundled to check" >&2
fi

export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/config" XDG_STATE_HOME="$tmp/home/state" \
  XDG_CACHE_HOME="$tmp/home/cache" XDG_DATA_HOME="$tmp/home/data" HALVANE_LOG="$tmp/halvane.log" HALVANE_PERF=1
unset HALVANE_NO_UPDATE DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME"
"$d/halvane" --serve --port 0 > "$tmp/out" 2> "$tmp/err" &
pid=$!
for _ in $(seq 100); do
  grep -q "update: off" "$tmp/halvane.log" 2> /dev/null && break
  sleep 0.1
done
build_no=$(cat "$d/halvane-build.txt")
grep -q "update: off: no update key (update key is empty) (build $build_no)" "$tmp/halvane.log" ||
  fail "the updater did not say why it is off: $(cat "$tmp/halvane.log" "$tmp/err" 2> /dev/null)"
