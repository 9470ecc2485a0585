#!/usr/bin/env bash
# Takes a picture of the dialog in the middle of a job (a batch conversion of a sample game,
# held by Pause) under a virtual X display, with the Japanese dialog font of the Wine prefix:
#
#   scripts/screenshot-dialog.sh [--locale LOCALE] [OUTPUT.png]
#
# LOCALE (default ja_JP.UTF-8) gives Wine its UI language and so the dialog its language; the
# default OUTPUT is docs/dialog.png for Japanese and docs/dialog-en.png for any other.
#
# Needs the mingw build (cmake --preset mingw && cmake --build --preset mingw) and what
# scripts/test-all.sh installs (Wine, Xvfb, ImageMagick, the ja_JP.UTF-8 locale).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$ROOT/build/mingw
HERE=$ROOT/scripts/wine
DRIVER=$BUILD/tests/ui/rvconv_dialog_screenshot.exe
locale=ja_JP.UTF-8
if [[ ${1:-} == --locale ]]; then
  [[ $# -ge 2 ]] || { echo "screenshot-dialog: --locale needs a value" >&2; exit 2; }
  locale=$2
  shift 2
fi
default_output=$ROOT/docs/dialog.png
[[ $locale == ja* ]] || default_output=$ROOT/docs/dialog-en.png
OUTPUT=$(realpath -m "${1:-$default_output}")

log() { printf 'screenshot-dialog: %s\n' "$*"; }
die() { printf 'screenshot-dialog: error: %s\n' "$*" >&2; exit 2; }

for tool in wine wineserver xvfb-run xauth import x86_64-w64-mingw32-gcc-posix; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/test-all.sh installs everything)"
done
[[ -f $DRIVER ]] || die "no $DRIVER: run cmake --preset mingw and cmake --build --preset mingw"
grep -qix "$(sed 's/UTF-8$/utf8/I' <<<"$locale")" <<<"$(locale -a 2>/dev/null || true)" ||
  die "locale $locale is not generated"

if [[ -z ${RVCONV_WINE_DISPLAY:-} ]]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" \
    env RVCONV_WINE_DISPLAY=1 bash "${BASH_SOURCE[0]}" --locale "$locale" "$OUTPUT"
fi

export WINEPREFIX=$BUILD/wineprefix
export WINEARCH=win64
export WINEDEBUG=-all
# The dialog's texts follow the locale's messages (Wine's UI language). Wine's caption font
# has Japanese glyphs only under a Japanese code page, so an English picture keeps the
# Japanese system locale, as a Japanese Windows with an English display language has it.
if [[ $locale == ja* ]]; then
  export LC_ALL=$locale
else
  unset LC_ALL
  export LANG=ja_JP.UTF-8 LC_MESSAGES=$locale
fi
unset WINESERVER WINELOADER

# shellcheck source=wine/prefix.sh
source "$HERE/prefix.sh"

prepare_prefix
trap stop_server EXIT
start_server

# The program runs from C:\rvconv, so the picture shows the paths a user would see.
folder=$WINEPREFIX/drive_c/rvconv
rm -rf "$folder"
mkdir -p "$folder"
cp "$DRIVER" "$folder/"
ready=$folder/screenshot.ready
done_file=$folder/screenshot.done

log "converting a sample game in the dialog"
wine "$folder/$(basename "$DRIVER")" </dev/null >"$BUILD/screenshot-driver.log" 2>&1 &
driver=$!
for _ in $(seq 1200); do
  [[ -s $ready ]] && break
  kill -0 "$driver" 2>/dev/null || die "the dialog program ended early (see $BUILD/screenshot-driver.log)"
  sleep 0.1
done
[[ -s $ready ]] || die "the dialog did not get ready"

read -r x y width height <"$ready"
mkdir -p "$(dirname "$OUTPUT")"
import -window root -crop "${width}x${height}+${x}+${y}" +repage "$OUTPUT"
touch "$done_file"
wait "$driver" || die "the dialog program failed (see $BUILD/screenshot-driver.log)"
rm -rf "$folder"
log "wrote $OUTPUT (${width}x${height})"
