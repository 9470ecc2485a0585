#!/usr/bin/env bash
# Builds the Windows programs and packs them for users who do not build:
#
#   scripts/package-windows.sh
#
# The result is dist/rvconv-VERSION-windows-x64.zip holding rvconv-gui.exe (the dialog) and
# rvconv.exe (the command line), both linked statically, so they run as they are on 64-bit
# Windows. Needs what scripts/test-all.sh installs (the MinGW-w64 cross-compiler).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$ROOT/build/mingw
DIST=$ROOT/dist
JOBS=${RVCONV_JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}
PROGRAMS=(rvconv-gui.exe rvconv.exe)

log() { printf 'package-windows: %s\n' "$*"; }
die() { printf 'package-windows: error: %s\n' "$*" >&2; exit 1; }

cd "$ROOT"
bash scripts/build-mingw-deps.sh
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$JOBS" --target rvconv-gui rvconv

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
[[ -n $version ]] || die "no project version in $BUILD/CMakeCache.txt"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
for program in "${PROGRAMS[@]}"; do
  [[ -f $BUILD/$program ]] || die "$BUILD/$program was not built"
  # Only system DLLs may be imported: the zip holds nothing else.
  while read -r dll; do
    grep -qiE '^(kernel32|msvcrt|user32|gdi32|comctl32|comdlg32|shell32|ole32|advapi32)\.dll$' <<<"$dll" ||
      die "$program imports $dll"
  done < <(x86_64-w64-mingw32-objdump -p "$BUILD/$program" | sed -n 's/^[[:space:]]*DLL Name: //p')
  x86_64-w64-mingw32-strip -o "$stage/$program" "$BUILD/$program"
done

mkdir -p "$DIST"
zip=$DIST/rvconv-$version-windows-x64.zip
rm -f "$zip"
(cd "$stage" && cmake -E tar cf "$zip" --format=zip "${PROGRAMS[@]}")
log "wrote ${zip#"$ROOT"/}:"
(cd "$stage" && ls -l "${PROGRAMS[@]}" | awk '{ printf "  %10d  %s\n", $5, $9 }')
