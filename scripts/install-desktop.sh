#!/usr/bin/env bash
# Makes the built program the user's Halvane Studio: `halvane` on the user's PATH
# (~/.local/bin), and the desktop entry in ~/.local/share/applications, so file managers
# offer it for photos and `halvane:` links reach it. Never in CI, never as root's
# throw-away home of a test run.
# Usage: install-desktop.sh PROGRAM
set -euo pipefail
prog=$(cd "$(dirname "${1:?usage: install-desktop.sh PROGRAM}")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
[ -n "${CI:-}" ] && exit 0
[ -n "${HOME:-}" ] && [ -w "$HOME" ] || exit 0
bin="$HOME/.local/bin" apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$bin" "$apps"
# A program the user put there themselves is left alone; our own link is refreshed.
if [ ! -e "$bin/halvane" ] || [ -L "$bin/halvane" ]; then ln -sfn "$prog" "$bin/halvane"; fi
install -m 0644 "$here/app/studio.halvane.Halvane.desktop" "$apps/studio.halvane.Halvane.desktop"
if command -v update-desktop-database >/dev/null; then update-desktop-database "$apps" 2>/dev/null || true; fi
if command -v xdg-mime >/dev/null; then xdg-mime default studio.halvane.Halvane.desktop x-scheme-handler/halvane 2>/dev/null || true; fi
