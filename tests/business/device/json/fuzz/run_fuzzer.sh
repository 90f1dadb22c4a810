#!/usr/bin/env bash
# Builds the reply reader's libFuzzer target with clang (ASan and UBSan)
# and runs it for a time budget: run_fuzzer.sh [seconds] (default 180).
# Prints the seed and a summary; exits non-zero when the fuzzer found a crash.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../../.." && pwd)"
seconds="${1:-180}"
seed="${HALVO_TEST_SEED:-20261219}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
command -v clang++ >/dev/null || { echo "clang++ not installed: skipped"; exit 0; }
clang++ -std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" "$root/tests/business/device/json/fuzz/reply_reader_fuzzer.cpp" \
  "$root"/business/device/json/*.cpp "$root"/util/log/log.cpp "$root"/util/time/date_time.cpp \
  "$root"/platform/debug_output/debug_output.cpp -lpthread -o "$out/reply_reader_fuzzer"
mkdir -p "$out/corpus"
printf '%s' '{"error_code":0,"chn_info":[{"chn_info_1":{"id":"1","name":"Gate","online":1,"list":["a",2]}}]}' \
  >"$out/corpus/rows"
printf '%s' '{"video":{"chn2_main":{"id":"x"},"main":{"name":"m"}},"fixed":[1,2,3,4,5],"events":[[0,true]]}' \
  >"$out/corpus/sections"
printf '%s' '{"devInfo":{"id":4294967296,"port":8000.9,"alias":12},"streams":{"third_stream":0}}' \
  >"$out/corpus/base"
echo "reply reader libFuzzer: seed $seed, $seconds s"
"$out/reply_reader_fuzzer" -seed="$seed" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
  "$out/corpus" 2>&1 | tail -n 12
