#!/usr/bin/env bash
# The engine's picture beneath the page, read back from a virtual X display: the desktop program
# with a forced engine start (HALVANE_SELFTEST=engine) in a throw-away home. While the engine runs
# its canvas shows through the transparent page at the rect the frame names, its clear colour
# around it, and the page's opaque band on top of both; the picture follows the window when it is
# made smaller; after /stop the page covers the picture; a second start shows it again.
# Usage: engine_layer.sh PROGRAM. Exits 77 (skipped) when Xvfb, openbox, wmctrl, ImageMagick or
# WebKitGTK is missing.
set -u

if [ "${1:-}" = "--inner" ]; then
    # Runs inside xvfb-run under a window manager (which the resize needs): a screen read while
    # the picture shows, one after the resize, one after the stop.
    prog=$2 log=$3 out=$4 scale=$5 deadline=$((SECONDS + 150))
    openbox --sm-disable >/dev/null 2>&1 &
    wm=$!
    until wmctrl -m >/dev/null 2>&1 || [ $SECONDS -ge $deadline ]; do sleep 0.1; done
    "$prog" &
    pid=$!
    shot() {
        while [ $SECONDS -lt $deadline ] && kill -0 "$pid" 2>/dev/null; do
            grep -q "^selftest engine $1" "$log" 2>/dev/null && { import -window root "$2"; return; }
            sleep 0.2
        done
    }
    shot shown "$out/during.png"
    # The window manager counts screen pixels.
    wmctrl -r "Halvane Studio" -e 0,0,0,$((1100 * scale)),$((700 * scale))
    shot resized "$out/resized.png"
    shot stopped "$out/after.png"
    shot "shown again" "$out/again.png"
    kill -TERM "$pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid"
    kill "$wm" 2>/dev/null
    exit 0
fi

prog=${1:?usage: engine_layer.sh PROGRAM}
source "$(dirname "$0")/lone.sh"
command -v import >/dev/null && command -v convert >/dev/null || { echo "SKIP: ImageMagick is not installed"; exit 77; }
for tool in openbox wmctrl; do command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }; done
lone_start "$prog" engine
mkdir -p "$tmp/shaders"
# The frames only clear: one small prepared program keeps the start's warm-up short.
cat >"$tmp/shaders/flat.frag" <<'GLSL'
#version 450
layout(location = 0) in vec2 vUv;
layout(location = 0) out vec4 outColor;
layout(std140, set = 0, binding = 0) uniform U { float uGain; };
void main() { outColor = vec4(uGain, vUv, 1.0); }
GLSL
echo 'page text of the flat program' >"$tmp/shaders/flat.glsl"
echo '{"constData": {}, "textures": []}' >"$tmp/shaders/flat.layout.json"
export HALVANE_NATIVE_SHADERS=$tmp/shaders
log=$HALVANE_LOG

expect() { grep -qxF -- "$1" "$log" 2>/dev/null || fail "the page log lacks the line: $1"; }
# The bounding box (W H X Y) of the pixels of exactly one colour; "none" when there are none.
box() {
    local g
    g=$(convert "$1" -fill black +opaque "$2" -format '%@' info: 2>/dev/null)
    [[ $g =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] && [ "${BASH_REMATCH[1]}" -gt 1 ] &&
        echo "${BASH_REMATCH[1]} ${BASH_REMATCH[2]} ${BASH_REMATCH[3]} ${BASH_REMATCH[4]}" || echo none
}

# One pass at a window scale factor (GDK_SCALE) on a screen that holds the whole window. The
# frame's rect is in pixels; the page's band in CSS pixels, so it grows with the scale.
pass() {
    local scale=$1 screen=$2 at="at scale $1"
    rm -f "$tmp"/*.png "$log"
    GDK_SCALE=$scale xvfb-run -a -s "-screen 0 ${screen}x24" bash "$0" --inner "$prog" "$log" "$tmp" "$scale" >"$tmp/out" 2>&1
    expect 'selftest engine start 200 '
    expect 'selftest engine bg 200 '
    expect 'selftest engine frame 200 0,255,0,255'
    expect 'selftest engine shown some'
    expect 'selftest engine resized 1100'
    expect 'selftest engine stop 200 '
    expect 'selftest engine again 200  200  200 '
    for shot in during resized after again; do
        [ -f "$tmp/$shot.png" ] || fail "the screen was not read back ($shot) $at"
    done

    read -r gw gh gx gy <<<"$(box "$tmp/during.png" 'rgb(0,255,0)')"
    [ "$gw" != none ] || fail "the engine's canvas does not show $at"
    [ "$gw $gh" = "300 200" ] || fail "the canvas shows $gw x $gh, not 300 x 200 $at"
    read -r rw rh rx ry <<<"$(box "$tmp/during.png" 'rgb(255,0,0)')"
    [ "$rw" != none ] || fail "the engine's clear colour does not show around the canvas $at"
    # The clear colour fills the page (the window's width) from its top-left corner; the canvas
    # lies at its rect from there.
    [ "$rw" = $((1500 * scale)) ] || fail "the engine's picture is $rw wide, not the window's $((1500 * scale)) $at"
    [ "$((gx - rx)) $((gy - ry))" = "100 80" ] || fail "the canvas shows at ($((gx - rx)), $((gy - ry))), not (100, 80) $at"
    read -r bw _ bx _ <<<"$(box "$tmp/during.png" 'rgb(0,0,255)')"
    [ "$bw $((bx - rx))" = "$((200 * scale)) $((600 * scale))" ] ||
        fail "the page's opaque band is not on top of the picture ($bw wide at $((bx - rx))) $at"
    # Smaller, the window shows a picture of its new width, the canvas where it was.
    read -r gw gh gx gy <<<"$(box "$tmp/resized.png" 'rgb(0,255,0)')"
    read -r rw rh rx ry <<<"$(box "$tmp/resized.png" 'rgb(255,0,0)')"
    [ "$gw $gh $rw" = "300 200 $((1100 * scale))" ] ||
        fail "after the resize the canvas shows ${gw}x$gh in a picture $rw wide, not 300x200 in $((1100 * scale)) $at"
    [ "$((gx - rx)) $((gy - ry))" = "100 80" ] || fail "after the resize the canvas moved $at"
    [ "$(box "$tmp/after.png" 'rgb(0,255,0)')" = none ] || fail "after the stop the engine's canvas still shows $at"
    [ "$(box "$tmp/after.png" 'rgb(255,0,0)')" = none ] || fail "after the stop the engine's clear colour still shows $at"
    # A second start shows the same picture in the same layer: a second layer would share the
    # slot with the first and show a picture of another size.
    [ "$(box "$tmp/again.png" 'rgb(0,255,0)') / $(box "$tmp/again.png" 'rgb(255,0,0)')" = \
        "$(box "$tmp/resized.png" 'rgb(0,255,0)') / $(box "$tmp/resized.png" 'rgb(255,0,0)')" ] ||
        fail "a second start does not show the picture as the first did $at"
}

pass 1 1600x1000
pass 2 3200x2000
echo "PASS"
