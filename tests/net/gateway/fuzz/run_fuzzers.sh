#!/usr/bin/env bash
# Builds libFuzzer targets of the gateway's reply readers with clang (ASan
# and UBSan) and runs each for a time budget: run_fuzzers.sh [seconds per
# target] [targets...] (default 600 s, target cloud_reply: the bounded JSON
# parse, the first checks of every consumer-cloud reply and the passthrough
# and device-cache readers). The corpus starts from a few real replies.
# Exits non-zero when a fuzzer left a crash, leak or timeout artifact (kept
# in HALVO_FUZZ_ARTIFACTS when that names a folder).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)"
seconds="${1:-600}"
shift || true
targets=("${@:-cloud_reply}")
seed="${HALVO_TEST_SEED:-20261219}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
artifacts="${HALVO_FUZZ_ARTIFACTS:-$out}"
command -v clang++ >/dev/null || { echo "clang++ not installed: skipped"; exit 0; }
# The gateway and what it stands on, as an archive of clang objects, so that
# only what the harness reaches is linked (ccache keeps the objects).
export FUZZ_CXX=clang++
command -v ccache >/dev/null && FUZZ_CXX="ccache clang++"
mkdir -p "$out/obj"
find "$root"/util "$root"/net/aio "$root"/net/gateway "$root"/net/utils "$root"/platform -name '*.cpp' \
  ! -path '*/util/sql/*' ! -path '*/secret_store/*' ! -path '*/screen_saver/*' |
  while read -r f; do echo "$f $out/obj/$(echo "${f#"$root"/}" | tr / _).o"; done |
  xargs -P4 -n2 sh -c '$FUZZ_CXX -std=c++17 -O1 -g -fsanitize=fuzzer-no-link,address,undefined \
    -fno-sanitize-recover=undefined -w -I"$0" -c "$1" -o "$2"' "$root"
ar rcs "$out/libgateway.a" "$out"/obj/*.o
libs=($(pkg-config --libs libevent libevent_pthreads libevent_openssl libcoap-3-notls) -lssl -lcrypto -lz -lpthread)
for target in "${targets[@]}"; do
  clang++ -std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root" \
    "$root/tests/net/gateway/fuzz/${target}_fuzzer.cpp" "$out/libgateway.a" "${libs[@]}" -o "$out/${target}_fuzzer"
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
status=0
for target in "${targets[@]}"; do
  echo "$target libFuzzer: seed $seed, $seconds s"
  "$out/${target}_fuzzer" -seed="$seed" -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$out/$target" >"$out/$target.log" 2>&1 || status=1
  grep -a ' cov: ' "$out/$target.log" | tail -n 1 || true
  tail -n 12 "$out/$target.log"
done
for f in "$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/timeout-* "$artifacts"/oom-*; do
  [ -e "$f" ] && { echo "artifact $f:"; head -c 400 "$f" | od -c | head -n 8; status=1; }
done
exit $status
