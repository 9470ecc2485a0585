#!/usr/bin/env bash
# Runs the cross-built tests of build/mingw under Wine:
#
#   scripts/wine-ctest.sh [--locale LOCALE] [ctest arguments...]
#
# LOCALE (default ja_JP.UTF-8) decides the Windows code page the programs see: 932 for
# ja_JP.UTF-8, 1252 for en_US.UTF-8. The locale must be generated (scripts/test-all.sh does it).
#
# What it takes care of:
# - a private Wine prefix in build/mingw/wineprefix, made once: crash debugger off (a crash must
#   fail its test), the Wine fonts installed, the Japanese dialog fonts mapped to IPAPGothic,
#   windows without a window manager;
# - a virtual X display for the whole run (xvfb-run), for tests that open windows;
# - one persistent wineserver, started and warmed up with its output detached, so that no Wine
#   helper process keeps CTest's output pipes open; it is stopped at the end.
# The exit status is CTest's.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$ROOT/build/mingw
HERE=$ROOT/scripts/wine

locale=ja_JP.UTF-8
if [[ ${1:-} == --locale ]]; then
  [[ $# -ge 2 ]] || { echo "wine-ctest: --locale needs a value" >&2; exit 2; }
  locale=$2
  shift 2
fi

log() { printf 'wine-ctest: %s\n' "$*"; }
die() { printf 'wine-ctest: error: %s\n' "$*" >&2; exit 2; }

for tool in wine wineserver xvfb-run xauth x86_64-w64-mingw32-gcc-posix ctest; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/test-all.sh installs everything)"
done
[[ -f $BUILD/CTestTestfile.cmake ]] || die "no build in $BUILD: run cmake --preset mingw and cmake --build --preset mingw"
grep -qix "$(sed 's/UTF-8$/utf8/I' <<<"$locale")" <<<"$(locale -a 2>/dev/null || true)" ||
  die "locale $locale is not generated (Wine would fall back to plain C)"

# Everything below talks to Wine windows, so it runs inside one virtual display.
if [[ -z ${RVCONV_WINE_DISPLAY:-} ]]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" \
    env RVCONV_WINE_DISPLAY=1 bash "${BASH_SOURCE[0]}" --locale "$locale" "$@"
fi

export WINEPREFIX=$BUILD/wineprefix
export WINEARCH=win64
export WINEDEBUG=-all
export LC_ALL=$locale
unset WINESERVER WINELOADER

# shellcheck source=wine/prefix.sh
source "$HERE/prefix.sh"

prepare_prefix
trap stop_server EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
start_server

# Wine 8 now and then fails a process as it exits, after the test program has finished: the
# client prints "wine client error: ... write: Bad file descriptor" and the exit status is lost,
# or the exit hangs until CTest's time-out (also while CTest lists a program's tests). Such a
# failure says nothing about the test. Under load it also, rarely, fails a process before the
# test program starts (no output at all). wine_exit_faults_only succeeds when every failure in a
# CTest log is of these kinds: a failed test whose own output ends with Google Test's
# "[  PASSED  ]" line, one that printed nothing of Google Test's at all, or a test listing that
# was complete when the listing program timed out. Only then are the failed tests run once
# more (a program that really fails before its main fails again); any other failure stands.
wine_exit_faults_only() {
  awk '
    /Error running test executable/ { listing = 1; next }
    listing && /Process terminated due to timeout/ { listing_timeouts++; listing = 0; next }
    /Test +#[0-9]+: .*\*\*\*(Failed|Exception|Timeout)/ { close_block(); open_block = 1; failures++; next }
    open_block && (/^ *[0-9]+\/[0-9]+ Test +#/ || /^ *Start +[0-9]+:/) { close_block() }
    open_block && /Running main\(\)|\[==========\]/ { started = 1 }
    open_block && /\[  PASSED  \]/ { passed = 1 }
    open_block && /\[  FAILED  \]/ { failed = 1 }
    function close_block() {
      if (open_block && started && (!passed || failed)) real++
      open_block = 0; started = 0; passed = 0; failed = 0
    }
    END { close_block(); exit !((failures + listing_timeouts) > 0 && real == 0) }
  ' "$1"
}

log "running the tests under Wine with LC_ALL=$LC_ALL"
cd "$ROOT"
run_log=$(mktemp)
trap 'rm -f "$run_log"; stop_server' EXIT
status=0
ctest --preset mingw --output-on-failure "$@" >"$run_log" 2>&1 || status=$?
cat "$run_log"
if [[ $status -ne 0 ]] && wine_exit_faults_only "$run_log"; then
  log "every failure above is Wine failing a process after its test had passed; running again"
  status=0
  if grep -q 'Error running test executable' "$run_log"; then
    ctest --preset mingw --output-on-failure "$@" || status=$?
  else
    ctest --preset mingw --output-on-failure --rerun-failed "$@" || status=$?
  fi
fi
exit "$status"
