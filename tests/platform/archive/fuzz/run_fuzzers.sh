#!/usr/bin/env bash
# Builds the libFuzzer target of archive unpacking with clang (ASan and
# UBSan) and runs it for a time budget: run_fuzzers.sh [seconds] (default
# 600 s, target archive_extract). Each input is an archive's bytes or a
# description of tar or zip entries; the corpus starts from a few of each.
# Exits non-zero when the fuzzer left a crash, leak or timeout artifact
# (kept in HALVO_FUZZ_ARTIFACTS when that names a folder).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../../support/fuzz/libfuzzer.sh"
fuzz_init 600 "$@"
target=archive_extract
# The harness unpacks under this folder; the seeds name paths inside it.
export HALVO_FUZZ_WORK="$out/work"
fuzz_link $target "$root/tests/platform/archive/fuzz/${target}_fuzzer.cpp" $(pkg-config --cflags libarchive) \
  "$root/platform/archive/archive_extract.cpp" "${fuzz_log_sources[@]}" $(pkg-config --libs libarchive) -lpthread
corpus="$out/$target"
mkdir -p "$corpus" "$out/make"
# Real archives (first byte 0: the bytes as they are): a zip and a gzipped
# tar with a folder, a file and a link, and a manifest that names a file
# outside. Entry descriptions (first byte 1 pax, 2 ustar, 3 zip): type,
# name, link or contents, each text led by its length.
(cd "$out/make" && mkdir -p d && printf 'hello' >d/a.txt && ln -s a.txt d/l &&
  /usr/bin/python3 -c "import zipfile; z=zipfile.ZipFile('z.zip','w'); z.writestr('d/a.txt','hi'); z.writestr('e/','')" &&
  tar czf t.tgz d && printf '#mtree\n./a type=file contents=%s\n' "$HALVO_FUZZ_WORK/p/sentinel/secret" >m.mtree)
for f in z.zip t.tgz m.mtree; do { printf '\x00'; cat "$out/make/$f"; } >"$corpus/$f"; done
printf '\x01\x00\x05a.txt\x02hi\x01\x04sub/\x02\x05sub/l\x05a.txt' >"$corpus/pax"
printf '\x02\x00\x01a\x01x\x03\x01b\x01a\x02\x01c\x02\xf5b' >"$corpus/ustar"
printf '\x03\x01\x04sub/\x00\x09sub/x.txt\x03abc\x02\x02\xf3a\x01x' >"$corpus/zip"
fuzz_run $target 16384
fuzz_finish
