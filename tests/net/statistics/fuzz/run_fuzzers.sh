#!/usr/bin/env bash
# Builds libFuzzer targets of the usage statistics with clang (ASan and
# UBSan) and runs each for a time budget: run_fuzzers.sh [seconds per
# target] [targets...] (default 600 s, target upload_reply: what the
# uploaders do with a reply of the statistics service; also event_record,
# a cached record read back from a store changed outside, as the upload
# writes it out). The corpora start from a few real inputs of each kind.
# Exits non-zero when a fuzzer left a crash, leak or timeout artifact (kept
# in HALVO_FUZZ_ARTIFACTS when that names a folder).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../../support/fuzz/libfuzzer.sh"
fuzz_init 600 "$@"
fuzz_targets upload_reply event_record
# The statistics library and what it stands on, as an archive of clang
# objects, so that only what the harness reaches is linked. The store's
# SQL wrapper and the secret store need their packages' headers.
fuzz_archive stats $(fuzz_sources "$root"/util "$root"/net/aio "$root"/net/gateway "$root"/net/utils "$root"/platform \
  "$root"/net/statistics)
fuzz_store_archive
fuzz_find_net_libs sqlcipher libsecret-1
for t in "${targets[@]}"; do
  fuzz_link "$t" "$root/tests/net/statistics/fuzz/${t}_fuzzer.cpp" "$out/libstats.a" "$out/libstore.a" "$out/libstats.a" \
    "${fuzz_net_libs[@]}"
done

# Replies: accepted, refused with a reason, a code past 32 bits, no code;
# the first byte picks the reply bound (odd: the real one).
fuzz_seed_lines "$out/upload_reply" '\x01' <<'SEEDS'
{"error_code":0,"msg":"Success"}
{"error_code":-20601,"msg":"token expired","result":{}}
{"error_code":4294967296,"msg":"x"}
{"result":{"list":[1,2,3]},"msg":"no code"}
{"error_code":0.0}
SEEDS
# Rows: name, user hash, path, pvi, category, then the parameters text.
fuzz_seed_lines "$out/event_record" <<'SEEDS'
app_start\n5f4dcc3b5aa765d61d8327deb882cf99\n/main\npv1\ncommon\n{"dur":12,"ok":true}
crash\n\n\n\nexception\n{"exty":"WinCrash","list":[{"a":[1,[2,[3]]]}]}
login\nabc\n\n\ncore\nnot json {
SEEDS
for f in "$out"/event_record/*; do printf '%b' "$(cat "$f")" >"$f"; done

for target in "${targets[@]}"; do fuzz_run "$target" 65536; done
fuzz_finish
