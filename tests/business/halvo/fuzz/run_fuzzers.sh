#!/usr/bin/env bash
# Builds libFuzzer targets of the consumer cloud's business layer with clang
# (ASan and UBSan) and runs each for a time budget: run_fuzzers.sh [seconds
# per target] [targets...] (default 600 s, targets push_message: one text
# the push server sends, taken in by the push service; cloud_reply: the
# platform reply check, the device-details reply and the channel-mode
# envelope of a device text; account_values: the platform calls for one
# value, the newest version, the enterprise list and the subscriptions;
# account_login: the account calls and both sign-ins, step by step;
# tree_reply: the region and project lists; tree_store_cells: the stored
# cells of extra capabilities and channel cloud ids). The corpora start
# from real messages and replies. Exits non-zero when a fuzzer left a crash, leak or timeout
# artifact (kept in HALVO_FUZZ_ARTIFACTS when that names a folder).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../../support/fuzz/libfuzzer.sh"
fuzz_init 600 "$@"
fuzz_targets push_message cloud_reply account_values account_login tree_reply tree_store_cells
# The business library and what it stands on, as an archive of clang
# objects, so that only what the harness reaches is linked.
# The login's STUN step reaches the connection layer and its store.
fuzz_archive halvo $(fuzz_sources "$root"/util "$root"/platform "$root"/net/aio "$root"/net/utils "$root"/net/gateway \
  "$root"/net/npm "$root"/net/p2p "$root"/net/statistics "$root"/business/device "$root"/business/halvo)
fuzz_store_archive
fuzz_find_net_libs miniupnpc sqlcipher libsecret-1
for target in "${targets[@]}"; do
  fuzz_link "$target" "$root/tests/business/halvo/fuzz/${target}_fuzzer.cpp" "$out/libhalvo.a" "$out/libstore.a" \
    "$out/libhalvo.a" "${fuzz_net_libs[@]}"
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

# Account calls, led by the call's byte ('0' to '5'), their replies in the
# order the requests go, apart at " ¦ " (made 0xFF), the last piece of
# several being the login's Set-Cookie header: the current user, a login
# key, a business token, a logout refused, the cloud login, the management
# server's module spec (version 1 and version 2 encrypted) and its logins.
sed 's/ ¦ /\xff/g' <<'SEEDS' | fuzz_seed_lines "$out/account_login"
0{"error_code":0,"result":{"previewAllowTime":30,"authorityUpdateTime":"1700000000123"}}
0{"error_code":0,"result":{"authorityUpdateTime":17}}
1{"error_code":0,"result":{"loginAuthKey":"MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQCuxtigKuq3Z3t8LTdOKd52CTcuCv1nt9BiNUBcrBK960zlOGOw2C3oTxmmBL+rSONdbYjfOZ5X2gpxivIbKqJU/E6jHvGb+3xmV9wNFBI4YJ3trOXL9xJ8xQ0EFho1ittupPzevvdjyEUZ4qnY38PlehzD/DRL+/A2RLPNkqWiSwIDAQAB","loginKeyId":"k1"}}
1{"error_code":0,"result":{"loginAuthKey":"","loginKeyId":"k1"}}
2{"error_code":0,"result":"biz-token-1"}
2{"error_code":0,"result":{"token":1}}
3{"error_code":-82401,"msg":"no"}
4{"error_code":0} ¦ {"error_code":0,"result":"biz-token-1"} ¦ SESSION=abc; Path=/; HttpOnly
4{"error_code":-80001} ¦ x
5{"error_code":0,"result":{"version":1,"account":{"app/login":[1,2]}}} ¦ {"error_code":0} ¦ SESSION=abc; Path=/
5{"error_code":0,"result":{"version":2,"account":{"app/login":{"encrypted":true}}}} ¦ {"error_code":0,"result":{"loginAuthKey":"MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQCuxtigKuq3Z3t8LTdOKd52CTcuCv1nt9BiNUBcrBK960zlOGOw2C3oTxmmBL+rSONdbYjfOZ5X2gpxivIbKqJU/E6jHvGb+3xmV9wNFBI4YJ3trOXL9xJ8xQ0EFho1ittupPzevvdjyEUZ4qnY38PlehzD/DRL+/A2RLPNkqWiSwIDAQAB","loginKeyId":"k1"}} ¦ Gu9JSdoIRjSTtP9/BPeFEHlFq+yUOiZUqDHodylBf/uRnl2UkZFGZsE0vaR+gYPv6FuncCL0uAg2QksXw15melmSIUqITc4JTxR0o13sRZi3jEfTnVt0/hln2ZYlHShYQAEAeBpD36kWXyReXgoCB9f4rTqOnzu1OXIy454tgMA= ¦ SESSION=e
SEEDS

# Session replies, led by the call's byte ('0' to '5'): a plain call, one
# value of each kind, update answers (a full one, a size past an int, a
# code past an int), enterprise lists, both subscription forms.
fuzz_seed_lines "$out/account_values" <<'SEEDS'
0{"error_code":0,"result":{}}
1{"error_code":0,"result":{"value":"on"}}
1{"error_code":0,"result":{"value":2.5}}
1{"error_code":0,"result":{"value":[1]}}
2{"error_code":0,"result":{"versionCode":120,"versionName":"1.2.0","versionLog":"fixes","appUrl":"https://dl.example.com/a.exe","md5":"0cc175b9c0f1b6a831c399e269772661","size":" 1048576","upgradeLevel":1}}
2{"error_code":0,"result":{"versionCode":4294967360,"size":"2147483648"}}
2{"error_code":0,"result":{"versionCode":5.5,"size":"-12abc"}}
3{"error_code":0,"result":[{"enterpriseId":"E1","enterpriseCode":"c","enterpriseName":"Acme","rootProjectId":"P1","rootProjectName":"Root","pictureUrl":"","owner":true},{"enterpriseId":"E2","owner":0}]}
3{"error_code":0,"result":[1]}
4{"error_code":0,"result":{"ipcSubscribeTypes":[{"typeSign":"motion","typeName":"Motion"}],"nvrSubscribeTypes":[],"networkSubscribeTypes":[{}]}}
5{"error_code":0,"result":{"ipcSubscribeTypes":[{"typeSign":"motion","typeName":"Motion","isSubscribe":true}],"nvrSubscribeTypes":[{"typeSign":"disk","isSubscribe":1}]}}
SEEDS

# Device-tree replies, led by the reader's byte ('0' or '1'): region lists
# (root regions, children, a flag as text), project lists.
fuzz_seed_lines "$out/tree_reply" <<'SEEDS'
0{"error_code":0,"result":[{"regionId":"R1","regionName":"Hall","parentId":"","hasChildren":1,"order":1,"regionLevel":1,"sysType":0,"updateTime":"1734652800000"}]}
0{"error_code":0,"result":[{"regionId":"R2","regionName":"Gate","hasChildren":0,"order":2,"regionLevel":2},{"regionId":"R3","updateTime":"-5"}]}
0{"error_code":0,"result":[{"regionId":"R4","hasChildren":"1"}]}
1{"error_code":0,"result":[{"projectId":"P1","projectName":"Site","parentId":"","hasChildren":1,"isEditable":1,"order":0,"projectLvl":1,"createTime":"1700000000000","updateTime":"1734652800000"}]}
1{"error_code":0,"result":[{"projectId":"P2","createTime":"18446744073709551616x","updateTime":"12a"},{}]}
1{"error_code":0,"result":{}}
SEEDS

# Device store cells, led by the cell's byte ('0' or '1'): extra
# capabilities (all three, one damaged), channel-to-child tables.
fuzz_seed_lines "$out/tree_store_cells" <<'SEEDS'
0{"chmCap":{"supportChannelActivation":true,"supportNewPwdRule":false},"systemCap":{"supportActivate":true},"harddiskCap":{"supportDiskArea":1,"supportHDExtend":0,"supportSearchLogSubType":1,"supportModuleVersion":2}}
0{"chmCap":7,"systemCap":null}
0null
1{"ids":[[0,"c0"],[1,"c1"],[1,"again"]]}
1{"ids":[[2147483648,"x"]]}
1null
SEEDS
for target in "${targets[@]}"; do fuzz_run "$target" 8192; done
fuzz_finish
