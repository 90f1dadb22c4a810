#!/usr/bin/env bash
# The crash report with its backup against a debugger's stack. 50 runs of
# the probe that dies of a null write with the handler as the service
# registry installs it (report in crash/, byte-equal copy in crashBackup/,
# the fatal text on standard error) against 50 runs of the same probe under
# `gdb -batch -ex run -ex bt`, which is what a user would otherwise do to
# learn where it died. Prints ours/gdb last.
set -euo pipefail
build="${HALVO_BUILD_DIR:?set HALVO_BUILD_DIR to the build tree}"
probe="$build/tests/app/crash_backup_probe"
runs=50
if [ ! -x "$probe" ]; then echo "crash_backup: no probe at $probe" >&2; exit 1; fi
if ! command -v gdb >/dev/null; then echo "crash_backup: gdb missing" >&2; exit 1; fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
now() { date +%s%N; }

ours=0; anchor=0
for ((i = 0; i < runs; i++)); do
  mkdir -p "$work/$i/crash" "$work/$i/crashBackup" "$work/$i/work" "$work/$i/gdb"
  start=$(now)
  { "$probe" null-write "$work/$i/crash/" "$work/$i/crashBackup/" canary "$work/$i/work/" >/dev/null 2>&1; } 2>/dev/null || true
  ours=$(( ours + $(now) - start ))
  start=$(now)
  gdb -nx -batch -iex "set debuginfod enabled off" -ex run -ex bt --args \
    "$probe" null-write "$work/$i/gdb/" "$work/$i/gdb/" canary "$work/$i/work/" >/dev/null 2>&1 || true
  anchor=$(( anchor + $(now) - start ))
  if ! cmp -s "$work/$i/crash/"* "$work/$i/crashBackup/"*; then
    echo "crash_backup: run $i left no equal report and backup" >&2; exit 1
  fi
done

echo "crash report and backup, $runs runs: $((ours / 1000000)) ms; gdb run and bt: $((anchor / 1000000)) ms"
awk -v o="$ours" -v a="$anchor" 'BEGIN { printf "ratio ours/gdb %.3f\n", o / a }'
