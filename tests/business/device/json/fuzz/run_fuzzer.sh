#!/usr/bin/env bash
# Builds the reply reader's libFuzzer target with clang (ASan and UBSan)
# and runs it for a time budget: run_fuzzer.sh [seconds] (default 180).
# Prints the seed and a summary; exits non-zero when the fuzzer found a crash
# (artifacts kept in HALVO_FUZZ_ARTIFACTS when that names a folder).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../../../support/fuzz/libfuzzer.sh"
fuzz_init 180 "$@"
fuzz_link reply_reader "$root/tests/business/device/json/fuzz/reply_reader_fuzzer.cpp" \
  "$root"/business/device/json/*.cpp "${fuzz_log_sources[@]}" -lpthread
corpus="$out/reply_reader"
mkdir -p "$corpus"
printf '%s' '{"error_code":0,"chn_info":[{"chn_info_1":{"id":"1","name":"Gate","online":1,"list":["a",2]}}]}' \
  >"$corpus/rows"
printf '%s' '{"video":{"chn2_main":{"id":"x"},"main":{"name":"m"}},"fixed":[1,2,3,4,5],"events":[[0,true]]}' \
  >"$corpus/sections"
printf '%s' '{"devInfo":{"id":4294967296,"port":8000.9,"alias":12},"streams":{"third_stream":0}}' \
  >"$corpus/base"
fuzz_run reply_reader 4096
fuzz_finish
