#!/usr/bin/env bash
# Builds libFuzzer targets of the gateway's reply readers with clang (ASan
# and UBSan) and runs each for a time budget: run_fuzzers.sh [seconds per
# target] [targets...] (default 600 s, target cloud_reply: the bounded JSON
# parse, the first checks of every consumer-cloud reply and the passthrough
# and device-cache readers). The corpus starts from a few real replies.
# Exits non-zero when a fuzzer left a crash, leak or timeout artifact (kept
# in HALVO_FUZZ_ARTIFACTS when that names a folder).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../../support/fuzz/libfuzzer.sh"
fuzz_init 600 "$@"
fuzz_targets cloud_reply
# The gateway and what it stands on, as an archive of clang objects, so that
# only what the harness reaches is linked.
fuzz_archive gateway $(fuzz_sources "$root"/util "$root"/net/aio "$root"/net/gateway "$root"/net/utils "$root"/platform)
fuzz_find_net_libs
for target in "${targets[@]}"; do
  fuzz_link "$target" "$root/tests/net/gateway/fuzz/${target}_fuzzer.cpp" "$out/libgateway.a" "${fuzz_net_libs[@]}"
done
# Replies as the cloud gives them; the first byte picks the passthrough kind
# and the cache operation.
mkdir -p "$out/cloud_reply"
n=0
while IFS= read -r line; do
  printf "\\x$(printf %02x $((n * 7 % 256)))%s" "$line" >"$out/cloud_reply/seed$n.json"
  n=$((n + 1))
done <<'SEEDS'
{"error_code":0,"result":{"responseData":{"error_code":0,"result":{"responses":[{"method":"get","result":{"device_info":{"name":"cam"}}}]}}}}
{"error_code":0,"result":{"shareIdCheckResult":[{"shareId":"s1","error_code":-20675}]}}
{"error_code":-20571,"msg":"Device is offline"}
{"error_code":0,"result":{"deviceList":[{"deviceId":"8012","alias":"ZnJvbnQ=","status":1}],"totalNum":1}}
{"error_code":0,"result":{"data":"{\"a\":1}","version":3,"updateTime":1700000000000}}
{"error_code":4294967296}
[1,2.5,-3e8,"\u00e9\ud83d\ude00",null,true]
SEEDS
for target in "${targets[@]}"; do fuzz_run "$target" 16384; done
fuzz_finish
