#!/usr/bin/env bash
# Builds libFuzzer targets of the network utilities with clang (ASan and
# UBSan) and runs each for a time budget: run_fuzzers.sh [seconds per
# target] [targets...] (default 600 s, target rsa_key: the RSA helpers fed
# with outside keys and cipher texts). The corpus starts from keys made by
# openssl. Exits non-zero when a fuzzer left a crash, leak or timeout
# artifact (kept in HALVO_FUZZ_ARTIFACTS when that names a folder).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../../support/fuzz/libfuzzer.sh"
fuzz_init 600 "$@"
fuzz_targets rsa_key
fuzz_link rsa_key "$root/tests/net/utils/fuzz/rsa_key_fuzzer.cpp" "$root/net/utils/rsa_crypt.cpp" \
  "${fuzz_log_sources[@]}" -lcrypto -lpthread

# Keys of each size and kind a peer may send, as PEM and as the bare body;
# the first byte picks the operation, the second the length of the text.
mkdir -p "$out/rsa_key" "$out/keys"
body() { grep -v -- '-----' "$1" | tr -d '\n'; }
for bits in 512 1024 2048; do
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:$bits -out "$out/keys/$bits.key" 2>/dev/null
  openssl pkey -in "$out/keys/$bits.key" -pubout -out "$out/keys/$bits.pub"
  { printf '\x00\x08password'; cat "$out/keys/$bits.pub"; } >"$out/rsa_key/enc$bits"
  { printf '\x01\x05admin'; body "$out/keys/$bits.pub"; } >"$out/rsa_key/blocks$bits"
  # The same key as its modulus and exponent (the harness builds the text).
  modulus="$(openssl rsa -pubin -in "$out/keys/$bits.pub" -noout -modulus | cut -d= -f2)"
  { printf '\x80\x05admin\x03\x01\x00\x01\x00'; echo "$modulus" | xxd -r -p; } >"$out/rsa_key/parts$bits"
  { printf '\x81\x05admin\x03\x01\x00\x01\x00'; echo "$modulus" | xxd -r -p; } >"$out/rsa_key/partblocks$bits"
done
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 2>/dev/null | openssl pkey -pubout >"$out/keys/ec.pub"
{ printf '\x00\x03abc'; cat "$out/keys/ec.pub"; } >"$out/rsa_key/ec"
printf 'sig' | openssl pkeyutl -sign -inkey "$out/keys/1024.key" -pkeyopt rsa_padding_mode:pkcs1 |
  base64 -w0 >"$out/sig"
{ printf '\x02'; printf "\\x$(printf %02x "$(wc -c <"$out/sig")")"; cat "$out/sig"; body "$out/keys/1024.pub"; } \
  >"$out/rsa_key/recover"
printf 'secret' | openssl pkeyutl -encrypt -pubin -inkey "$out/keys/1024.pub" | base64 -w0 >"$out/cipher"
{ printf '\x03'; printf "\\x$(printf %02x "$(wc -c <"$out/cipher")")"; cat "$out/cipher"; body "$out/keys/1024.key"; } \
  >"$out/rsa_key/private"

for target in "${targets[@]}"; do fuzz_run "$target" 4096; done
fuzz_finish
