#!/usr/bin/env bash
# Runs rvconv (the sanitizer build) on a folder of damaged game files: the sample game cut
# short, bit-flipped, shuffled, with boundary values and with damage inside archive entries.
#
#   bash scripts/mutate-game.sh [--count N] [--seed S]
#
#   --count N  damaged copies of each sample file per round (default 60: 360 files a round)
#   --seed S   first seed (default 1); the three rounds use S, S+1, S+2
#
# Each round converts its own damaged folder with another image format (bmp, png, alpha),
# and lists it with --list. rvconv must never end with a signal or a sanitizer report, must
# exit 0, 1 or 3, must write nothing outside its output folder (its working folder, the
# temporary folder and the inputs stay as they were). On a failure, every file of the round
# is run on its own to name the ones that cause it. Works in build/mutate/.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"

COUNT=60
SEED=1
while [[ $# -gt 0 ]]; do
  case $1 in
    --count) COUNT=$2; shift 2 ;;
    --seed) SEED=$2; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

BUILD=$ROOT/build/asan
WORK=$ROOT/build/mutate
JOBS=$(( $(nproc) < 8 ? $(nproc) : 8 ))

echo "building rvconv and the sample tools (preset asan)"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$JOBS" --target rvconv rvconv-make-sample rvconv-mutate-files >/dev/null

rm -rf "$WORK"
mkdir -p "$WORK/cwd" "$WORK/tmp" "$WORK/logs"
"$BUILD/tests/rvconv-make-sample" "$WORK/game" >/dev/null

# Sanitizer reports get exit statuses of their own, so they are never taken for status 1.
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:exitcode=86
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=87

failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}

# Runs rvconv with a private working and temporary folder; sets STATUS, LOG holds stderr.
run_rvconv() {
  local log=$1
  shift
  STATUS=0
  (cd "$WORK/cwd" && TMPDIR=$WORK/tmp HOME=$WORK/cwd "$BUILD/rvconv" "$@") >"$log.out" 2>"$log" ||
    STATUS=$?
}

# 0 when the status and the output of one run are acceptable; else prints why.
judge() {
  local what=$1 log=$2 allowed=$3
  if [[ $STATUS -ge 128 ]]; then
    echo "$what: ended by signal $((STATUS - 128))"
    return 1
  fi
  if ! grep -qxE "$allowed" <<<"$STATUS"; then
    echo "$what: exit status $STATUS"
    return 1
  fi
  if grep -qE 'Sanitizer|runtime error:|LeakSanitizer' "$log"; then
    echo "$what: sanitizer report"
    return 1
  fi
  return 0
}

# Nothing may appear beside the output folders, and the inputs must not change.
check_confined() {
  local round=$1 sums=$2
  if [[ -n $(ls -A "$WORK/cwd") || -n $(ls -A "$WORK/tmp") ]]; then
    fail "round $round: files written into the working or temporary folder"
    find "$WORK/cwd" "$WORK/tmp" -mindepth 1 | head
  fi
  if ! (cd "$WORK" && sha256sum --quiet -c "$sums" >/dev/null 2>&1); then
    fail "round $round: input files were changed"
  fi
}

formats=(bmp png alpha)
total_files=0
for round in 0 1 2; do
  format=${formats[$round]}
  seed=$((SEED + round))
  in=mutated-$format
  "$BUILD/tests/rvconv-mutate-files" --count "$COUNT" --seed "$seed" "$WORK/game" "$WORK/$in" >/dev/null
  (cd "$WORK" && find game "$in" -type f -print0 | sort -z | xargs -0 sha256sum) >"$WORK/sums-$format"
  n=$(find "$WORK/$in" -type f | wc -l)
  total_files=$((total_files + n))

  run_rvconv "$WORK/logs/$format.log" -q --format "$format" --level 1 -o "$WORK/out-$format" \
    --batch "$WORK/$in"
  convert_status=$STATUS
  convert_ok=1
  judge "round $round (--format $format, $n files)" "$WORK/logs/$format.log" '0|1|3' || convert_ok=0

  mapfile -d '' -t files < <(find "$WORK/$in" -type f -print0 | sort -z)
  run_rvconv "$WORK/logs/list-$format.log" --list "${files[@]}"
  list_ok=1
  judge "round $round --list" "$WORK/logs/list-$format.log" '0|1|3' || list_ok=0
  check_confined "$round" "sums-$format"

  lines=$(grep -c "" "$WORK/logs/$format.log" || true)
  written=$(find "$WORK/out-$format" -type f | wc -l)
  echo "round $round: $n damaged files, --format $format: exit $convert_status, $written files written, $lines log lines"

  if [[ $convert_ok -eq 0 || $list_ok -eq 0 ]]; then
    failed=1
    echo "round $round: running each file on its own"
    for f in "${files[@]}"; do
      one=$WORK/logs/one.log
      rm -rf "$WORK/out-one"
      run_rvconv "$one" -q --format "$format" --level 1 -o "$WORK/out-one" "$f"
      judge "  ${f#"$WORK"/}" "$one" '0|1|3' || { cp "$one" "$WORK/logs/$(basename "$f").log"; }
      run_rvconv "$one" --list "$f"
      judge "  --list ${f#"$WORK"/}" "$one" '0|1|3' || { cp "$one" "$WORK/logs/$(basename "$f").list.log"; }
    done
  fi
done

if [[ $failed -ne 0 ]]; then
  echo "rvconv failed on damaged game files; logs in build/mutate/logs/" >&2
  exit 1
fi
echo "rvconv handled all $total_files damaged files: no signal, no sanitizer report, nothing outside the output folders"
