#!/usr/bin/env bash
# Builds everything and runs every test: native (CTest), page (Vitest) and end to end.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
# Each step prints when it starts, so a slow run shows where its time went.
step() { echo "== $1 (at $((SECONDS / 60)) min $((SECONDS % 60)) s)"; }
step setup
bash scripts/setup.sh
build=${HV_BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$here/$build" ;; esac
step build
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build"
step "native tests"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
step "sanitizer build and tests"
# Decoding of damaged and hostile files once more under AddressSanitizer and UBSan.
asan=${HV_ASAN_BUILD_DIR:-build-asan}
cmake -S . -B "$asan" -G Ninja -DHV_SANITIZE=ON -DHV_BUILD_PAGE=OFF -DHV_BUILD_DESKTOP=OFF -DHV_BUILD_VISION=OFF
cmake --build "$asan" --target hvshim_tests hvcore_tests hvlink_tests
export LSAN_OPTIONS="suppressions=$here/cmake/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
"$asan/shim/hvshim_tests"
"$asan/core/hvcore_tests" --gtest_filter='Info.*:FujiProbe.*:CanonProbe.*:TiffEntries.*:ReadHead.*:LensDb.*:FixedLens.*'
# The phone link's parsing of what a hostile phone sends, under the same sanitizers.
"$asan/hvlink/hvlink_tests"
step fuzz
# The parsers of outside files under libFuzzer (clang-14; LibRaw instrumented too, cached per
# user like the normal build): built so they keep compiling, each run for a few seconds. Longer
# runs are `scripts/fuzz.sh SECONDS`, not a test.
bash scripts/fuzz.sh "${HV_FUZZ_SECONDS:-5}"
step "gallery server tests"
# The gallery server that stands in for the client-gallery service in the page's tests.
(cd tools/gallery-server && node --test test/*.test.mjs)
step lint
# The page's lint: the rules of hooks and promises left unhandled fail the run.
(cd web && npx eslint --max-warnings 0 .)
step "page tests"
# The lens-correction and camera-profile tests compare against the calibration library and Little CMS through these helpers.
(cd web && HV_LENS_ORACLE="$build/tools/lens_oracle" HV_ICC_ORACLE="$build/tools/icc_oracle" npx vitest run --passWithNoTests)
step "end-to-end checks"
# The end-to-end checks, a few at a time (scripts/e2e.sh), the longest first so the run ends sooner;
# "host" gives a check the built program.
e2e=(
  # Client galleries against our own gallery server on 127.0.0.1.
  "galleries.mjs host"
  # A submitted gallery attached by its deep link: the missing-originals question of "셀렉 완료 사진 받기" and the buttons of another gallery.
  "galleries-selects.mjs host"
  # People detection on the portrait and phone samples with the real vision tool: the tab's summaries, the copies kept beside the photos with their size and time, read back after a reload; V라인 narrowing the portrait's jaw in the viewer.
  "portrait.mjs host"
  # Exports on the real core: two recipes over three photos and an unreadable one, a lost GPU context retried, a refused target, originals, a print PDF.
  "export.mjs host"
  # The develop renderer in Chromium's WebGL2 (software rendering, no GPU needed).
  "render.mjs"
  # The tone and crop tools on the real core: the identity LUT over lut_hald, a crop and a turn in the sidecar, the LUT export beside the photo.
  "tone.mjs host"
  # The one-press tools on the real core: Ctrl+L writes an automatic exposure; the chart tool refuses a photo without a chart and profiles a generated chart DNG.
  "colourtools.mjs host"
  # The develop screen on the sample folder: a raw drawn, Exposure +1 on screen and in the sidecar, the viewer window following.
  "develop.mjs host"
  # The renderer's layers and masks in Chromium: each local effect inside its mask, the viewer matching the export.
  "render-layers.mjs"
  # The portrait operators on a generated face with hand-made masks: each changes only its masks.
  "render-portrait.mjs"
  # The liquify grid in the renderer: no grid and a zero grid are the unwarped render byte for byte; a hand-made grid moves a blob in source space through crops and turns.
  "render-liquify.mjs"
  # Layers and spots on the sample raw: a brush stroke on a turned photo in the sidecar, the AI row without the vision tool, a heal click.
  "layers-host.mjs host"
  # The AI eraser on a generated photo with a drawn line: a stroke over the line in the viewer becomes a fill beside the photo and one entry in the sidecar, the viewer no longer shows the line there and nothing else changed; undo, and the clearing button.
  "eraser.mjs host"
  # The browser on a generated folder: day headers, the thumbnail queue, marquee, stacks, rename, the face view on a portrait with the vision tool, compare.
  "browser.mjs host"
  # Lightroom XMP sidecars made by the check: the import box puts their exposure and rating into the photos' sidecars.
  "lightroom.mjs host"
  # The colour sections on the raw sample: a .dcp in the profile folder offered, chosen with a white-balance preset, in the sidecar.
  "colour.mjs host"
  # The capture tab with the stand-in gphoto2: naming preview and template, tethering by itself, shots, unplugging.
  "capture.mjs host"
  # The library tab: crumbs, a catalog of two folders, and a batch rename whose sidecars follow.
  "library.mjs host"
  # The tool panel and its editors in Chromium: tabs, held reset, card moves, curve, levels, wheels.
  "panels.mjs"
  # Camera profiles and looks in the renderer: DNG tables, learned looks, the tables of the camera step.
  "render-profiles.mjs"
  # The viewer's renderer through the native engine's recorder: a reference replay of its frames draws and reads the same as WebGL2.
  "engine-frames.mjs"
  # The native engine asked for in the headless host: its start refused, the viewer draws the same picture with WebGL2 and logs why.
  "engine-host.mjs host"
  # The viewer's renderer through the headless host's native engine on llvmpipe: its pictures, read-backs and histogram equal WebGL2's within 2 of 255; an engine failing after some frames hands over to WebGL2.
  "engine-compare.mjs host"
  # The Layers & Retouch tab in Chromium: layer buttons, rename, menu, mask switches, the AI row without the vision tool, spots.
  "layers.mjs"
  # The token field, the shortcut editor and the style tiles in Chromium.
  "tools.mjs"
  # The phone link in the header: no phone, then a simulated phone paired through link_pair, by name.
  "link.mjs host"
  # Photos and edits from a simulated phone: the open folder refreshed, the note for another session, its click, a reloaded record.
  "arrivals.mjs host"
  # The computer's camera (the stand-in gphoto2) driven by a simulated phone: its state, a set, shots, live frames, null on quitting.
  "relay.mjs host"
  # Edits survive quitting (the page asked, and SIGTERM) and an update whose save fails.
  "saves.mjs host"
  # The metadata tab on the real core: keywords of two selected photos in both sidecars, the keyword library and metadata presets through the settings store.
  "meta.mjs host"
  # The card import over a generated card of 800 photos: 600 cells, "already imported" by name and size, copies in calls of four.
  "cardImport.mjs host"
  # The page frame in both windows: last folder, viewer, opened files, the close button.
  "frame.mjs host"
  # The page's store against the real host: an edit lands in the photo's sidecar after the save delay.
  "store.mjs host"
  # The sessions home and the new-session dialog: a session made in a temporary folder, listed once.
  "sessions.mjs host"
  # The page's command client against the real core: ping, a folder listing, a decoded frame.
  "api.mjs host"
  # The window protocol through the headless host's test routes, with the page in both windows.
  "window.mjs host"
  # The headless host in Debian's Chromium: the page's commands through the WebSocket bridge.
  "run.mjs host"
)
bash scripts/e2e.sh "$build/app/halvane" "${e2e[@]}"
step done
