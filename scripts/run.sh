#!/usr/bin/env bash
# Builds the application and starts it on a folder of generated sample photos: in a
# window when a display is available, else as the headless server, which prints the
# address to open in a browser.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/setup.sh
build=${HV_BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$here/$build" ;; esac
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build"
folder="$build/sample-photos"
bash scripts/install-desktop.sh "$build/app/halvane"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$build/app/halvane" -- "$folder"
fi
exec "$build/app/halvane" --serve --port 0 -- "$folder"
