#!/usr/bin/env bash
# Builds the libFuzzer target of archive unpacking with clang (ASan and
# UBSan) and runs it for a time budget: run_fuzzers.sh [seconds] (default
# 600 s, target archive_extract). Each input is an archive's bytes or a
# description of tar or zip entries; the corpus starts from a few of each.
# Exits non-zero when the fuzzer left a crash, leak or timeout artifact
# (kept in HALVO_FUZZ_ARTIFACTS when that names a folder).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)"
seconds="${1:-600}"
target=archive_extract
seed="${HALVO_TEST_SEED:-20261219}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
artifacts="${HALVO_FUZZ_ARTIFACTS:-$out}"
command -v clang++ >/dev/null || { echo "clang++ not installed: skipped"; exit 0; }
# The harness unpacks under this folder; the seeds name paths inside it.
export HALVO_FUZZ_WORK="$out/work"
clang++ -std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root" \
  $(pkg-config --cflags libarchive) "$root/tests/platform/archive/fuzz/${target}_fuzzer.cpp" \
  "$root/platform/archive/archive_extract.cpp" "$root"/util/log/log.cpp "$root"/util/time/date_time.cpp \
  "$root"/platform/debug_output/debug_output.cpp $(pkg-config --libs libarchive) -lpthread -o "$out/${target}_fuzzer"
mkdir -p "$out/corpus" "$out/make"
# Real archives (first byte 0: the bytes as they are): a zip and a gzipped
# tar with a folder, a file and a link, and a manifest that names a file
# outside. Entry descriptions (first byte 1 pax, 2 ustar, 3 zip): type,
# name, link or contents, each text led by its length.
(cd "$out/make" && mkdir -p d && printf 'hello' >d/a.txt && ln -s a.txt d/l &&
  /usr/bin/python3 -c "import zipfile; z=zipfile.ZipFile('z.zip','w'); z.writestr('d/a.txt','hi'); z.writestr('e/','')" &&
  tar czf t.tgz d && printf '#mtree\n./a type=file contents=%s\n' "$HALVO_FUZZ_WORK/p/sentinel/secret" >m.mtree)
for f in z.zip t.tgz m.mtree; do { printf '\x00'; cat "$out/make/$f"; } >"$out/corpus/$f"; done
printf '\x01\x00\x05a.txt\x02hi\x01\x04sub/\x02\x05sub/l\x05a.txt' >"$out/corpus/pax"
printf '\x02\x00\x01a\x01x\x03\x01b\x01a\x02\x01c\x02\xf5b' >"$out/corpus/ustar"
printf '\x03\x01\x04sub/\x00\x09sub/x.txt\x03abc\x02\x02\xf3a\x01x' >"$out/corpus/zip"
echo "$target libFuzzer: seed $seed, $seconds s"
status=0
"$out/${target}_fuzzer" -seed="$seed" -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "$out/corpus" >"$out/$target.log" 2>&1 || status=1
grep -a ' cov: ' "$out/$target.log" | tail -n 1 || true
tail -n 12 "$out/$target.log"
for f in "$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/timeout-* "$artifacts"/oom-*; do
  [ -e "$f" ] && { echo "artifact $f:"; head -c 400 "$f" | od -c | head -n 8; status=1; }
done
exit $status
