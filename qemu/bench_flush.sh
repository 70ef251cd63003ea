#!/usr/bin/env bash
# bench_flush.sh [FLUSHES]: pelmora.so's flush of a full 16x2 screen in a
# guest of Debian's kernel, through ppdev and through ioperm, against its
# floor: the acknowledged line changes of one flush times the board's
# latency, as build/bench/lcdd_flush_bench reckons it on the simulator. The
# line changes are counted on the host, in the trace of the board behind
# the guest's port. Needs the build and the kit (scripts/kernel_test.sh
# makes both). A benchmark, not a test: it prints the figures.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${PELMORA_BUILD:-$ROOT/build}"
KIT="${PELMORA_KERNEL_KIT:-$BUILD/qemu-kit}"
FLUSHES="${1:-40}"
export PELMORA_PPDEV_STANDIN_LIBRARY="$BUILD/tests/libppdev_standin.so"

run=$(mktemp -d /tmp/pelmora-bench-XXXXXX)
trap 'kill "$qemu" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$run"' EXIT
mkdir -p "$run/guest" "$run/hw"
chmod 700 "$run/hw"
hardware() { PELMORA_PC_DIR="$run/hw" "$BUILD/bin/pelmora-pc" "$@"; }
hardware lcd osc 270 >/dev/null

cat >"$run/guest/run.sh" <<END
export OUT='$run/guest' PELMORA_BIN_DIR='$BUILD/bin' GUEST_PROGRAMS='$BUILD/tests'
. '$ROOT/qemu/guest/lib.sh'
export PELMORA_PC_DIR=/tmp/pc
load_port || exit 1
pelmora-pc ports use parport0 >/dev/null || exit 1
record ppdev "\$GUEST_PROGRAMS/guest_flush_timer" "\$PELMORA_BIN_DIR/pelmora.so" $FLUSHES "\$OUT/ppdev"
checkpoint ppdev-done
pelmora-pc ports ioperm || exit 1
record ioperm "\$GUEST_PROGRAMS/guest_flush_timer" "\$PELMORA_BIN_DIR/pelmora.so" $FLUSHES "\$OUT/ioperm"
checkpoint ioperm-done
END
bash "$ROOT/qemu/boot_guest.sh" "$KIT" "$run" &
qemu=$!

# await FILE: until the guest makes it; fails when the guest powered off first.
await() {
  for _ in $(seq 6000); do
    [ -e "$run/guest/$1" ] && return 0
    kill -0 "$qemu" 2>/dev/null || { echo "the guest ended before $1:" >&2; cat "$run/guest/guest.log" >&2; exit 1; }
    sleep 0.05
  done
  echo "the guest never reached $1" >&2
  exit 1
}
printf '%-8s %12s %12s %14s %10s %8s\n' backend mean_us min_us line_changes floor_us ratio
for backend in ppdev ioperm; do
  await "$backend.at"
  hardware lcd trace --clear
  : >"$run/guest/$backend.go"
  await "at-$backend-done"
  [ "$(cat "$run/guest/$backend.status")" = 0 ] || { cat "$run/guest/$backend.out" >&2; exit 1; }
  events=$(hardware lcd state | grep -o '"trace_events":[0-9]*' | cut -d: -f2)
  # The trace is a ring: what fell out of it would not be counted.
  [ "$events" -le 65536 ] || { echo "$FLUSHES flushes overran the trace ($events events): take fewer" >&2; exit 1; }
  changes=$(hardware lcd trace --raw | grep -c '"kind": "line"')
  latency=$(hardware lcd state | grep -o '"latency_us":[0-9]*' | cut -d: -f2)
  read -r _ mean _ shortest <"$run/guest/$backend.out"
  awk -v b="$backend" -v mean="$mean" -v min="$shortest" -v c="$changes" -v n="$FLUSHES" -v l="$latency" 'BEGIN {
    per = c / n; floor = per * l
    printf "%-8s %12.0f %12.0f %14.1f %10.0f %8.2f\n", b, mean, min, per, floor, mean / floor }'
  : >"$run/guest/go-$backend-done"
done
wait "$qemu"
