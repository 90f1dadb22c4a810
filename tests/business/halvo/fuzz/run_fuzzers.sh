#!/usr/bin/env bash
# Builds libFuzzer targets of the consumer cloud's business layer with clang
# (ASan and UBSan) and runs each for a time budget: run_fuzzers.sh [seconds
# per target] [targets...] (default 600 s, target push_message: one text
# the push server sends, taken in by the push service). The corpus starts
# from real pushed messages. Exits non-zero when a fuzzer left a crash, leak
# or timeout artifact (kept in HALVO_FUZZ_ARTIFACTS when that names a folder).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)"
seconds="${1:-600}"
shift || true
targets=("${@:-push_message}")
seed="${HALVO_TEST_SEED:-20261219}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
artifacts="${HALVO_FUZZ_ARTIFACTS:-$out}"
command -v clang++ >/dev/null || { echo "clang++ not installed: skipped"; exit 0; }
# The business library and what it stands on, as an archive of clang
# objects, so that only what the harness reaches is linked (ccache, when
# there, keeps the objects between runs).
export FUZZ_CXX=clang++
command -v ccache >/dev/null && FUZZ_CXX="ccache clang++"
mkdir -p "$out/obj"
find "$root"/util "$root"/platform "$root"/net/aio "$root"/net/utils "$root"/net/gateway "$root"/business/device \
  "$root"/business/halvo -name '*.cpp' ! -path '*/util/sql/*' ! -path '*/secret_store/*' ! -path '*/screen_saver/*' |
  while read -r f; do echo "$f $out/obj/$(echo "${f#"$root"/}" | tr / _).o"; done |
  xargs -P4 -n2 sh -c '$FUZZ_CXX -std=c++17 -O1 -g -fsanitize=fuzzer-no-link,address,undefined \
    -fno-sanitize-recover=undefined -w -I"$0" -c "$1" -o "$2"' "$root"
ar rcs "$out/libhalvo.a" "$out"/obj/*.o
clang++ -std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root" \
  "$root/tests/business/halvo/fuzz/push_message_fuzzer.cpp" "$out/libhalvo.a" \
  $(pkg-config --libs libevent libevent_pthreads libevent_openssl libcoap-3-notls) -lssl -lcrypto -lz -lpthread \
  -o "$out/push_message_fuzzer"

# Pushed messages: a device alarm with every member, one with numbers where
# texts go, another type, a bare acknowledgement request, a frame in pieces.
mkdir -p "$out/push_message"
n=0
while IFS= read -r line; do
  printf '\x01%s' "$line" >"$out/push_message/seed$n"
  n=$((n + 1))
done <<'SEEDS'
{"id":11,"params":{"data":{"msgId":"m1","msgType":"halvoDeviceMsg","time":"1734652800","banner":{"title":"Motion","content":"Gate 1"},"inner":{"logId":9007199254740993,"msgType":3,"msgSubType":1,"devId":"D1","devType":"IPC","devName":"Gate","projectId":"P1","enterpriseId":"E1"}}}}
{"id":12,"params":{"data":{"msgType":"halvoDeviceMsg","time":1734652800.5,"banner":{"title":7,"content":true},"inner":{"logId":1,"msgType":2.9,"msgSubType":false,"devId":42}}}}
{"id":7,"params":{"data":{"msgType":"nmsAlarmMsg","inner":{"logId":1}}}}
{"id":8}
{"id":"x","params":{"data":{"msgType":"halvoDeviceMsg","inner":{"logId":"1"}}}}
SEEDS

status=0
for target in "${targets[@]}"; do
  echo "$target libFuzzer: seed $seed, $seconds s"
  "$out/${target}_fuzzer" -seed="$seed" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$out/$target" >"$out/$target.log" 2>&1 || status=1
  grep -a ' cov: ' "$out/$target.log" | tail -n 1 || true
  tail -n 12 "$out/$target.log"
done
for f in "$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/timeout-*; do
  [ -e "$f" ] && { echo "artifact $f:"; head -c 400 "$f" | od -c | head -n 8; status=1; }
done
exit $status
