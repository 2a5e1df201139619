#!/usr/bin/env bash
# Builds LibRaw from Debian's source package of the release after this one (newer cameras,
# deflate-compressed DNG through zlib, OpenMP, lcms2) into a per-user cache keyed by version,
# so a rebuild of the project never redoes it. The archive address comes from the machine's
# own apt sources; nothing here names a mirror. Prints the install prefix on success.
# With --fuzz it builds the same recipe with clang-14, AddressSanitizer and the fuzzer's coverage
# instrumentation, for the fuzz targets (scripts/fuzz.sh), into a prefix of its own.
#
#   scripts/build_libraw.sh [--fuzz] [--print-prefix]
set -euo pipefail

variant=""
if [ "${1:-}" = "--fuzz" ]; then
  variant="-fuzz"
  shift
fi

suite=${HV_LIBRAW_SUITE:-trixie}
cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/halvane-build
work=$cache_root/libraw-src$variant
mkdir -p "$cache_root"

# Bumped whenever the configure options below change, so an old build is not reused.
recipe=2

# A finished install leaves a stamp; the newest one wins.
existing=$(ls -d "$cache_root"/libraw-*-r$recipe$variant/.done 2>/dev/null | sort -V | tail -n1 || true)
if [ -n "$existing" ]; then
  dirname "$existing"
  exit 0
fi
[ "${1:-}" = "--print-prefix" ] && exit 1

# The archive host of the main Debian entry, from deb822 files first, then the one-line list.
archive=""
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  archive=$(awk '/^URIs:/ {for (i = 2; i <= NF; i++) if ($i ~ /\/debian\/?$/) {print $i; exit}}' "$f")
  [ -n "$archive" ] && break
done
if [ -z "$archive" ] && [ -f /etc/apt/sources.list ]; then
  archive=$(awk '$1 == "deb" {for (i = 2; i <= NF; i++) if ($i ~ /^(https?|file):/ && $i ~ /\/debian\/?$/) {print $i; exit}}' /etc/apt/sources.list)
fi
if [ -z "$archive" ]; then
  echo "build_libraw: no Debian archive in the apt sources" >&2
  exit 1
fi

# A private apt configuration: the system's own lists and sources stay untouched.
apt_dir=$work/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: %s\n' \
  "$archive" "$suite" "$keyring" > "$apt_dir/parts/halvane-src.sources"
apt_opts=(-o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/parts"
  -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")
apt-get "${apt_opts[@]}" -q update >&2

src=$work/src
rm -rf "$src"
mkdir -p "$src"
# apt checks every file it fetches against the signed Sources index. Some mirrors and
# caching proxies do not serve the .dsc; the two tarballs then suffice, and Debian's patch
# series is applied by hand in the order dpkg-source would use.
(cd "$src" && apt-get "${apt_opts[@]}" -q source --download-only libraw >&2) || true
orig=$(ls "$src"/libraw_*.orig.tar.* 2>/dev/null | head -n1 || true)
deb=$(ls "$src"/libraw_*.debian.tar.* 2>/dev/null | head -n1 || true)
if [ -z "$orig" ] || [ -z "$deb" ]; then
  echo "build_libraw: the $suite source package of libraw could not be fetched" >&2
  exit 1
fi
version=$(basename "$orig" | sed -n 's/^libraw_\([0-9.]*\)\.orig\.tar\..*/\1/p')
prefix=$cache_root/libraw-$version-r$recipe$variant
mkdir -p "$src/tree"
tar -xf "$orig" -C "$src/tree" --strip-components=1
tar -xf "$deb" -C "$src/tree"
if [ -f "$src/tree/debian/patches/series" ]; then
  while read -r patch _; do
    case "$patch" in ''|'#'*) continue ;; esac
    patch -d "$src/tree" -p1 --forward --silent < "$src/tree/debian/patches/$patch" >&2
  done < "$src/tree/debian/patches/series"
fi

cd "$src/tree"
if [ ! -x configure ]; then autoreconf -fi >&2; fi
if [ -n "$variant" ]; then
  # Memory errors inside LibRaw stop a fuzz run; its own undefined arithmetic is left alone.
  flags="-O1 -g -fno-omit-frame-pointer -fsanitize=address,fuzzer-no-link"
  export CC=clang-14 CXX=clang++-14 CFLAGS="$flags" CXXFLAGS="$flags" LDFLAGS="-fsanitize=address"
fi
./configure --prefix="$prefix" --disable-static --enable-shared --enable-openmp --enable-lcms \
  --enable-zlib --disable-jasper --enable-jpeg --disable-examples >&2
make -j"${HV_LIBRAW_JOBS:-6}" >&2
make install >&2
touch "$prefix/.done"
rm -rf "$work"
echo "$prefix"
