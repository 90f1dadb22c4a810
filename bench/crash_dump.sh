#!/usr/bin/env bash
# The crash file against a debugger's stack. 50 runs of the probe that dies
# of a null write, each writing its crash file, against 50 runs of the same
# probe stopped before the fault while eu-stack (elfutils) takes its stack
# from outside. Both less 50 runs of the probe that starts, installs the
# handler and exits, so that what is compared is fault to process end
# against stop to stack taken. Prints ours/anchor last.
set -euo pipefail
build="${HALVO_BUILD_DIR:?set HALVO_BUILD_DIR to the build tree}"
probe="$build/tests/app/crash_probe"
runs=50
if [ ! -x "$probe" ]; then echo "crash_dump: no probe at $probe" >&2; exit 1; fi
if ! command -v eu-stack >/dev/null; then echo "crash_dump: eu-stack missing (elfutils)" >&2; exit 1; fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/base" "$work/ours" "$work/anchor"
now() { date +%s%N; }

# The shell's own "Segmentation fault" notice is kept off the output.
run_probe() { { "$probe" "$1" "$2" bench canary >/dev/null 2>&1; } 2>/dev/null || true; }

# The three kinds of run take turns, so that a change in the machine's load
# falls on all of them alike.
base=0; ours=0; anchor=0
for ((i = 0; i < runs; i++)); do
  start=$(now); run_probe none "$work/base/crash.dmp"; base=$(( base + $(now) - start ))
  start=$(now); run_probe null-write "$work/ours/crash.dmp"; ours=$(( ours + $(now) - start ))
  start=$(now)
  "$probe" stop "$work/anchor/crash.dmp" bench canary >/dev/null 2>&1 &
  pid=$!
  # Waits for the stop (state T), with a deadline of about ten seconds.
  for ((t = 0; t < 10000; t++)); do
    state=$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null || echo gone)
    if [ "$state" = "T" ] || [ "$state" = "gone" ]; then break; fi
    sleep 0.001
  done
  eu-stack -p "$pid" >/dev/null 2>&1 || true
  kill -KILL "$pid" 2>/dev/null || true
  { wait "$pid"; } 2>/dev/null || true
  anchor=$(( anchor + $(now) - start ))
done
written=$(find "$work/ours" -name '*.dmp' | wc -l)
if [ "$written" -ne "$runs" ]; then echo "crash_dump: $written of $runs crash files written" >&2; exit 1; fi

echo "crash file, $runs runs: start and exit $((base / 1000000)) ms; with the fault and its file $((ours / 1000000)) ms; stopped and eu-stack $((anchor / 1000000)) ms"
awk -v o="$ours" -v a="$anchor" -v b="$base" 'BEGIN {
  ours = o - b; anchor = a - b; if (ours < 0) ours = 0
  printf "ratio ours/eu-stack %.3f\n", ours / anchor }'
