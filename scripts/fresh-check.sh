#!/usr/bin/env bash
# Runs the README's two commands on a machine that has never seen the project: a bare Debian 12
# root made with mmdebstrap (apt only), with the working tree copied in.
#
#   bash scripts/fresh-check.sh [--keep] [--only demo|test]     (as root)
#
# The root is built from this machine's own apt sources (deb entries only: deb-src entries are
# left out, so that the scripts must add what they need themselves). Inside it, in a chroot with
# /proc, /sys, /dev and a private /tmp mounted, it runs
#   bash scripts/demo.sh        and then        bash scripts/test-all.sh
# twice each (the second run must reuse what the first installed and built), and prints each
# command's status and time. Everything mounted is unmounted on every way out before the root is
# removed (--keep leaves the root in place and prints where). Not part of the test command.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
WORK=${RVCONV_FRESH_DIR:-/var/tmp/rvconv-fresh}
CHROOT=$WORK/root
keep=0
only=
while [[ $# -gt 0 ]]; do
  case $1 in
    --keep) keep=1 ;;
    --only) only=${2:?--only needs demo or test}; shift ;;
    *) echo "fresh-check: unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done

log() { printf 'fresh-check: %s\n' "$*"; }
die() { printf 'fresh-check: error: %s\n' "$*" >&2; exit 1; }

[[ $(id -u) -eq 0 ]] || die "run as root (mmdebstrap and chroot need it)"
if ! command -v mmdebstrap >/dev/null; then
  log "installing mmdebstrap"
  apt-get update -qq </dev/null && apt-get install -y -qq mmdebstrap </dev/null >/dev/null ||
    die "could not install mmdebstrap"
fi

# ---------------------------------------------------------------- mounts, undone on every exit

MOUNTED=()
mount_in() {  # mount_in TARGET MOUNT-ARGS...
  local target=$1
  shift
  mkdir -p "$target"
  mount "$@" "$target"
  MOUNTED+=("$target")
}
unmount_all() {
  local i
  for ((i = ${#MOUNTED[@]} - 1; i >= 0; i--)); do
    umount -R "${MOUNTED[$i]}" 2>/dev/null || umount -R -l "${MOUNTED[$i]}" 2>/dev/null || true
  done
  MOUNTED=()
}
cleanup() {
  local rc=$?
  # Processes left in the root (a wineserver, Xvfb) would keep its mounts busy.
  if [[ -d $CHROOT ]]; then
    local pid
    for pid in $(ls /proc | grep -E '^[0-9]+$'); do
      [[ $(readlink "/proc/$pid/root" 2>/dev/null) == "$CHROOT" ]] && kill -9 "$pid" 2>/dev/null
    done
  fi
  unmount_all
  if findmnt -rn -o TARGET | grep -qF "$CHROOT"; then
    echo "fresh-check: error: something is still mounted below $CHROOT; not removing it" >&2
    exit "$((rc == 0 ? 1 : rc))"
  fi
  if [[ $keep -eq 1 ]]; then
    log "the root is kept in $CHROOT"
  else
    rm -rf "$WORK"
  fi
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# ---------------------------------------------------------------- the bare root

# This machine's deb entries, without any deb-src entry.
host_sources() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f && $(basename "$f") != rvconv-* ]] || continue
    awk -v RS= -v ORS='\n\n' '
      !/(^|\n)Enabled:[ \t]*no/ {
        if (match($0, /(^|\n)Types:[^\n]*/)) {
          line = substr($0, RSTART, RLENGTH)
          if (line !~ /deb([ \t]|$)/) next
          gsub(/(^|\n)Types:[^\n]*/, "\nTypes: deb"); sub(/^\n/, "")
        }
        print
      }' "$f"
  done
}
host_list_sources() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $f && $(basename "$f") != rvconv-* ]] || continue
    grep -E '^[[:space:]]*deb[[:space:]]' "$f" || true
  done
}

rm -rf "$WORK"
mkdir -p "$WORK"
host_sources >"$WORK/host.sources"
host_list_sources >"$WORK/host.list"
mirrors=()
[[ -s $WORK/host.sources ]] && mirrors+=("$WORK/host.sources")
[[ -s $WORK/host.list ]] && mirrors+=("$WORK/host.list")
[[ ${#mirrors[@]} -gt 0 ]] || die "this machine has no deb entry to build the root from"

log "building a bare Debian 12 root in $CHROOT"
start=$SECONDS
mmdebstrap --variant=apt --mode=root bookworm "$CHROOT" "${mirrors[@]}" >"$WORK/mmdebstrap.log" 2>&1 ||
  { tail -n 20 "$WORK/mmdebstrap.log" >&2; die "mmdebstrap failed"; }
log "root ready in $((SECONDS - start)) s"
if grep -rqs '^[[:space:]]*deb-src\|Types:.*deb-src' "$CHROOT/etc/apt/sources.list" "$CHROOT/etc/apt/sources.list.d"; then
  die "the root has a deb-src entry; it would not be a fresh machine"
fi
cp -L /etc/resolv.conf "$CHROOT/etc/resolv.conf" 2>/dev/null || true

log "copying the working tree (without build output)"
mkdir -p "$CHROOT/src/rvconv"
tar -C "$ROOT" --exclude=./build --exclude=./demo-out --exclude=./dist --exclude=./.git -cf - . |
  tar -C "$CHROOT/src/rvconv" -xf -

mount_in "$CHROOT/proc" -t proc proc
mount_in "$CHROOT/sys" --rbind /sys
mount --make-rslave "$CHROOT/sys"
mount_in "$CHROOT/dev" --rbind /dev
mount --make-rslave "$CHROOT/dev"
mount_in "$CHROOT/tmp" -t tmpfs -o mode=1777 tmpfs

# ---------------------------------------------------------------- the README's two commands

declare -a LINES=()
overall=0
run_in_root() {  # run_in_root LABEL COMMAND
  local label=$1 command=$2 t0=$SECONDS rc=0
  log "running ($label): $command"
  chroot "$CHROOT" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    TERM=dumb CI=true bash -c "cd /src/rvconv && $command" </dev/null >"$WORK/$label.log" 2>&1 || rc=$?
  tail -n 25 "$WORK/$label.log"
  cp "$WORK/$label.log" "$ROOT/build/fresh-check-$label.log" 2>/dev/null || true
  LINES+=("$(printf '%-14s exit %3d  %5d s  %s' "$label" "$rc" "$((SECONDS - t0))" "$command")")
  [[ $rc -eq 0 ]] || overall=1
}

mkdir -p "$ROOT/build"
if [[ -z $only || $only == demo ]]; then
  run_in_root demo-1 "bash scripts/demo.sh"
fi
if [[ -z $only || $only == test ]]; then
  run_in_root test-1 "bash scripts/test-all.sh"
fi
if [[ -z $only || $only == demo ]]; then
  run_in_root demo-2 "bash scripts/demo.sh"
fi
if [[ -z $only || $only == test ]]; then
  run_in_root test-2 "bash scripts/test-all.sh"
fi

echo
log "results (logs in build/fresh-check-*.log):"
printf '  %s\n' "${LINES[@]}"
exit "$overall"
