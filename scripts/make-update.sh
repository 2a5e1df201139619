#!/usr/bin/env bash
# Makes one update for the self-updater from an install folder (what `cmake --install`
# writes): the archive, the manifest that names it and the manifest's detached signature.
#
# Usage: make-update.sh --key KEY.pem --url ARCHIVE_URL [--version TEXT] [--notes FILE] FOLDER OUT
#   KEY.pem      the release's Ed25519 private key (openssl genpkey -algorithm ed25519 -out KEY.pem).
#                Programs accept the update only when built with its public half as HV_UPDATE_KEY;
#                this script prints that value.
#   ARCHIVE_URL  the https address the archive will be served from; its last part names the file.
#   FOLDER       the install folder of the new build (its halvane-build.txt is the update's build).
# Writes OUT/<archive>, OUT/update.json and OUT/update.json.sig. update.json goes to the address
# the programs are built with (HV_UPDATE_URL), update.json.sig beside it, unchanged: the signature
# covers the manifest's exact bytes.
set -euo pipefail

usage() { echo "usage: make-update.sh --key KEY.pem --url ARCHIVE_URL [--version TEXT] [--notes FILE] FOLDER OUT" >&2; exit 2; }
die() { echo "make-update: $*" >&2; exit 1; }

key="" url="" version="0.1.0" notes_file=""
while [ $# -gt 0 ]; do
  case "$1" in
    --key) key=${2:?}; shift 2 ;;
    --url) url=${2:?}; shift 2 ;;
    --version) version=${2:?}; shift 2 ;;
    --notes) notes_file=${2:?}; shift 2 ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -eq 2 ] && [ -n "$key" ] && [ -n "$url" ] || usage
folder=$(cd "$1" && pwd) || die "no folder $1"
mkdir -p "$2"
out=$(cd "$2" && pwd)

[ -f "$key" ] || die "no key file $key"
case "$url" in https://*/?*) ;; *) die "the archive address must be https and end in a file name" ;; esac
[ -f "$folder/halvane" ] || die "$folder has no halvane program"
[ "$(tr -d '[:space:]' < "$folder/halvane.id" 2>/dev/null)" = "com.mirelle.halvane" ] || die "$folder/halvane.id does not name com.mirelle.halvane"
build=$(tr -d '[:space:]' < "$folder/halvane-build.txt" 2>/dev/null || true)
[[ "$build" =~ ^[1-9][0-9]{0,17}$ ]] || die "$folder/halvane-build.txt holds no build number"
notes=""
if [ -n "$notes_file" ]; then notes=$(cat "$notes_file"); fi

name=${url##*/}
archive="$out/$name"
# One folder in the archive; owners and times fixed so the same folder makes the same bytes.
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$(stat -c %Y "$folder/halvane-build.txt")" \
  -C "$(dirname "$folder")" -cf - "$(basename "$folder")" | gzip -n -9 > "$archive"
size=$(stat -c %s "$archive")
[ "$size" -le 4294967296 ] || die "the archive is larger than 4 GiB"
sha=$(sha256sum "$archive" | cut -d' ' -f1)

jq -n --arg id "com.mirelle.halvane" --argjson build "$build" --arg version "$version" --arg url "$url" \
  --arg sha256 "$sha" --argjson size "$size" --arg notes "$notes" \
  '{id: $id, build: $build, version: $version, url: $url, sha256: $sha256, size: $size, notes: $notes}' \
  > "$out/update.json"
openssl pkeyutl -sign -rawin -inkey "$key" -in "$out/update.json" -out "$out/update.json.bin"
base64 -w0 "$out/update.json.bin" > "$out/update.json.sig"
echo >> "$out/update.json.sig"
rm -f "$out/update.json.bin"

pub=$(openssl pkey -in "$key" -pubout -outform DER | base64 -w0)
echo "make-update: build $build, $size bytes, sha256 $sha" >&2
echo "make-update: programs built with -DHV_UPDATE_KEY=$pub accept it" >&2
