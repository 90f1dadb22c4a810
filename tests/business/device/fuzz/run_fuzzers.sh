#!/usr/bin/env bash
# Builds libFuzzer targets of the device login with clang (ASan and UBSan)
# and runs each for a time budget: run_fuzzers.sh [seconds per target]
# [targets...] (default 600 s, target device_login_key: the check of the
# RSA key a device offers; also login_reply: the login reply read as both
# login paths read it). The corpora start from keys made by openssl and real
# login replies. Exits non-zero when a fuzzer left a crash, leak or timeout
# artifact (kept in HALVO_FUZZ_ARTIFACTS when that names a folder).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)"
seconds="${1:-600}"
shift || true
targets=("${@:-device_login_key}")
seed="${HALVO_TEST_SEED:-20261219}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
artifacts="${HALVO_FUZZ_ARTIFACTS:-$out}"
command -v clang++ >/dev/null || { echo "clang++ not installed: skipped"; exit 0; }
flags=(-std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root")
common=("$root"/business/device/device_login_key.cpp "$root"/net/utils/rsa_crypt.cpp "$root"/util/log/log.cpp
  "$root"/util/time/date_time.cpp "$root"/platform/debug_output/debug_output.cpp -lcrypto -lpthread)
clang++ "${flags[@]}" "$root/tests/business/device/fuzz/device_login_key_fuzzer.cpp" "${common[@]}" \
  -o "$out/device_login_key_fuzzer"
clang++ "${flags[@]}" "$root/tests/business/device/fuzz/login_reply_fuzzer.cpp" "$root"/business/device/login_reply.cpp \
  "$root"/business/device/json/*.cpp "$root"/util/string/url_coding.cpp "$root"/util/string/hex.cpp "${common[@]}" -o "$out/login_reply_fuzzer"

# Keys as devices send them: PEM, the bare body, the body in lines, a key
# of another kind; the first byte is the length of the password before it
# (and its top bit says the key comes as its modulus and exponent).
mkdir -p "$out/device_login_key" "$out/login_reply" "$out/keys"
n=0
for bits in 512 1024 2048; do
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:$bits 2>/dev/null | openssl pkey -pubout >"$out/keys/$bits.pub"
  { printf '\x05admin'; cat "$out/keys/$bits.pub"; } >"$out/device_login_key/pem$bits"
  { printf '\x08password'; grep -v -- '-----' "$out/keys/$bits.pub" | tr -d '\n'; } >"$out/device_login_key/body$bits"
  { printf '\x00'; grep -v -- '-----' "$out/keys/$bits.pub" | sed 's/$/\r/'; } >"$out/device_login_key/lines$bits"
  # The same key as its modulus and exponent (the harness builds the text).
  modulus="$(openssl rsa -pubin -in "$out/keys/$bits.pub" -noout -modulus | cut -d= -f2)"
  { printf '\x85admin\x03\x01\x00\x01\x00'; echo "$modulus" | xxd -r -p; } >"$out/device_login_key/parts$bits"
done
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 2>/dev/null | openssl pkey -pubout >"$out/keys/ec.pub"
{ printf '\x03abc'; cat "$out/keys/ec.pub"; } >"$out/device_login_key/ec"
# Login replies: the offer of a refused probe, a lock, a token, one in
# percent-encoded form.
body1024="$(grep -v -- '-----' "$out/keys/1024.pub" | tr -d '\n')"
n=0
while IFS= read -r line; do
  printf '\x5a%s' "$line" >"$out/login_reply/seed$n"
  n=$((n + 1))
done <<SEEDS
{"error_code":-40401,"data":{"code":-40401,"encrypt_type":["1","2","3"],"key":"$body1024","nonce":"5f3a9c","md5_encrypt_type":1}}
{"error_code":-40401,"data":{"code":-40404,"time":0,"max_time":5,"sec_left":1800,"encrypt_type":["3"],"nonce":"ab"}}
{"error_code":0,"stok":"a1b2c3d4e5","user_group":"root"}
%7B%22error_code%22%3A-40210%2C%22data%22%3A%7B%22code%22%3A%22-40210%22%2C%22time%22%3A%224%22%7D%7D
SEEDS

status=0
for target in "${targets[@]}"; do
  case "$target" in
    device_login_key) max_len=8192 ;;
    *) max_len=16384 ;;
  esac
  echo "$target libFuzzer: seed $seed, $seconds s"
  "$out/${target}_fuzzer" -seed="$seed" -max_total_time="$seconds" -max_len=$max_len -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$out/$target" >"$out/$target.log" 2>&1 || status=1
  grep -a ' cov: ' "$out/$target.log" | tail -n 1 || true
  tail -n 12 "$out/$target.log"
done
for f in "$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/timeout-*; do
  [ -e "$f" ] && { echo "artifact $f:"; head -c 400 "$f" | od -c | head -n 8; status=1; }
done
exit $status
