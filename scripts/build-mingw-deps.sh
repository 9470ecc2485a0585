#!/usr/bin/env bash
# Builds the static libraries the Windows cross-build links against and installs them into
# build/mingw-deps (override with RVCONV_MINGW_DEPS):
#   libpng     - from Debian's libpng1.6 source package,
#   libdeflate - from Debian's libdeflate source package,
#   GoogleTest - from Debian's googletest sources in /usr/src/googletest.
# zlib is the static libz.a of libz-mingw-w64-dev, used straight from the MinGW sysroot.
# The result is kept and reused until this script, the toolchain file or the packages change.
# Needs root (or a prepared apt) the first time, to enable Debian's source archive.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PREFIX=${RVCONV_MINGW_DEPS:-$ROOT/build/mingw-deps}
WORK=$PREFIX.work
TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake
SYSROOT=/usr/x86_64-w64-mingw32
JOBS=${RVCONV_JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}

log() { printf 'build-mingw-deps: %s\n' "$*"; }
die() { printf 'build-mingw-deps: error: %s\n' "$*" >&2; exit 1; }

for tool in x86_64-w64-mingw32-g++-posix cmake ninja dpkg-source apt-get; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/test-all.sh installs everything)"
done
[[ -f $SYSROOT/lib/libz.a ]] || die "$SYSROOT/lib/libz.a is missing (package libz-mingw-w64-dev)"
[[ -f /usr/src/googletest/CMakeLists.txt ]] || die "/usr/src/googletest is missing (package googletest)"

# Anything that changes the result changes the key.
cache_key() {
  {
    sha256sum "${BASH_SOURCE[0]}" "$TOOLCHAIN" | cut -d' ' -f1
    dpkg-query -W -f='${Package} ${Version}\n' \
      googletest libz-mingw-w64-dev g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  } | sha256sum | cut -d' ' -f1
}
KEY=$(cache_key)
if [[ -f $PREFIX/.complete && $(<"$PREFIX/.complete") == "$KEY" ]]; then
  log "up to date in $PREFIX"
  exit 0
fi

# apt-get source needs a deb-src entry for the archive the binary packages come from.
# Debian 12 keeps its entries in deb822 form (debian.sources); older systems in one-line form.
enable_debian_sources() {
  local dir=/etc/apt/sources.list.d
  local out822=$dir/rvconv-deb-src.sources outlist=$dir/rvconv-deb-src.list
  [[ -w $dir ]] || die "cannot write $dir: run as root once, or add a deb-src entry yourself"
  local f
  for f in "$dir"/*.sources; do
    [[ -f $f && $f != "$out822" ]] || continue
    # Copy every enabled Debian stanza of type deb as a deb-src stanza.
    awk -v RS= -v ORS='\n\n' '
      /(^|\n)URIs:[^\n]*debian/ && /(^|\n)Types:[^\n]*deb([ \t\n]|$)/ && !/(^|\n)Enabled:[ \t]*no/ {
        gsub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print
      }' "$f"
  done >"$out822"
  [[ -s $out822 ]] || rm -f "$out822"
  for f in /etc/apt/sources.list "$dir"/*.list; do
    [[ -f $f && $f != "$outlist" ]] || continue
    sed -n -E 's/^[[:space:]]*deb([[:space:]]+.*debian.*)$/deb-src\1/p' "$f"
  done >"$outlist"
  [[ -s $outlist ]] || rm -f "$outlist"
  [[ -f $out822 || -f $outlist ]] || die "found no Debian deb entry to derive a deb-src entry from"
  log "enabled Debian source packages; updating the package lists"
  apt-get update -qq
}

rm -rf "$PREFIX" "$WORK"
mkdir -p "$PREFIX" "$WORK"

# Fetches and unpacks Debian's source package $1 into $WORK/$2; prints the version.
fetch_source() {
  local package=$1 dir=$2
  log "fetching the $package source package" >&2
  # With no deb-src entry apt-cache exits 100: that only means "none known yet", not a failure.
  source_versions() {
    { apt-cache showsrc "$package" 2>/dev/null || true; } | sed -n 's/^Version: //p' | sort -u -r -V
  }
  local versions
  versions=$(source_versions)
  if [[ -z $versions ]]; then
    enable_debian_sources >&2
    versions=$(source_versions)
  fi
  # Newest first; a mirror may list a version in its index before its pool holds the files.
  local dsc= version
  for version in $versions; do
    if (cd "$WORK" && apt-get source --download-only -qq "$package=$version" >"$WORK/fetch.log" 2>&1); then
      dsc=$WORK/${package}_${version#*:}.dsc
      break
    fi
    log "$package $version could not be fetched; trying an older version" >&2
  done
  [[ -n $dsc && -f $dsc ]] || { cat "$WORK/fetch.log" >&2; die "apt-get source $package failed"; }
  # apt has checked the files against the signed index; without a keyring dpkg-source only warns.
  dpkg-source -x "$dsc" "$WORK/$dir" >"$WORK/extract.log" 2>&1 ||
    { cat "$WORK/extract.log" >&2; die "could not unpack $dsc"; }
  printf '%s\n' "${version#*:}"
}

libpng_version=$(fetch_source libpng1.6 libpng)
libdeflate_version=$(fetch_source libdeflate libdeflate)

cross_cmake() {
  cmake -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DRVCONV_MINGW_DEPS="$PREFIX" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DBUILD_SHARED_LIBS=OFF \
    "$@"
}

log "building libpng $libpng_version (static)"
cross_cmake -S "$WORK/libpng" -B "$WORK/libpng-build" \
  -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
  -DZLIB_LIBRARY="$SYSROOT/lib/libz.a" -DZLIB_INCLUDE_DIR="$SYSROOT/include" >"$WORK/libpng.log" 2>&1 ||
  { cat "$WORK/libpng.log"; die "libpng configuration failed"; }
cmake --build "$WORK/libpng-build" -j "$JOBS" >>"$WORK/libpng.log" 2>&1 &&
  cmake --install "$WORK/libpng-build" >>"$WORK/libpng.log" 2>&1 ||
  { tail -n 50 "$WORK/libpng.log"; die "libpng build failed"; }

# libdeflate 1.14 builds with a plain Makefile; its library is every C file of lib/ and
# lib/x86/, compiled as its Makefile does.
log "building libdeflate $libdeflate_version (static)"
(
  cd "$WORK/libdeflate"
  mkdir -p "$WORK/libdeflate-build" "$PREFIX/lib" "$PREFIX/include"
  for source in lib/*.c lib/x86/*.c; do
    object=$WORK/libdeflate-build/$(tr / _ <<<"${source%.c}").o
    x86_64-w64-mingw32-gcc-posix -O2 -fomit-frame-pointer -std=c99 -I. -Wall \
      -c "$source" -o "$object" || exit 1
  done
  x86_64-w64-mingw32-ar rcs "$PREFIX/lib/libdeflate.a" "$WORK"/libdeflate-build/*.o &&
    install -m 644 libdeflate.h "$PREFIX/include/libdeflate.h"
) >"$WORK/libdeflate.log" 2>&1 || { tail -n 50 "$WORK/libdeflate.log"; die "libdeflate build failed"; }

log "building GoogleTest $(dpkg-query -W -f='${Version}' googletest) (static)"
cross_cmake -S /usr/src/googletest -B "$WORK/gtest-build" \
  -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON >"$WORK/gtest.log" 2>&1 ||
  { cat "$WORK/gtest.log"; die "GoogleTest configuration failed"; }
cmake --build "$WORK/gtest-build" -j "$JOBS" >>"$WORK/gtest.log" 2>&1 &&
  cmake --install "$WORK/gtest-build" >>"$WORK/gtest.log" 2>&1 ||
  { tail -n 50 "$WORK/gtest.log"; die "GoogleTest build failed"; }

# Only static archives may be found, or the programs would need DLLs beside them.
if [[ -n $(find "$PREFIX" -name '*.dll' -o -name '*.dll.a') ]]; then
  die "an import library ended up in $PREFIX"
fi
[[ -f $PREFIX/include/png.h && -f $PREFIX/lib/libdeflate.a && -f $PREFIX/lib/libgtest.a ]] ||
  die "installation is incomplete"

rm -rf "$WORK"
printf '%s\n' "$KEY" >"$PREFIX/.complete"
log "installed into $PREFIX"
