#!/usr/bin/env bash
# Runs two revisions of rvconv on the same inputs and compares everything they write and print:
#
#   scripts/compare-revisions.sh [--clean] BASE [HEAD]
#
# BASE and HEAD are git revisions; without HEAD the working tree (with its uncommitted changes)
# is compared. Each revision other than the working tree is checked out as a detached git
# worktree in build/compare/rev-<commit>/ and built there with the presets native (rvconv) and
# mingw (rvconv.exe, with its own scripts/build-mingw-deps.sh); the working tree uses its
# build/native and build/mingw. Worktrees, builds and inputs are kept, so a second run only runs;
# --clean removes build/compare/ (and the worktrees it holds) and exits.
#
# The inputs are made once by BASE's own tools: the sample game (rvconv-make-sample), the
# benchmark game at size factor 1 (make_bench_game game) and three rounds of damaged copies of
# the sample game (rvconv-mutate-files, as scripts/mutate-game.sh makes them). Both revisions
# then run, natively and as rvconv.exe under Wine, with English and Japanese messages:
#   convert  every input with -j 1 and -j 4 (-v, --log, SOURCE_DATE_EPOCH fixed; the games
#            --format alpha, the damaged rounds bmp, png and alpha at --level 1): the output
#            tree (names and bytes), the log file, standard output and error, the exit status;
#   list     --list of every file of each input: standard output and error, the exit status;
#   pack     each archive of every input packed back from its converted folder, and for the
#            sample and the benchmark game also with one picture edited, and --pack --new of
#            the converted tree: the written archive, the log file, standard output and error,
#            the exit status.
# Each run of HEAD sees the same paths as the run of BASE it is compared with. One line per
# comparison says "same" or "differs:" and where. Exit status: 0 all same, 1 something differs,
# 2 the revisions could not be built or run. RVCONV_JOBS sets the parallelism of the builds and
# of the runs (default: cores, at most 8). Needs what scripts/test-all.sh installs (Wine, the
# MinGW cross-compiler, the ja_JP.UTF-8 and en_US.UTF-8 locales, perl); writes below build/compare/.
# The cases run through functions named from the case list, which shellcheck cannot follow.
# shellcheck disable=SC2317
# shellcheck source-path=SCRIPTDIR
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
CACHE=$ROOT/build/compare
JOBS=${RVCONV_JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}
EPOCH=1700000000

log() { printf 'compare-revisions: %s\n' "$*" >&2; }
die() { printf 'compare-revisions: error: %s\n' "$*" >&2; exit 2; }
usage() { printf 'usage: scripts/compare-revisions.sh [--clean] BASE [HEAD]\n' >&2; exit 2; }

# ---------------------------------------------------------------- arguments

clean_cache() {
  local dir
  for dir in "$CACHE"/rev-*; do
    [[ -d $dir ]] || continue
    git -C "$ROOT" worktree remove --force "$dir" 2>/dev/null || rm -rf "$dir"
  done
  git -C "$ROOT" worktree prune
  rm -rf "$CACHE"
  log "removed $CACHE"
}

case ${1:-} in
  --clean) [[ $# -eq 1 ]] || usage; clean_cache; exit 0 ;;
  -h | --help) sed -n "2,/^# The cases run/{/^# The cases run/d;s/^# \\{0,1\\}//;p}" "${BASH_SOURCE[0]}"; exit 0 ;;
  '' | -*) usage ;;
esac
[[ $# -le 2 ]] || usage
[[ $JOBS =~ ^[1-9][0-9]*$ ]] || die "RVCONV_JOBS must be a positive number, not '$JOBS'"

for tool in git cmake ninja wine wineserver x86_64-w64-mingw32-g++-posix perl diff cmp; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/test-all.sh installs everything)"
done
for name in ja_JP en_US; do
  locale -a 2>/dev/null | grep -qix "$name.utf8" ||
    die "the locale $name.UTF-8 is not generated (scripts/test-all.sh generates it)"
done

commit_of() {
  git -C "$ROOT" rev-parse --verify --quiet "$1^{commit}" || die "'$1' is not a revision of $ROOT"
}
BASE_COMMIT=$(commit_of "$1")
if [[ $# -eq 2 ]]; then
  HEAD_COMMIT=$(commit_of "$2")
  HEAD_NAME="$2 ($(git -C "$ROOT" rev-parse --short "$HEAD_COMMIT"))"
else
  HEAD_COMMIT=
  HEAD_NAME="the working tree ($(git -C "$ROOT" describe --always --dirty))"
fi
BASE_NAME="$1 ($(git -C "$ROOT" rev-parse --short "$BASE_COMMIT"))"

mkdir -p "$CACHE/logs"

# ---------------------------------------------------------------- source trees and builds

# Prints the folder of a detached worktree at COMMIT, made or repaired as needed.
worktree_of() {
  local commit=$1 dir=$CACHE/rev-$1
  if [[ -d $dir && $(git -C "$dir" rev-parse HEAD 2>/dev/null) == "$commit" ]]; then
    git -C "$dir" checkout --quiet --force --detach "$commit" >&2
    printf '%s\n' "$dir"
    return 0
  fi
  rm -rf "$dir"
  git -C "$ROOT" worktree prune
  log "checking out $commit in ${dir#"$ROOT"/}"
  git -C "$ROOT" worktree add --quiet --force --detach "$dir" "$commit" >&2 ||
    die "git worktree add failed for $commit"
  printf '%s\n' "$dir"
}

# Runs a build step of TREE with its output in a log; on failure shows the log's end.
build_step() {
  local label=$1 tree=$2
  shift 2
  local out=$CACHE/logs/build-$label.log
  if ! (cd "$tree" && "$@") >>"$out" 2>&1; then
    tail -n 30 "$out" >&2
    die "building $label failed: $* (log: ${out#"$ROOT"/})"
  fi
}

# The MinGW libraries take a while to build: a tree whose deps script and toolchain file equal
# those of a tree that has them starts from a copy (the script then finds them up to date).
seed_mingw_deps() {
  local tree=$1 other
  [[ -f $tree/build/mingw-deps/.complete ]] && return 0
  for other in "$ROOT" "$CACHE"/rev-*; do
    [[ $other != "$tree" && -f $other/build/mingw-deps/.complete ]] || continue
    cmp -s "$tree/scripts/build-mingw-deps.sh" "$other/scripts/build-mingw-deps.sh" || continue
    cmp -s "$tree/cmake/mingw-w64-x86_64.cmake" "$other/cmake/mingw-w64-x86_64.cmake" || continue
    mkdir -p "$tree/build"
    rm -rf "$tree/build/mingw-deps"
    cp -a "$other/build/mingw-deps" "$tree/build/mingw-deps"
    return 0
  done
}

# Builds rvconv (and further native targets) and rvconv.exe in TREE.
build_tree() {
  local label=$1 tree=$2
  shift 2
  : >"$CACHE/logs/build-$label.log"
  log "building $label: rvconv${*:+ $*} (native), rvconv.exe (mingw)"
  build_step "$label" "$tree" cmake --preset native
  build_step "$label" "$tree" cmake --build --preset native -j "$JOBS" --target rvconv "$@"
  seed_mingw_deps "$tree"
  build_step "$label" "$tree" env RVCONV_JOBS="$JOBS" bash scripts/build-mingw-deps.sh
  build_step "$label" "$tree" cmake --preset mingw
  build_step "$label" "$tree" cmake --build --preset mingw -j "$JOBS" --target rvconv
}

BASE_TREE=$(worktree_of "$BASE_COMMIT")
if [[ -n $HEAD_COMMIT ]]; then HEAD_TREE=$(worktree_of "$HEAD_COMMIT"); else HEAD_TREE=$ROOT; fi
build_tree base "$BASE_TREE" rvconv-make-sample rvconv-mutate-files make_bench_game
build_tree head "$HEAD_TREE"

declare -A NATIVE_EXE=([base]=$BASE_TREE/build/native/rvconv [head]=$HEAD_TREE/build/native/rvconv)
declare -A WINE_EXE=([base]=$BASE_TREE/build/mingw/rvconv.exe [head]=$HEAD_TREE/build/mingw/rvconv.exe)

# ---------------------------------------------------------------- inputs

INPUTS=$CACHE/inputs-$BASE_COMMIT
SETS=(sample bench mutated-1 mutated-2 mutated-3)
if [[ ! -f $INPUTS/.complete ]]; then
  log "making the inputs with the tools of $BASE_NAME"
  rm -rf "$INPUTS"
  mkdir -p "$INPUTS"
  {
    "$BASE_TREE/build/native/tests/rvconv-make-sample" "$INPUTS/sample"
    "$BASE_TREE/build/native/bench/make_bench_game" game "$INPUTS/bench" 1
    for seed in 1 2 3; do
      "$BASE_TREE/build/native/tests/rvconv-mutate-files" --count 60 --seed "$seed" \
        "$INPUTS/sample" "$INPUTS/mutated-$seed"
    done
  } >"$CACHE/logs/inputs.log" 2>&1 || { tail -n 20 "$CACHE/logs/inputs.log" >&2; die "making the inputs failed"; }
  touch "$INPUTS/.complete"
fi
# Image format and PNG level per input: the damaged rounds as scripts/mutate-game.sh converts them.
declare -A SET_FORMAT=([sample]=alpha [bench]=alpha [mutated-1]=bmp [mutated-2]=png [mutated-3]=alpha)
declare -A SET_LEVEL=([sample]=9 [bench]=9 [mutated-1]=1 [mutated-2]=1 [mutated-3]=1)

# ---------------------------------------------------------------- running one program

RUN=$CACHE/run
rm -rf "$RUN"
mkdir -p "$RUN/cases" "$RUN/packsrc"

export WINEPREFIX=$CACHE/wineprefix
export WINEARCH=win64
export WINEDEBUG=-all
export SOURCE_DATE_EPOCH=$EPOCH
unset WINESERVER WINELOADER LANGUAGE LC_MESSAGES LANG
declare -A LOCALE_OF=([en]=en_US.UTF-8 [ja]=ja_JP.UTF-8)

# A Unix path as rvconv.exe takes it (Wine's drive Z: is the root).
windows_path() {
  local path=${1//\//\\}
  [[ $1 == /* ]] && path=Z:$path
  printf '%s\n' "$path"
}

# invoke DEST REV PLATFORM LANG DIR ARGS... runs one program in the folder DIR and keeps its
# standard output, standard error and exit status in DEST. Arguments of the form @path are
# paths (relative to DIR or absolute), given to rvconv.exe in its own form. A run taking more
# than RUN_LIMIT seconds is ended (status 124). Wine 8 now and then loses a process's exit as the
# process ends ("wine client error", or a process that does not end), and under load, rarely,
# fails a process before it starts (a failure status and no output at all; every run here
# prints something): then invoke fails, so that the caller can run it again.
RUN_LIMIT=120
invoke() {
  local dest=$1 rev=$2 platform=$3 lang=$4 dir=$5
  shift 5
  local args=() arg status=0
  for arg in "$@"; do
    if [[ $arg == @* ]]; then
      arg=${arg#@}
      [[ $platform == wine ]] && arg=$(windows_path "$arg")
    fi
    args+=("$arg")
  done
  mkdir -p "$dest"
  if [[ $platform == native ]]; then
    (cd "$dir" && LC_ALL=${LOCALE_OF[$lang]} timeout -k 10 "$RUN_LIMIT" "${NATIVE_EXE[$rev]}" "${args[@]}") \
      </dev/null >"$dest/stdout" 2>"$dest/stderr" || status=$?
  else
    (cd "$dir" && LC_ALL=${LOCALE_OF[$lang]} timeout -k 10 "$RUN_LIMIT" wine "${WINE_EXE[$rev]}" "${args[@]}") \
      </dev/null >"$dest/stdout" 2>"$dest/stderr" || status=$?
  fi
  printf '%s\n' "$status" >"$dest/status"
  [[ $platform == native ]] && return 0
  [[ $status -ne 124 ]] && ! grep -q '^wine client error' "$dest/stderr" &&
    [[ $status -eq 0 || -s $dest/stdout || -s $dest/stderr ]]
}

# invoke_in WORK DEST REV PLATFORM LANG DIR ARGS... runs invoke with an empty folder WORK (up to
# three times, each time emptied) and moves what the program wrote there into DEST.
invoke_in() {
  local work=$1 attempt
  shift
  for attempt in 1 2 3; do
    rm -rf "$work"
    mkdir -p "$work"
    invoke "$@" && break
    printf '%s: attempt %s, status %s\n' "$CASE_NAME" "$attempt" "$(<"$1/status")" >>"$RUN/repeated"
  done
  find "$work" -mindepth 1 -maxdepth 1 -exec mv -t "$1" {} +
  rm -rf "$work"
}

# ---------------------------------------------------------------- comparing

# Each comparison appends one line to the case's verdict file.
verdict() { printf '%s: %s\n' "$CASE_NAME" "$*" >>"$CASE_DIR/verdict"; }

# Line LINE of REV's FILE from a little before where it differs from the other's, 100 bytes.
line_near() {
  local file=$1 rev=$2 line=$3 base_line head_line at
  base_line=$(sed -n "${line}p" "$CASE_DIR/base/$file")
  head_line=$(sed -n "${line}p" "$CASE_DIR/head/$file")
  at=$(cmp <(printf '%s' "$base_line") <(printf '%s' "$head_line") 2>&1 | sed -nE 's/.* (byte|after byte) ([0-9]+).*/\2/p')
  at=${at:-1}
  local line_of=$base_line
  [[ $rev == head ]] && line_of=$head_line
  if [[ $at -gt 30 ]]; then
    printf '...%s' "$(LC_ALL=C cut -b "$((at - 20))-$((at + 79))" <<<"$line_of")"
  else
    LC_ALL=C cut -b 1-100 <<<"$line_of" | tr -d '\n'
  fi
}

# Where two files first differ (empty when they are equal); FILE is relative to the case.
# As text: the first differing line of each; else the byte.
first_difference() {
  local file=$1 as=$2 where line
  where=$(cd "$CASE_DIR" && cmp "base/$file" "head/$file" 2>&1 | head -n 1) || true
  [[ -z $where ]] && return 0
  if [[ $where =~ EOF\ on\ (base|head)/.*\ after\ byte\ ([0-9]+) ]]; then
    printf '%s ends after byte %s, the other goes on' "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}"
  elif [[ $as == text && $where =~ line\ ([0-9]+) ]]; then
    line=${BASH_REMATCH[1]}
    printf 'line %s: base "%s", head "%s"' "$line" "$(line_near "$file" base "$line")" \
      "$(line_near "$file" head "$line")"
  elif [[ $where =~ byte\ ([0-9]+) ]]; then
    printf 'byte %s (base %s bytes, head %s bytes)' "${BASH_REMATCH[1]}" \
      "$(wc -c <"$CASE_DIR/base/$file")" "$(wc -c <"$CASE_DIR/head/$file")"
  else
    printf '%s' "$where"
  fi
}

# compare_file WHAT FILE text|binary
compare_file() {
  local what=$1 file=$2 as=$3 difference
  if [[ ! -e $CASE_DIR/base/$file && ! -e $CASE_DIR/head/$file ]]; then
    verdict "$what same (none written)"
  elif [[ ! -e $CASE_DIR/base/$file || ! -e $CASE_DIR/head/$file ]]; then
    verdict "$what differs: written by $([[ -e $CASE_DIR/base/$file ]] && echo base || echo head) only"
  elif difference=$(first_difference "$file" "$as") && [[ -n $difference ]]; then
    verdict "$what differs: $difference"
  elif [[ $as == binary ]]; then
    verdict "$what same ($(wc -c <"$CASE_DIR/base/$file") bytes)"
  else
    verdict "$what same"
  fi
}

compare_status() {
  local base head
  base=$(<"$CASE_DIR/base/status") head=$(<"$CASE_DIR/head/status")
  if [[ $base == "$head" ]]; then verdict "exit status same ($base)"; else verdict "exit status differs: base $base, head $head"; fi
}

# compare_tree FOLDER [WHAT]
compare_tree() {
  local folder=$1 what=${2:-tree} listing count
  if [[ ! -d $CASE_DIR/base/$folder && ! -d $CASE_DIR/head/$folder ]]; then
    verdict "$what same (none written)"
    return 0
  fi
  mkdir -p "$CASE_DIR/base/$folder" "$CASE_DIR/head/$folder"
  if listing=$(cd "$CASE_DIR" && LC_ALL=C diff -r -q --no-dereference "base/$folder" "head/$folder" 2>&1); then
    count=$(find "$CASE_DIR/base/$folder" -type f | wc -l)
    verdict "$what same ($count files)"
  else
    count=$(grep -c '' <<<"$listing")
    listing=$(head -n 3 <<<"$listing" | sed -E \
      -e "s#^Files base/$folder/(.*) and head/$folder/.* differ\$#\\1 (bytes)#" \
      -e "s#^Only in (base|head)/$folder: #only in \\1: #" \
      -e "s#^Only in (base|head)/$folder/(.*): #only in \\1: \\2/#" | paste -sd ';' -)
    verdict "$what differs: $listing${count:+ ($count differences)}"
  fi
}

# ---------------------------------------------------------------- cases

# Every case runs BASE, then HEAD, in the same folder, and moves each one's results aside.
# run_revisions WORK PLATFORM LANG DIR ARGS... (as for invoke, after its DEST and REV)
run_revisions() {
  local work=$1 rev
  shift
  for rev in base head; do invoke_in "$work" "$CASE_DIR/$rev" "$rev" "$@"; done
}

case_convert() {
  local set=$1 jobs=$2 platform=$3 lang=$4
  local work=$RUN/work/$CASE_ID
  run_revisions "$work" "$platform" "$lang" "$work" -v -j "$jobs" --format "${SET_FORMAT[$set]}" \
    --level "${SET_LEVEL[$set]}" -o out --log @log.txt --batch "@$INPUTS/$set"
  compare_tree out
  compare_file log log.txt text
  compare_file stdout stdout text
  compare_file stderr stderr text
  compare_status
}

case_list() {
  local set=$1 platform=$2 lang=$3 files=()
  mapfile -t files < <(cd "$INPUTS" && find "$set" -type f | LC_ALL=C sort | sed 's/^/@/')
  run_revisions "$RUN/work/$CASE_ID" "$platform" "$lang" "$INPUTS" --list --format "${SET_FORMAT[$set]}" "${files[@]}"
  compare_file stdout stdout text
  compare_file stderr stderr text
  compare_status
}

# case_pack SET KIND ARCHIVE PLATFORM LANG, KIND unedited, edited or new.
case_pack() {
  local set=$1 kind=$2 archive=$3 platform=$4 lang=$5
  local work=$RUN/work/$CASE_ID source=$RUN/packsrc/$set
  local args=(-v --log @log.txt)
  case $kind in
    unedited) args+=(--pack "@$INPUTS/$set/data/$archive.pac" "@$source/converted/data/${archive}_pac") ;;
    edited) args+=(--pack "@$INPUTS/$set/data/$archive.pac" "@$source/edited-$archive/${archive}_pac") ;;
    new) args+=(--pack --new "@$source/converted/data") ;;
  esac
  run_revisions "$work" "$platform" "$lang" "$work" "${args[@]}" -o @new.pac
  compare_file "archive" new.pac binary
  compare_file log log.txt text
  compare_file stdout stdout text
  compare_file stderr stderr text
  compare_status
}

# case_pack_each SET PLATFORM LANG: every damaged archive of SET packed, one run after another,
# with its own converted folder (when its conversion wrote one) and with the converted folder
# of the sample game's archive it was made from (its entries then differ or are refused). Each
# run's archive, log, output and status are one folder of a tree.
case_pack_each() {
  local set=$1 platform=$2 lang=$3 work=$RUN/work/$CASE_ID source=$RUN/packsrc/$1
  local rev archive origin folder run archives=() folders
  mapfile -t archives < <(cd "$INPUTS/$set" && find . -type f -name '*.pac' | sed 's#^\./##' | LC_ALL=C sort)
  for rev in base head; do
    for archive in "${archives[@]}"; do
      origin=$(sed -E 's#_[0-9]+_[^/]*\.pac$##' <<<"$archive")
      folders=("own:$source/converted/${archive%.pac}_pac" "sample:$RUN/packsrc/sample/converted/${origin}_pac")
      for folder in "${folders[@]}"; do
        [[ -d ${folder#*:} ]] || continue
        run=$CASE_DIR/$rev/packs/${archive//\//_}-${folder%%:*}
        invoke_in "$work" "$run" "$rev" "$platform" "$lang" "$work" -v --log @log.txt \
          --pack "@$INPUTS/$set/$archive" "@${folder#*:}" -o @new.pac
      done
    done
  done
  compare_tree packs "archives, logs, outputs and statuses"
}

# The folders packed back: each input converted once by BASE (BMP, so that a picture can be
# edited in place), and for the two games per archive a copy of its folder with one picture's
# first pixel bytes inverted. Prints the archives that got an edited copy.
prepare_pack_sources() {
  local set=$1 source=$RUN/packsrc/$1 archive pictures=()
  mkdir -p "$source"
  (cd "$source" && "${NATIVE_EXE[base]}" -q -j "$JOBS" --format bmp -o converted --batch "$INPUTS/$set") \
    >"$source/convert.log" 2>&1 || true
  [[ $set == mutated-* ]] && return 0
  for archive in "$INPUTS/$set"/data/*.pac; do
    archive=$(basename "$archive" .pac)
    [[ -d $source/converted/data/${archive}_pac ]] || continue
    mkdir -p "$source/edited-$archive"
    cp -a "$source/converted/data/${archive}_pac" "$source/edited-$archive/"
    mapfile -t pictures < <(find "$source/edited-$archive" -type f -name '*.bmp' | LC_ALL=C sort)
    [[ ${#pictures[@]} -gt 0 ]] || continue
    # The first picture of 24 or 32 bits: its first 256 pixel bytes inverted.
    perl -e '
      for my $file (@ARGV) {
        open(my $h, "+<:raw", $file) or next;
        read($h, my $header, 54) == 54 or next;
        my $offset = unpack("V", substr($header, 10, 4));
        next if unpack("v", substr($header, 28, 2)) < 24;
        seek($h, $offset, 0) or next;
        read($h, my $pixels, 256) > 0 or next;
        seek($h, $offset, 0);
        print $h ($pixels ^ ("\xff" x length $pixels));
        close($h) or die;
        exit 0;
      }
      exit 1;' "${pictures[@]}" && printf '%s\n' "$archive"
  done
}

# ---------------------------------------------------------------- the case list

CASES=()
for set in "${SETS[@]}"; do
  for platform in native wine; do
    for lang in en ja; do
      for jobs in 1 4; do CASES+=("convert $set $jobs $platform $lang"); done
      CASES+=("list $set $platform $lang")
    done
  done
done
for set in "${SETS[@]}"; do
  mapfile -t edited < <(prepare_pack_sources "$set")
  if [[ $set == mutated-* ]]; then
    for platform in native wine; do
      for lang in en ja; do CASES+=("pack_each $set $platform $lang"); done
    done
    continue
  fi
  for archive in "$INPUTS/$set"/data/*.pac; do
    archive=$(basename "$archive" .pac)
    kinds=(unedited)
    [[ " ${edited[*]} " == *" $archive "* ]] && kinds+=(edited)
    for kind in "${kinds[@]}"; do
      for platform in native wine; do
        for lang in en ja; do CASES+=("pack $set $kind $archive $platform $lang"); done
      done
    done
  done
  for platform in native wine; do
    for lang in en ja; do CASES+=("pack $set new - $platform $lang"); done
  done
done

case_title() {
  local words
  read -r -a words <<<"$1"
  case ${words[0]} in
    convert) printf '%s --format %s -j %s, %s, %s' "${words[1]}" "${SET_FORMAT[${words[1]}]}" "${words[2]}" "${words[3]}" "${words[4]}" ;;
    list) printf '%s --list, %s, %s' "${words[1]}" "${words[2]}" "${words[3]}" ;;
    pack_each) printf '%s --pack of each archive, %s, %s' "${words[1]}" "${words[2]}" "${words[3]}" ;;
    pack)
      if [[ ${words[2]} == new ]]; then
        printf '%s --pack --new, %s, %s' "${words[1]}" "${words[4]}" "${words[5]}"
      else
        printf '%s --pack %s.pac %s, %s, %s' "${words[1]}" "${words[3]}" "${words[2]}" "${words[4]}" "${words[5]}"
      fi
      ;;
  esac
}

run_case() {
  local index=$1 words
  read -r -a words <<<"${CASES[$index]}"
  CASE_ID=$index
  CASE_DIR=$RUN/cases/$index
  CASE_NAME=$(case_title "${CASES[$index]}")
  mkdir -p "$CASE_DIR"
  "case_${words[0]}" "${words[@]:1}"
  touch "$CASE_DIR/done"
}

# ---------------------------------------------------------------- Wine and the run

# The private prefix and one detached server (prefix.sh), so that no Wine process holds this
# script's pipes.
# shellcheck disable=SC2034 # used by prefix.sh
BUILD=$CACHE HERE=$ROOT/scripts/wine
# shellcheck source=wine/prefix.sh
source "$ROOT/scripts/wine/prefix.sh"
cleanup() { stop_server; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
export LC_ALL=ja_JP.UTF-8
prepare_prefix
stop_server
detached wineserver -p
detached wine "${WINE_EXE[head]}" --version || die "Wine could not run ${WINE_EXE[head]}"
unset LC_ALL

log "comparing BASE $BASE_NAME with HEAD $HEAD_NAME: ${#CASES[@]} cases, $JOBS at a time"
started=$SECONDS
# The packing of every damaged archive takes longest: those cases start first.
order=()
for index in "${!CASES[@]}"; do [[ ${CASES[$index]} == pack_each* ]] && order+=("$index"); done
for index in "${!CASES[@]}"; do [[ ${CASES[$index]} == pack_each* ]] || order+=("$index"); done
for index in "${order[@]}"; do
  while [[ $(jobs -rp | wc -l) -ge $JOBS ]]; do wait -n || true; done
  run_case "$index" &
done
wait || true

printf 'BASE %s, HEAD %s\n' "$BASE_NAME" "$HEAD_NAME"
total=0 differing=0 broken=0 kept=()
for index in "${!CASES[@]}"; do
  if [[ ! -f $RUN/cases/$index/done ]]; then
    printf '%s: not completed (an error in this script; see above)\n' "$(case_title "${CASES[$index]}")"
    broken=1
    continue
  fi
  case_differs=0
  while IFS= read -r line; do
    printf '%s\n' "$line"
    total=$((total + 1))
    [[ $line == *": "*" differs: "* ]] && differing=$((differing + 1)) case_differs=1
  done <"$RUN/cases/$index/verdict"
  # Only the outputs of cases that differ are kept, for a look at them.
  if [[ $case_differs -eq 1 ]]; then
    kept+=("$(case_title "${CASES[$index]}"): ${RUN#"$ROOT"/}/cases/$index/{base,head}/")
  else
    rm -rf "$RUN/cases/$index"
  fi
done
repeated=0
[[ -f $RUN/repeated ]] && repeated=$(grep -c '' "$RUN/repeated")
printf '%d comparisons in %d cases, %d differ (%d s; %d Wine runs repeated after a fault of Wine)\n' \
  "$total" "${#CASES[@]}" "$differing" $((SECONDS - started)) "$repeated"
for line in "${kept[@]}"; do log "kept what differs: $line"; done
[[ $broken -eq 0 ]] || exit 2
[[ $differing -eq 0 ]] || exit 1
exit 0
