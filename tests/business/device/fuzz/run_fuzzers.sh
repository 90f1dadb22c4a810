#!/usr/bin/env bash
# Builds libFuzzer targets of the device login with clang (ASan and UBSan)
# and runs each for a time budget: run_fuzzers.sh [seconds per target]
# [targets...] (default 600 s, target device_login_key: the check of the
# RSA key a device offers; also login_reply: the login reply read as both
# login paths read it). The corpora start from keys made by openssl and real
# login replies. Exits non-zero when a fuzzer left a crash, leak or timeout
# artifact (kept in HALVO_FUZZ_ARTIFACTS when that names a folder).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../../support/fuzz/libfuzzer.sh"
fuzz_init 600 "$@"
fuzz_targets device_login_key
common=("$root"/business/device/device_login_key.cpp "$root"/net/utils/rsa_crypt.cpp "${fuzz_log_sources[@]}"
  -lcrypto -lpthread)
fuzz_link device_login_key "$root/tests/business/device/fuzz/device_login_key_fuzzer.cpp" "${common[@]}"
fuzz_link login_reply "$root/tests/business/device/fuzz/login_reply_fuzzer.cpp" "$root"/business/device/login_reply.cpp \
  "$root"/business/device/json/*.cpp "$root"/util/string/url_coding.cpp "$root"/util/string/hex.cpp "${common[@]}"

# Keys as devices send them: PEM, the bare body, the body in lines, a key
# of another kind; the first byte is the length of the password before it
# (and its top bit says the key comes as its modulus and exponent).
mkdir -p "$out/device_login_key" "$out/login_reply" "$out/keys"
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
fuzz_seed_lines "$out/login_reply" '\x5a' <<SEEDS
{"error_code":-40401,"data":{"code":-40401,"encrypt_type":["1","2","3"],"key":"$body1024","nonce":"5f3a9c","md5_encrypt_type":1}}
{"error_code":-40401,"data":{"code":-40404,"time":0,"max_time":5,"sec_left":1800,"encrypt_type":["3"],"nonce":"ab"}}
{"error_code":0,"stok":"a1b2c3d4e5","user_group":"root"}
%7B%22error_code%22%3A-40210%2C%22data%22%3A%7B%22code%22%3A%22-40210%22%2C%22time%22%3A%224%22%7D%7D
SEEDS

for target in "${targets[@]}"; do
  case "$target" in
    device_login_key) fuzz_run "$target" 8192 ;;
    *) fuzz_run "$target" 16384 ;;
  esac
done
fuzz_finish
