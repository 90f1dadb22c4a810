#!/usr/bin/env bash
# Builds libFuzzer targets of the custom layouts' reader with clang (ASan
# and UBSan) and runs each for a time budget: run_fuzzers.sh [seconds per
# target] [targets...] (default 600 s, target custom_layout_file: a stored
# customLayout.db as an edit or a write cut short may leave it). The corpus
# starts from real files of both layouts. Exits non-zero when a fuzzer left
# a crash, leak or timeout artifact (kept in HALVO_FUZZ_ARTIFACTS when that
# names a folder).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../../support/fuzz/libfuzzer.sh"
fuzz_init 600 "$@"
fuzz_targets custom_layout_file
# The log and what the SQLite wrapper stands on, as an archive of clang
# objects, so that only what the harness reaches is linked.
fuzz_archive layout $(fuzz_sources "$root"/util "$root"/platform)
# The store, its meta-object and the wrapper are built in sections and
# linked by lld, which drops what the harness never calls.
fuzz_cflags=($(pkg-config --cflags Qt5Core sqlcipher libsecret-1) -DSQLITE_HAS_CODEC)
"$(pkg-config --variable=host_bins Qt5Core)/moc" -I"$root" "$root/app/custom_layout/custom_layout_manager.h" \
  -o "$out/moc_custom_layout_manager.cpp"
fuzz_section_objects "$root"/app/custom_layout/custom_layout_manager.cpp "$out/moc_custom_layout_manager.cpp" \
  "$root"/platform/secret_store/secret_store.cpp "$root"/util/sql/*.cpp
fuzz_find_net_libs Qt5Core sqlcipher libsecret-1
for target in "${targets[@]}"; do
  fuzz_link "$target" "$root/tests/app/custom_layout/fuzz/${target}_fuzzer.cpp" "${fuzz_cflags[@]}" \
    "${fuzz_objects[@]}" "${fuzz_section_link[@]}" "$out/liblayout.a" "${fuzz_net_libs[@]}"
done
# Files of small pages: the current layout with a grid, a page of merged
# windows and a plain one; the older layout; empty tables; pages past the
# bound; no tables at all.
mkdir -p "$out/custom_layout_file"
pages='CREATE TABLE CustomLayout (PageID INTEGER PRIMARY KEY, RowNum INTEGER, ColumnNum INTEGER, CellNum INTEGER);'
cells='CREATE TABLE CellList (BeginCell INTEGER, EndCell INTEGER, PageIndex INTEGER, FOREIGN KEY (PageIndex) REFERENCES CustomLayout (PageID) ON DELETE CASCADE ON UPDATE CASCADE);'
seed_db() { rm -f "$out/custom_layout_file/$1"; sqlcipher "$out/custom_layout_file/$1" "PRAGMA page_size=512; $2" >/dev/null; }
seed_db current "$pages $cells INSERT INTO CustomLayout VALUES (0,4,4,16),(1,1,2,1),(2,2,2,0);
  WITH RECURSIVE i(n) AS (SELECT 0 UNION ALL SELECT n+1 FROM i WHERE n<15) INSERT INTO CellList SELECT n,n,0 FROM i;
  INSERT INTO CellList VALUES (0,1,1);"
seed_db older "CREATE TABLE CustomLayout (LayoutID INTEGER PRIMARY KEY, RowNum INTEGER, ColumnNum INTEGER, CellNum INTEGER);
  CREATE TABLE CellList (BeginCell INTEGER, EndCell INTEGER, LayoutIndex INTEGER);
  INSERT INTO CustomLayout VALUES (5,1,2,2),(9,2,2,1); INSERT INTO CellList VALUES (0,0,0),(1,1,0),(0,3,1);"
seed_db empty "$pages $cells"
seed_db many "$pages $cells WITH RECURSIVE i(n) AS (SELECT 0 UNION ALL SELECT n+1 FROM i WHERE n<70)
  INSERT INTO CustomLayout SELECT n,1,1,1 FROM i; INSERT INTO CellList SELECT 0,0,PageID FROM CustomLayout;"
seed_db other "CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('x');"
# Qt's leaks at exit are not the store's.
printf 'leak:libQt5Core.so\n' >"$out/lsan.supp"
export LSAN_OPTIONS="suppressions=$out/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# The harness writes each input as a file under TMPDIR, removed with $out.
export TMPDIR="$out"
for target in "${targets[@]}"; do fuzz_run "$target" 16384; done
fuzz_finish
