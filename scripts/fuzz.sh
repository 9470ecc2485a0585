#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz, clang) and runs every one of them for a while.
#
#   bash scripts/fuzz.sh [--seconds N | --short] [--jobs N] [--targets a,b,...]
#
#   --seconds N  run each target for N seconds (default 600)
#   --short      about 15 seconds each: the run inside scripts/test-all.sh
#   --jobs N     targets running at once (default: the number of cores)
#   --targets    a comma-separated subset (names as in fuzz/<name>.cpp)
#   -h, --help   show this usage and exit
#
# Each target starts from its seeds (written afresh by fuzz_seeds) and its corpus in
# build/fuzz/corpus/<target>, which grows from run to run. Any crash, leak, timeout, memory
# excess or sanitizer report is a finding: the input goes to build/fuzz/findings/<target>/,
# and the script exits non-zero. A summary of every target's figures ends the output; the
# full logs are in build/fuzz/logs/.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"

SECONDS_EACH=600
JOBS=$(nproc)
ONLY=""
# The usage is the comment at the top of this file.
usage() { awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "${BASH_SOURCE[0]}"; }
while [[ $# -gt 0 ]]; do
  case $1 in
    --seconds) SECONDS_EACH=$2; shift 2 ;;
    --short) SECONDS_EACH=15; shift ;;
    --jobs) JOBS=$2; shift 2 ;;
    --targets) ONLY=$2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "unknown option: $1" >&2; usage >&2; exit 2 ;;
  esac
done

# Per input: a few seconds at most. Memory: the harness makes heap requests above its own
# limit (256 MiB, 32 MiB where every pixel is encoded; libpng's blocks come from the same
# heap, zlib's through libpng) fail as out of memory, so anything above these figures is a
# real excess (the C++ library or a leak). The heap line of each target prints its largest request beside
# the bound "input x the format's maximum expansion"; only a lazily zeroed run-length canvas,
# and an encoder's buffer for one of its rows, may exceed that bound.
TIMEOUT=10
RSS_LIMIT_MB=2048
MALLOC_LIMIT_MB=512

# The formats each target meets (fuzz/dict/<format>.dict).
declare -A DICTS=(
  [png_probe]=png [ogg_probe]=ogg [wave_probe]=wave [bmp_probe]=bmp [tga_probe]=tga
  [bitmap]=bmp [edited_picture]="bmp png" [pgd_lz]=pgd_lz [pgd_lz_pack]=bmp [paths]=paths [bgm]="bgm wave ogg" [pac]="pac pgd bgm"
  [pgd]="pgd bmp tga" [pipeline]="pac pgd bgm png ogg wave bmp tga paths"
)

BUILD=$ROOT/build/fuzz
OUT=$BUILD/run
echo "building the fuzz targets"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" >/dev/null

mapfile -t TARGETS < "$BUILD/fuzz/targets.txt"
if [[ -n $ONLY ]]; then
  IFS=, read -r -a TARGETS <<<"$ONLY"
fi

rm -rf "$BUILD/seeds" "$OUT"
mkdir -p "$BUILD/seeds" "$OUT" "$BUILD/logs"
"$BUILD/fuzz/fuzz_seeds" "$BUILD/seeds"

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:allocator_may_return_null=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

run_target() {
  local t=$1 rc=0
  local corpus=$BUILD/corpus/$t findings=$BUILD/findings/$t tmp=$OUT/tmp/$t
  local log=$BUILD/logs/$t.log
  mkdir -p "$corpus" "$findings" "$tmp"
  local dict=() format
  if [[ -n ${DICTS[$t]:-} ]]; then
    for format in ${DICTS[$t]}; do cat "$ROOT/fuzz/dict/$format.dict"; done >"$OUT/$t.dict"
    dict=(-dict="$OUT/$t.dict")
  fi
  TMPDIR=$tmp "$BUILD/fuzz/fuzz_$t" "$corpus" "$BUILD/seeds/$t" "${dict[@]}" \
    -max_total_time="$SECONDS_EACH" -timeout="$TIMEOUT" -rss_limit_mb="$RSS_LIMIT_MB" \
    -malloc_limit_mb="$MALLOC_LIMIT_MB" -detect_leaks=1 -print_final_stats=1 \
    -artifact_prefix="$findings/" >"$log" 2>&1 || rc=$?
  rm -rf "$tmp"
  echo "$rc" >"$OUT/$t.rc"
}

echo "fuzzing ${#TARGETS[@]} targets for ${SECONDS_EACH}s each, $JOBS at a time"
running=0
for t in "${TARGETS[@]}"; do
  [[ -x $BUILD/fuzz/fuzz_$t ]] || { echo "no such target: $t" >&2; exit 2; }
  run_target "$t" &
  running=$((running + 1))
  if [[ $running -ge $JOBS ]]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=0
printf '\n%-12s %12s %8s %8s %14s  %s\n' target executions cov ft corpus result
for t in "${TARGETS[@]}"; do
  log=$BUILD/logs/$t.log
  rc=$(cat "$OUT/$t.rc" 2>/dev/null || echo 1)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  done_line=$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE|INITED)' "$log" | tail -1 || true)
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$done_line")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$done_line")
  corp=$(sed -nE 's/.* corp: ([0-9]+\/[0-9]+[a-zA-Z]*).*/\1/p' <<<"$done_line")
  findings=$(find "$BUILD/findings/$t" -type f -newer "$OUT" 2>/dev/null | wc -l)
  result=ok
  if [[ $rc -ne 0 || $findings -ne 0 ]]; then
    result="FINDING (exit $rc, $findings inputs in build/fuzz/findings/$t)"
    failed=1
  fi
  printf '%-12s %12s %8s %8s %14s  %s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "$result"
done
echo
for t in "${TARGETS[@]}"; do
  figures=$(sed -n 's/^rvconv heap figures: //p' "$BUILD/logs/$t.log" | tail -1)
  [[ -n $figures ]] && printf '%-12s heap: %s\n' "$t" "$figures"
done
if [[ $failed -ne 0 ]]; then
  echo
  for t in "${TARGETS[@]}"; do
    rc=$(cat "$OUT/$t.rc" 2>/dev/null || echo 1)
    [[ $rc -eq 0 ]] && continue
    echo "---- $t (build/fuzz/logs/$t.log)"
    grep -E 'ERROR|SUMMARY|check failed|runtime error|written outside|Test unit written' "$BUILD/logs/$t.log" | head -20
  done
  echo "fuzzing found problems" >&2
fi
exit "$failed"
