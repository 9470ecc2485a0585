#!/usr/bin/env bash
# Builds the Windows programs and packs them for users who do not build:
#
#   scripts/package-windows.sh
#
# The result is dist/rvconv-VERSION-windows-x64.zip holding rvconv-gui.exe (the dialog) and
# rvconv.exe (the command line), both linked statically, so they run as they are on 64-bit
# Windows, with readme.txt in English and readme-ja.txt in Japanese (docs/windows-readme.txt
# and docs/windows-readme-ja.txt, each with the options from rvconv.exe --help run under Wine
# in its language) and the licence texts of libpng, libdeflate and zlib from their Debian
# packages. Needs what scripts/test-all.sh installs (the MinGW-w64 cross-compiler, Wine,
# libpng16-16, libdeflate0, libz-mingw-w64).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$ROOT/build/mingw
DIST=$ROOT/dist
JOBS=${RVCONV_JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}
PROGRAMS=(rvconv-gui.exe rvconv.exe)
# Each readme and the locale its options are taken in.
READMES=(
  "readme.txt:$ROOT/docs/windows-readme.txt:C.UTF-8"
  "readme-ja.txt:$ROOT/docs/windows-readme-ja.txt:ja_JP.UTF-8"
)
# The libraries linked into the programs: libpng and libdeflate from the sources of their
# Debian packages, zlib from libz-mingw-w64.
LICENSES=(
  "LICENSE-libpng.txt:/usr/share/doc/libpng16-16/copyright"
  "LICENSE-libdeflate.txt:/usr/share/doc/libdeflate0/copyright"
  "LICENSE-zlib.txt:/usr/share/doc/libz-mingw-w64/copyright"
)

log() { printf 'package-windows: %s\n' "$*"; }
die() { printf 'package-windows: error: %s\n' "$*" >&2; exit 1; }

cd "$ROOT"
for tool in wine wineserver; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/test-all.sh installs everything)"
done
for license in "${LICENSES[@]}"; do
  [[ -f ${license#*:} ]] || die "${license#*:} is missing (scripts/test-all.sh installs its package)"
done
grep -qix ja_jp.utf8 <<<"$(locale -a 2>/dev/null || true)" ||
  die "locale ja_JP.UTF-8 is not generated (scripts/test-all.sh generates it)"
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

# The options as rvconv.exe itself states them, in each readme's language (Wine takes the
# Windows UI language from the locale), from the Wine prefix of the tests.
export WINEPREFIX=$BUILD/wineprefix WINEARCH=win64 WINEDEBUG=-all
unset WINESERVER WINELOADER
if [[ ! -f $WINEPREFIX/.rvconv-prefix ]]; then
  log "preparing the Wine prefix"
  bash scripts/wine-ctest.sh -R '^$' >/dev/null 2>&1 || true
  [[ -f $WINEPREFIX/.rvconv-prefix ]] || die "could not prepare the Wine prefix $WINEPREFIX"
fi
detached() { "$@" </dev/null >/dev/null 2>&1; }
trap 'detached wineserver -k || true; rm -rf "$stage"' EXIT
# The help's examples name paths the POSIX way (data/sys.pac, DIR/convert/): on Windows they
# read data\sys.pac and DIR\convert\.
windows_paths() { sed -E 's#([A-Za-z0-9_.]+)/#\1\\#g'; }
help_in() {
  local locale=$1 out=$2
  # A detached persistent server, so that no Wine helper holds on to this script's files.
  LC_ALL=$locale detached wineserver -p
  LC_ALL=$locale LANGUAGE= wine "$stage/rvconv.exe" --help </dev/null 2>/dev/null | tr -d '\r' |
    windows_paths >"$out" || die "rvconv.exe --help failed under Wine ($locale)"
  detached wineserver -k || true
  grep -qE '^(Usage|使い方): ' "$out" || die "rvconv.exe --help printed no usage ($locale)"
}

# Windows text files: CR LF, and a byte order mark so that every editor takes them as UTF-8.
windows_text() { printf '\xEF\xBB\xBF'; sed 's/$/\r/'; }
files=("${PROGRAMS[@]}")
for readme in "${READMES[@]}"; do
  IFS=: read -r name source locale <<<"$readme"
  help=$stage/help-$name
  help_in "$locale" "$help"
  awk -v version="$version" -v help="$help" '
    /^@OPTIONS@$/ { while ((getline line < help) > 0) print line; next }
    { gsub(/@VERSION@/, version); print }' "$source" | windows_text >"$stage/$name"
  grep -q '@[A-Z]*@' "$stage/$name" && die "$name kept a placeholder"
  files+=("$name")
done
for license in "${LICENSES[@]}"; do
  windows_text <"${license#*:}" >"$stage/${license%%:*}"
  files+=("${license%%:*}")
done

mkdir -p "$DIST"
zip=$DIST/rvconv-$version-windows-x64.zip
rm -f "$zip"
(cd "$stage" && cmake -E tar cf "$zip" --format=zip "${files[@]}")
log "wrote ${zip#"$ROOT"/}:"
(cd "$stage" && ls -l "${files[@]}" | awk '{ printf "  %10d  %s\n", $5, $9 }')
