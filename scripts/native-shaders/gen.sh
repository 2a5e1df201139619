#!/usr/bin/env bash
# Makes the native engine's prepared programs from the viewer's programs (web/src/develop/renderer/
# programs.ts) into OUT_DIR: name.glsl, name.frag, name.layout.json per program and shaders.inc
# to embed; every GLSL 450 text is checked with glslangValidator for Vulkan, so a program the
# engine could not load fails the build here. Usage: gen.sh OUT_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:?usage: gen.sh OUT_DIR}
mkdir -p "$out"
out=$(cd "$out" && pwd)
esbuild="$root/web/node_modules/.bin/esbuild"
[ -x "$esbuild" ] || { echo "gen.sh: $esbuild missing (run scripts/setup.sh)" >&2; exit 1; }
command -v glslangValidator >/dev/null || { echo "gen.sh: glslangValidator missing (run scripts/setup.sh)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$esbuild" "$here/gen.ts" --bundle --platform=node --format=esm --log-level=warning --outfile="$tmp/gen.mjs"
node "$tmp/gen.mjs" "$out"
for frag in "$out"/*.frag; do
  if ! glslangValidator -V --target-env vulkan1.0 -S frag -o "$tmp/check.spv" "$frag" >"$tmp/log" 2>&1; then
    echo "gen.sh: $(basename "$frag") does not compile:" >&2
    cat "$tmp/log" >&2
    exit 1
  fi
done
