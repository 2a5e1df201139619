#!/usr/bin/env bash
# Builds everything and runs every test: native (CTest), page (Vitest) and end to end.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/setup.sh
build=${HV_BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$here/$build" ;; esac
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
(cd web && npx vitest run --passWithNoTests)
# The headless host in Debian's Chromium: the page's commands through the WebSocket bridge.
(cd web && node e2e/run.mjs "$build/app/halvane")
# The window protocol through the headless host's test routes, with the page in both windows.
(cd web && node e2e/window.mjs "$build/app/halvane")
