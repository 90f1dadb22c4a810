#!/usr/bin/env bash
# Builds the STUN parser's libFuzzer target with clang (ASan and UBSan) and
# runs it for a time budget: run_fuzzer.sh [seconds] (default 600).
# Prints the seed and a summary; exits non-zero when the fuzzer found a crash.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)"
seconds="${1:-600}"
seed="${HALVO_TEST_SEED:-20261219}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
command -v clang++ >/dev/null || { echo "clang++ not installed: skipped"; exit 0; }
clang++ -std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" "$root/tests/net/p2p/fuzz/stun_message_fuzzer.cpp" \
  "$root/net/p2p/stun_message.cpp" "$root/util/log/log.cpp" "$root/util/time/date_time.cpp" \
  "$root/platform/debug_output/debug_output.cpp" -lpthread -o "$out/stun_message_fuzzer"
mkdir -p "$out/corpus"
# A classic answer: MAPPED, SOURCE, CHANGED and a SOFTWARE text.
printf '\x01\x01\x00\x30AAAAAAAAAAAAAAAA\x00\x01\x00\x08\x00\x01\x9c\x40\xc0\xa8\x01\x02\x00\x04\x00\x08\x00\x01\x0d\x96\x7f\x00\x00\x01\x00\x05\x00\x08\x00\x01\x0d\x97\x7f\x00\x00\x02\x80\x22\x00\x08stunsoft' \
  >"$out/corpus/classic"
# An error answer with an unknown-attributes list.
printf '\x01\x11\x00\x14BBBBBBBBBBBBBBBB\x00\x09\x00\x08\x00\x00\x04\x78Bad!\x00\x0a\x00\x04\x00\x30\x80\x28' \
  >"$out/corpus/error"
echo "STUN parser libFuzzer: seed $seed, $seconds s"
"$out/stun_message_fuzzer" -seed="$seed" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
  "$out/corpus" 2>&1 | tail -n 12
