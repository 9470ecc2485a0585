#!/usr/bin/env bash
# The one test command: builds everything and runs every test suite.
#
#   sudo bash scripts/test-all.sh        (or as root: bash scripts/test-all.sh)
#
# On a fresh Debian 12 machine it first installs what is missing (apt-get) and generates the
# locales the tests use; later runs skip that and reuse the build folders. Phases:
#   native  - optimised build with assertions, unit tests
#   asan    - the same tests under AddressSanitizer and UndefinedBehaviorSanitizer
#   tsan    - the same tests under ThreadSanitizer (the conversion engine runs on threads)
#   mingw   - Windows cross-build (static), the same tests under Wine (code page 932)
#   mingw-en_US - tests labelled "locale" again under Wine with code page 1252 (if any)
#   wine-tree - rvconv.exe under Wine converts the sample game to the same trees as rvconv
#   mutate  - rvconv (sanitizer build) on about a thousand damaged game files
#   fuzz    - a short fuzzing run (if scripts/fuzz.sh exists)
# Every phase runs even when an earlier one failed; the exit status is non-zero if any failed.
# Logs go to build/test-logs/. RVCONV_JOBS sets the parallelism (default: cores, at most 8).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
LOGS=$ROOT/build/test-logs
JOBS=${RVCONV_JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}
export DEBIAN_FRONTEND=noninteractive

PACKAGES=(
  build-essential g++ cmake ninja-build pkg-config dpkg-dev
  libpng-dev libdeflate-dev zlib1g-dev libgtest-dev googletest
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
  wine wine64 xvfb xauth fonts-wine fonts-ipafont-gothic locales
  clang-14 libclang-rt-14-dev
  imagemagick pngcheck
)
LOCALES=(ja_JP.UTF-8 en_US.UTF-8)

say() { printf '\n==== %s ====\n' "$*"; }

# ---------------------------------------------------------------- machine set-up (fatal)

install_packages() {
  local missing=() pkg
  for pkg in "${PACKAGES[@]}"; do
    [[ $(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null) == installed ]] || missing+=("$pkg")
  done
  if [[ ${#missing[@]} -eq 0 ]]; then
    echo "all packages present"
    return 0
  fi
  [[ $(id -u) -eq 0 ]] || { echo "missing packages: ${missing[*]}; run as root to install them" >&2; return 1; }
  echo "installing: ${missing[*]}"
  apt-get update -qq </dev/null ||
    { echo "error: apt-get update failed (exit $?): the package lists could not be fetched" >&2; return 1; }
  apt-get install -y -qq "${missing[@]}" </dev/null ||
    { echo "error: apt-get install failed (exit $?) for: ${missing[*]}" >&2; return 1; }
}

generate_locales() {
  local wanted=() name present
  present=$(locale -a 2>/dev/null || true)
  for name in "${LOCALES[@]}"; do
    grep -qix "${name%.UTF-8}.utf8" <<<"$present" || wanted+=("$name")
  done
  if [[ ${#wanted[@]} -eq 0 ]]; then
    echo "locales present: ${LOCALES[*]}"
    return 0
  fi
  [[ $(id -u) -eq 0 ]] || { echo "locales missing: ${wanted[*]}; run as root to generate them" >&2; return 1; }
  for name in "${wanted[@]}"; do
    if grep -qE "^#? *${name//./\\.} UTF-8" /etc/locale.gen; then
      sed -i -E "s/^# *(${name//./\\.} UTF-8)/\\1/" /etc/locale.gen
    else
      echo "$name UTF-8" >>/etc/locale.gen
    fi
  done
  locale-gen || { echo "error: locale-gen failed (exit $?) for: ${wanted[*]}" >&2; return 1; }
}

phase_setup() {
  install_packages
  generate_locales
}

# ---------------------------------------------------------------- phases

# Builds a preset; its tests then run through the given command.
build_preset() {
  local preset=$1
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$JOBS"
}

phase_native() {
  build_preset native
  ctest --preset native -j "$JOBS"
}

phase_asan() {
  build_preset asan
  ctest --preset asan -j "$JOBS"
}

phase_tsan() {
  build_preset tsan
  ctest --preset tsan -j "$JOBS"
}

# System DLLs the Windows programs may import; anything else would have to ship beside them.
WINDOWS_SYSTEM_DLLS='^(kernel32|msvcrt|user32|gdi32|comctl32|comdlg32|shell32|ole32|oleaut32|advapi32|shlwapi|uxtheme|version|ws2_32|ntdll)\.dll$'

check_static_imports() {
  local exe dll bad=0
  while IFS= read -r -d '' exe; do
    while read -r dll; do
      if ! grep -qiE "$WINDOWS_SYSTEM_DLLS" <<<"$dll"; then
        echo "error: ${exe#"$ROOT"/} imports $dll (the programs must be linked statically)"
        bad=1
      fi
    done < <(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
  done < <(find "$ROOT/build/mingw" -name wineprefix -prune -o -name '*.exe' -print0)
  [[ $bad -eq 0 ]] && echo "Windows programs import system DLLs only"
  return "$bad"
}

phase_mingw() {
  bash scripts/build-mingw-deps.sh
  build_preset mingw
  check_static_imports
  bash scripts/wine-ctest.sh --locale ja_JP.UTF-8 -j "$JOBS"
}

# Tests labelled "locale" also run under a western code page, where cp932 is not the default.
locale_tests_exist() {
  local listing
  [[ -f build/native/CTestTestfile.cmake ]] || return 1
  listing=$(ctest --test-dir build/native -N -L locale 2>/dev/null) || return 1
  grep -qE '^Total Tests: [1-9]' <<<"$listing"
}

phase_mingw_en_US() {
  bash scripts/wine-ctest.sh --locale en_US.UTF-8 -j "$JOBS" -L locale
}

phase_wine_tree() {
  bash scripts/compare-wine-tree.sh
}

phase_mutate() {
  bash scripts/mutate-game.sh
}

phase_fuzz() {
  bash scripts/fuzz.sh --short
}

# ---------------------------------------------------------------- running and reporting

declare -a NAMES=() RESULTS=() TIMES=()
failed_any=0

run_phase() {
  local name=$1 start=$SECONDS rc
  shift
  say "$name"
  set +e
  # A command that fails inside a phase names itself, so that no phase ends with a bare status.
  ( set -Eeuo pipefail
    trap 'rc=$?; echo "error: phase $name: \"$BASH_COMMAND\" failed with exit $rc (${BASH_SOURCE[0]##*/}:$LINENO)" >&2' ERR
    "$@" ) 2>&1 | tee "$LOGS/$name.log"
  rc=${PIPESTATUS[0]}
  set -e
  NAMES+=("$name")
  TIMES+=("$((SECONDS - start))")
  if [[ $rc -eq 0 ]]; then
    RESULTS+=(ok)
  else
    RESULTS+=("FAILED (exit $rc)")
    failed_any=1
  fi
}

skip_phase() {
  NAMES+=("$1")
  TIMES+=(0)
  RESULTS+=("skipped: $2")
}

summary() {
  local i log passed=0 failed=0 total nfail line
  say "Summary"
  for i in "${!NAMES[@]}"; do
    printf '%-12s %5ss  %s\n' "${NAMES[$i]}" "${TIMES[$i]}" "${RESULTS[$i]}"
    log=$LOGS/${NAMES[$i]}.log
    [[ -f $log && ${RESULTS[$i]} != skipped* ]] || continue
    if [[ ${RESULTS[$i]} != ok ]]; then
      printf '    log: %s\n' "${log#"$ROOT"/}"
      # Why it failed: the phase's own error lines, or its last lines when it printed none.
      if grep -qE '(^|: )error:' "$log"; then
        grep -E '(^|: )error:' "$log" | tail -n 5 | sed 's/^/    /'
      else
        tail -n 5 "$log" | sed 's/^/    /'
      fi
    fi
    while IFS= read -r line; do
      printf '    %s\n' "$line"
      if [[ $line =~ tests\ failed\ out\ of\ ([0-9]+) ]]; then
        total=${BASH_REMATCH[1]}
        nfail=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$line")
        passed=$((passed + total - nfail))
        failed=$((failed + nfail))
      fi
    done < <(grep -E 'tests passed, [0-9]+ tests failed out of|^Total Test time|^[[:space:]]+[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess|Not Run|Exception)' "$log" || true)
  done
  printf '\ntests: %d passed, %d failed\n' "$passed" "$failed"
}

main() {
  local start=$SECONDS
  mkdir -p "$LOGS"
  rm -f "$LOGS"/*.log

  run_phase setup phase_setup
  if [[ ${RESULTS[0]} != ok ]]; then
    summary
    echo "the machine set-up failed; nothing was built" >&2
    exit 1
  fi

  run_phase native phase_native
  run_phase asan phase_asan
  run_phase tsan phase_tsan
  run_phase mutate phase_mutate
  run_phase mingw phase_mingw
  if locale_tests_exist; then
    run_phase mingw-en_US phase_mingw_en_US
  else
    skip_phase mingw-en_US "no tests labelled locale"
  fi
  run_phase wine-tree phase_wine_tree
  if [[ -f scripts/fuzz.sh ]]; then
    run_phase fuzz phase_fuzz
  else
    skip_phase fuzz "no scripts/fuzz.sh"
  fi

  summary
  printf 'total time %ss\n' "$((SECONDS - start))"
  exit "$failed_any"
}

main "$@"
