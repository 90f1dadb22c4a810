#!/usr/bin/env bash
# Builds a libFuzzer target of the P2P layer with clang (ASan and UBSan) and
# runs it for a time budget: run_fuzzer.sh [seconds] [target] (default 600 s,
# target stun_message; stun_signalling fuzzes the device replies' readers).
# Prints the seed and a summary; exits non-zero when the fuzzer found a crash.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)"
seconds="${1:-600}"
target="${2:-stun_message}"
seed="${HALVO_TEST_SEED:-20261219}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
command -v clang++ >/dev/null || { echo "clang++ not installed: skipped"; exit 0; }
common=("$root/util/log/log.cpp" "$root/util/time/date_time.cpp" "$root/platform/debug_output/debug_output.cpp")
mkdir -p "$out/corpus"
case "$target" in
stun_message)
  sources=("$root/net/p2p/stun_message.cpp")
  # A classic answer: MAPPED, SOURCE, CHANGED and a SOFTWARE text.
  printf '\x01\x01\x00\x30AAAAAAAAAAAAAAAA\x00\x01\x00\x08\x00\x01\x9c\x40\xc0\xa8\x01\x02\x00\x04\x00\x08\x00\x01\x0d\x96\x7f\x00\x00\x01\x00\x05\x00\x08\x00\x01\x0d\x97\x7f\x00\x00\x02\x80\x22\x00\x08stunsoft' \
    >"$out/corpus/classic"
  # An error answer with an unknown-attributes list.
  printf '\x01\x11\x00\x14BBBBBBBBBBBBBBBB\x00\x09\x00\x08\x00\x00\x04\x78Bad!\x00\x0a\x00\x04\x00\x30\x80\x28' \
    >"$out/corpus/error"
  ;;
stun_signalling)
  sources=("$root/net/p2p/stun_signalling.cpp" "$root/net/p2p/stun_protocol_var.cpp" "$root/util/string/url_coding.cpp" "$root/util/string/hex.cpp")
  printf '%s' '{"error_code":0,"result":{"sid":"S%2d1","is_ready":1,"dev_imp_version":4,"pub_ip":"11.0.2.2","pub_port":41000,"pri_ip":"192.168.3.2","pri_port":51000,"nat_type":2,"punch_packet_num":9}}' \
    >"$out/corpus/snake"
  printf '%s' '{"error_code":0,"result":{"sid":"C1","isReady":1,"appImpVersion":4,"pubIp":"1.2.3.4","pubPort":7.5,"priIp":"10.0.0.1","priPort":8,"natType":3}}' \
    >"$out/corpus/camel"
  printf '%s' '{"error_code":-20571}' >"$out/corpus/refused"
  ;;
*) echo "unknown target $target" >&2; exit 2 ;;
esac
clang++ -std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" "$root/tests/net/p2p/fuzz/${target}_fuzzer.cpp" "${sources[@]}" "${common[@]}" -lpthread \
  -o "$out/${target}_fuzzer"
echo "$target libFuzzer: seed $seed, $seconds s"
"$out/${target}_fuzzer" -seed="$seed" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
  "$out/corpus" 2>&1 | tail -n 12
