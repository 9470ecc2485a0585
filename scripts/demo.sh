#!/usr/bin/env bash
# Builds rvconv, writes the sample game folder and converts it into demo-out/ in the
# repository root, with PNG for the images that have an alpha channel and BMP for the rest:
#
#   bash scripts/demo.sh        (as root, or with sudo, when packages are missing)
#
# Installs the build packages with apt-get when they are missing. demo-out/ and the sample
# folder (build/sample-game/) are made afresh on every run.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
BUILD=$ROOT/build/native
GAME=$ROOT/build/sample-game
OUT=$ROOT/demo-out
JOBS=${RVCONV_JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}
export DEBIAN_FRONTEND=noninteractive

PACKAGES=(g++ cmake ninja-build pkg-config libpng-dev libdeflate-dev zlib1g-dev libgtest-dev googletest)

say() { printf 'demo: %s\n' "$*"; }
die() { printf 'demo: error: %s\n' "$*" >&2; exit 1; }

missing=()
for pkg in "${PACKAGES[@]}"; do
  [[ $(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null) == installed ]] || missing+=("$pkg")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  [[ $(id -u) -eq 0 ]] || die "missing packages: ${missing[*]} (run this script as root or with sudo)"
  say "installing ${missing[*]}"
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" </dev/null >/dev/null
fi

say "building rvconv"
cmake --preset native >/dev/null
cmake --build --preset native -j "$JOBS" --target rvconv rvconv-make-sample >/dev/null

rm -rf "$GAME" "$OUT"
"$BUILD/tests/rvconv-make-sample" "$GAME" | sed 's/^rvconv-make-sample: /demo: /'

say "converting: rvconv --format alpha -o demo-out --batch build/sample-game"
status=0
"$BUILD/rvconv" --format alpha -o "$OUT" --batch "$GAME" || status=$?
case $status in
  0) say "rvconv listed readme.txt as no game file: in a --batch that is no failure" ;;
  *) die "rvconv ended with exit status $status" ;;
esac

# What was written: how many files of each kind, and in which folders.
mapfile -t files < <(cd "$OUT" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[[ ${#files[@]} -gt 0 ]] || die "nothing was written into demo-out/"
declare -A kinds=()
for f in "${files[@]}"; do
  name=${f##*/}
  kind=${name##*.}
  [[ $name == *.* ]] || kind="(none)"
  case $kind in png | bmp | wav | ogg | tga) ;; *) kind="data" ;; esac
  kinds[$kind]=$(( ${kinds[$kind]:-0} + 1 ))
done
summary=""
for kind in png bmp tga wav ogg data; do
  [[ -n ${kinds[$kind]:-} ]] && summary+="${kinds[$kind]} $kind, "
done
say "wrote ${#files[@]} files into demo-out/: ${summary%, }"
printf '%s\n' "${files[@]}" | sed 's|/[^/]*$||' | uniq -c |
  while read -r count folder; do printf '  %3d  demo-out/%s/\n' "$count" "$folder"; done
