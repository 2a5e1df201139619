#!/usr/bin/env bash
# Builds Halvane Studio and installs it as one self-contained folder that the program's
# self-updater can replace as a whole: the program, its bundled LibRaw in lib/, share/, and
# the identifier and build files (default ~/.local/opt/halvane). Then makes it the user's
# `halvane` (a link in ~/.local/bin) with its desktop entry.
# Usage: install.sh [FOLDER]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
dest=${1:-$HOME/.local/opt/halvane}
case "$dest" in /*) ;; *) dest="$PWD/$dest" ;; esac
bash scripts/setup.sh
build=${HV_BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$here/$build" ;; esac
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target halvane
# A running program's files are never written over: the new folder is made beside the old
# one and the two trade places.
mkdir -p "$(dirname "$dest")"
rm -rf "$dest.new" "$dest.old"
cmake --install "$build" --prefix "$dest.new"
if [ -e "$dest" ]; then mv "$dest" "$dest.old"; fi
mv "$dest.new" "$dest"
rm -rf "$dest.old"
bash scripts/install-desktop.sh "$dest/halvane"
echo "install: Halvane Studio build $(cat "$dest/halvane-build.txt") is in $dest"
