#!/usr/bin/env bash
# Builds libFuzzer targets of the consumer cloud's business layer with clang
# (ASan and UBSan) and runs each for a time budget: run_fuzzers.sh [seconds
# per target] [targets...] (default 600 s, targets push_message: one text
# the push server sends, taken in by the push service; cloud_reply: the
# platform reply check, the device-details reply and the channel-mode
# envelope of a device text). The corpora start from real messages and
# replies. Exits non-zero when a fuzzer left a crash, leak or timeout
# artifact (kept in HALVO_FUZZ_ARTIFACTS when that names a folder).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../../support/fuzz/libfuzzer.sh"
fuzz_init 600 "$@"
fuzz_targets push_message cloud_reply
# The business library and what it stands on, as an archive of clang
# objects, so that only what the harness reaches is linked.
fuzz_archive halvo $(fuzz_sources "$root"/util "$root"/platform "$root"/net/aio "$root"/net/utils "$root"/net/gateway \
  "$root"/business/device "$root"/business/halvo)
fuzz_find_net_libs
for target in "${targets[@]}"; do
  fuzz_link "$target" "$root/tests/business/halvo/fuzz/${target}_fuzzer.cpp" "$out/libhalvo.a" "${fuzz_net_libs[@]}"
done

# Pushed messages: a device alarm with every member, one with numbers where
# texts go, another type, a bare acknowledgement request, a frame in pieces.
fuzz_seed_lines "$out/push_message" '\x01' <<'SEEDS'
{"id":11,"params":{"data":{"msgId":"m1","msgType":"halvoDeviceMsg","time":"1734652800","banner":{"title":"Motion","content":"Gate 1"},"inner":{"logId":9007199254740993,"msgType":3,"msgSubType":1,"devId":"D1","devType":"IPC","devName":"Gate","projectId":"P1","enterpriseId":"E1"}}}}
{"id":12,"params":{"data":{"msgType":"halvoDeviceMsg","time":1734652800.5,"banner":{"title":7,"content":true},"inner":{"logId":1,"msgType":2.9,"msgSubType":false,"devId":42}}}}
{"id":7,"params":{"data":{"msgType":"nmsAlarmMsg","inner":{"logId":1}}}}
{"id":8}
{"id":"x","params":{"data":{"msgType":"halvoDeviceMsg","inner":{"logId":"1"}}}}
SEEDS

# Replies, led by the reader's byte (taken modulo 4, so '0' to '3'): error
# codes of each kind, device details of both versions (a recorder with
# cameras, a multi-sensor camera), device texts (JSON, and text that is not).
fuzz_seed_lines "$out/cloud_reply" <<'SEEDS'
0{"error_code":0,"result":{}}
0{"error_code":-82401,"msg":"no"}
0{"error_code":4294967296}
0{"error_code":"0"}
1{"error_code":0,"result":{"ethernet":"aa:bb","ip":"10.0.0.2","deviceName":"NVR","deviceType":"NVR","channel":0,"deviceStatus":1,"ipcNum":2,"ipcList":[{"devId":"c1","channel":1},{"devId":"c2","channel":2}]}}
1{"error_code":" -5x"}
2{"error_code":0,"result":{"mac":"aa","ip":"10.0.0.3","deviceName":"Cam","parentId":"p","deviceStatus":1,"extendInfo":{"password":"x","protocol":"p","channel":1,"ipcNum":1,"ipcList":[{"deviceIndex":"i1","channel":1}],"previewCapability":{"multiSensor":"1","channelInfoVos":[{"channelName":"a","channelId":1,"sensorType":"2","msgPush":"1"}]}}}}
2{"error_code":0.5,"result":{"extendInfo":{"ipcList":{}}}}
3{"method":"getDeviceInfo","params":{"a":[1,2]}}
3not json
SEEDS
for target in "${targets[@]}"; do fuzz_run "$target" 8192; done
fuzz_finish
