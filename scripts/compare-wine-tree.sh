#!/usr/bin/env bash
# Converts the game folder of rvconv-make-sample with the native rvconv and with the
# cross-built rvconv.exe under Wine, for every --format, and compares the two output trees
# byte for byte (PNG files without their tIME and tEXt chunks, which hold the time of
# writing), and once more with a fixed moment (SOURCE_DATE_EPOCH, --reproducible), where the
# PNG files must be equal byte for byte. Both must also end with the same exit status.
#
#   scripts/compare-wine-tree.sh [--scale N]
#
# Needs the native and mingw builds (their targets are built when missing) and the Wine
# prefix of scripts/wine-ctest.sh (made when missing). The Windows program runs under the
# Japanese locale (code page 932) and, when it is generated, a western one (code page 1252):
# the trees must not depend on the system's code page. The folders have Japanese names whose
# code page 932 form holds the byte 0x5C (表, ソ), so the wide command line and its conversion
# are part of the check.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
NATIVE=$ROOT/build/native
MINGW=$ROOT/build/mingw
scale=2
if [[ ${1:-} == --scale ]]; then
  [[ $# -ge 2 ]] || { echo "compare-wine-tree: --scale needs a value" >&2; exit 2; }
  scale=$2
fi

log() { printf 'compare-wine-tree: %s\n' "$*"; }
die() { printf 'compare-wine-tree: error: %s\n' "$*" >&2; exit 2; }

for tool in wine wineserver winepath cmake; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/test-all.sh installs everything)"
done
[[ -f $NATIVE/build.ninja ]] || die "no native build: run cmake --preset native"
[[ -f $MINGW/build.ninja ]] || die "no mingw build: run cmake --preset mingw"
cmake --build "$NATIVE" --target rvconv rvconv-make-sample rvconv-compare-trees >/dev/null
cmake --build "$MINGW" --target rvconv >/dev/null

export WINEPREFIX=$MINGW/wineprefix
export WINEARCH=win64
export WINEDEBUG=-all
unset WINESERVER WINELOADER
if [[ ! -f $WINEPREFIX/.rvconv-prefix ]]; then
  log "preparing the Wine prefix"
  bash "$ROOT/scripts/wine-ctest.sh" -R '^$' >/dev/null 2>&1 || true
  [[ -f $WINEPREFIX/.rvconv-prefix ]] || die "could not prepare the Wine prefix $WINEPREFIX"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/rvconv-wine-tree.XXXXXX")
detached() { "$@" </dev/null >/dev/null 2>&1; }
cleanup() {
  detached wineserver -k || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

locales=(ja_JP.UTF-8)
if locale -a 2>/dev/null | grep -qix 'en_US.utf8'; then locales+=(en_US.UTF-8); fi

game=$work/ゲーム表
outputs=$work/出力ソ
mkdir -p "$outputs"
"$NATIVE/tests/rvconv-make-sample" --scale "$scale" "$game" >/dev/null
# The Windows form of a path. winepath is a Wine program itself, and a fault of Wine now and
# then leaves it printing nothing (rvconv.exe then got an empty -o): it is asked up to three
# times, and the run ends (set -e) when it still maps nothing.
windows_path() {
  local mapped=""
  for _ in 1 2 3; do
    mapped=$(winepath -w "$1" 2>/dev/null) || mapped=""
    [[ -n $mapped ]] && break
  done
  [[ -n $mapped ]] || die "winepath could not map $1"
  printf '%s\n' "$mapped"
}

# winepath maps the Japanese names only under a UTF-8 locale, whatever the caller's is.
export LC_ALL=${locales[0]}
game_windows=$(windows_path "$game")

failed=0
for locale in "${locales[@]}"; do
  export LC_ALL=$locale
  # One persistent server per locale, detached, so that no Wine process holds our pipes.
  detached wineserver -k || true
  detached wineserver -w || true
  detached wineserver -p
  for format in bmp png alpha; do
    native_out=$outputs/native-$format
    wine_out=$outputs/wine-$format-$locale
    if [[ ! -d $native_out ]]; then
      native_status=0
      "$NATIVE/rvconv" -q --format "$format" -o "$native_out" --batch "$game" 2>/dev/null ||
        native_status=$?
      printf '%s\n' "$native_status" >"$native_out.status"
    fi
    native_status=$(<"$native_out.status")
    wine_status=0
    wine_out_windows=$(windows_path "$wine_out")
    wine "$MINGW/rvconv.exe" -q --format "$format" -o "$wine_out_windows" \
      --batch "$game_windows" </dev/null >/dev/null 2>"$wine_out.stderr" || wine_status=$?
    if [[ $native_status != "$wine_status" ]]; then
      log "$format, $locale: exit status $native_status natively, $wine_status under Wine; rvconv.exe said:"
      sed 's/^/    /' "$wine_out.stderr" | head -n 20
      failed=1
    fi
    if result=$("$NATIVE/tests/rvconv-compare-trees" "$native_out" "$wine_out"); then
      log "$format, $locale: ${result##*$'\n'}"
    else
      log "$format, $locale: the trees differ:"
      printf '%s\n' "$result" | sed 's/^/    /'
      failed=1
    fi
  done
  # Reproducible trees: with SOURCE_DATE_EPOCH, and with --reproducible (each input's
  # modification time), every file is the native one byte for byte, PNG time chunks included.
  for mode in epoch reproducible; do
    settings=() arguments=()
    if [[ $mode == epoch ]]; then settings=(SOURCE_DATE_EPOCH=1700000000); else arguments=(--reproducible); fi
    native_out=$outputs/native-$mode
    wine_out=$outputs/wine-$mode-$locale
    [[ -d $native_out ]] ||
      env "${settings[@]}" "$NATIVE/rvconv" -q --format png "${arguments[@]}" -o "$native_out" \
        --batch "$game" >/dev/null 2>&1 || true
    wine_out_windows=$(windows_path "$wine_out")
    env "${settings[@]}" wine "$MINGW/rvconv.exe" -q --format png "${arguments[@]}" \
      -o "$wine_out_windows" --batch "$game_windows" </dev/null >/dev/null 2>&1 || true
    if [[ -d $native_out ]] && diff -r -q "$native_out" "$wine_out" >"$wine_out.diff" 2>&1; then
      log "$mode, $locale: the PNG tree is byte-equal, time chunks included"
    else
      log "$mode, $locale: the PNG trees differ:"
      sed 's/^/    /' "$wine_out.diff" | head -n 20
      failed=1
    fi
  done
  # The way back under Wine: the archives packed from the converted folders are the originals,
  # and a new archive of the same tree is the one the native program writes.
  packs=$outputs/packs-$locale
  mkdir -p "$packs"
  for archive in sys bg; do
    original_windows=$(windows_path "$game/data/$archive.pac")
    folder_windows=$(windows_path "$outputs/wine-png-$locale/data/${archive}_pac")
    pack_windows=$(windows_path "$packs/$archive.pac")
    wine "$MINGW/rvconv.exe" --pack "$original_windows" "$folder_windows" -o "$pack_windows" \
      </dev/null >"$packs/$archive.out" 2>&1 || true
    if cmp -s "$packs/$archive.pac" "$game/data/$archive.pac"; then
      log "pack, $locale: $archive.pac packed back byte for byte"
    else
      log "pack, $locale: $archive.pac packed back from its converted folder differs from the original; rvconv.exe said:"
      sed 's/^/    /' "$packs/$archive.out" | head -n 20
      [[ -f $packs/$archive.pac ]] && cmp "$packs/$archive.pac" "$game/data/$archive.pac" 2>&1 | sed 's/^/    /'
      failed=1
    fi
  done
  "$NATIVE/rvconv" --pack --new "$outputs/native-png/data" -o "$packs/native-new.pac" >/dev/null 2>&1 || true
  folder_windows=$(windows_path "$outputs/native-png/data")
  pack_windows=$(windows_path "$packs/wine-new.pac")
  wine "$MINGW/rvconv.exe" --pack --new "$folder_windows" -o "$pack_windows" </dev/null >/dev/null 2>&1 ||
    true
  if [[ -s $packs/native-new.pac ]] && cmp -s "$packs/native-new.pac" "$packs/wine-new.pac"; then
    log "pack, $locale: a new archive of the converted tree is the native one"
  else
    log "pack, $locale: a new archive of the converted tree differs from the native one"
    failed=1
  fi
done
[[ $failed -eq 0 ]] && log "the Windows program writes the same trees as the native one"
exit "$failed"
