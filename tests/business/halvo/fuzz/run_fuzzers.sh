#!/usr/bin/env bash
# Builds libFuzzer targets of the consumer cloud's business layer with clang
# (ASan and UBSan) and runs each for a time budget: run_fuzzers.sh [seconds
# per target] [targets...] (default 600 s, target push_message: one text
# the push server sends, taken in by the push service). The corpus starts
# from real pushed messages. Exits non-zero when a fuzzer left a crash, leak
# or timeout artifact (kept in HALVO_FUZZ_ARTIFACTS when that names a folder).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../../support/fuzz/libfuzzer.sh"
fuzz_init 600 "$@"
fuzz_targets push_message
# The business library and what it stands on, as an archive of clang
# objects, so that only what the harness reaches is linked.
fuzz_archive halvo $(fuzz_sources "$root"/util "$root"/platform "$root"/net/aio "$root"/net/utils "$root"/net/gateway \
  "$root"/business/device "$root"/business/halvo)
fuzz_find_net_libs
fuzz_link push_message "$root/tests/business/halvo/fuzz/push_message_fuzzer.cpp" "$out/libhalvo.a" "${fuzz_net_libs[@]}"

# Pushed messages: a device alarm with every member, one with numbers where
# texts go, another type, a bare acknowledgement request, a frame in pieces.
fuzz_seed_lines "$out/push_message" '\x01' <<'SEEDS'
{"id":11,"params":{"data":{"msgId":"m1","msgType":"halvoDeviceMsg","time":"1734652800","banner":{"title":"Motion","content":"Gate 1"},"inner":{"logId":9007199254740993,"msgType":3,"msgSubType":1,"devId":"D1","devType":"IPC","devName":"Gate","projectId":"P1","enterpriseId":"E1"}}}}
{"id":12,"params":{"data":{"msgType":"halvoDeviceMsg","time":1734652800.5,"banner":{"title":7,"content":true},"inner":{"logId":1,"msgType":2.9,"msgSubType":false,"devId":42}}}}
{"id":7,"params":{"data":{"msgType":"nmsAlarmMsg","inner":{"logId":1}}}}
{"id":8}
{"id":"x","params":{"data":{"msgType":"halvoDeviceMsg","inner":{"logId":"1"}}}}
SEEDS

for target in "${targets[@]}"; do fuzz_run "$target" 8192; done
fuzz_finish
