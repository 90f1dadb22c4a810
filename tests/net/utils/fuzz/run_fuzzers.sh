#!/usr/bin/env bash
# Builds libFuzzer targets of the network utilities with clang (ASan and
# UBSan) and runs each for a time budget: run_fuzzers.sh [seconds per
# target] [targets...] (default 600 s, target rsa_key: the RSA helpers fed
# with outside keys and cipher texts). The corpus starts from keys made by
# openssl. Exits non-zero when a fuzzer left a crash, leak or timeout
# artifact (kept in HALVO_FUZZ_ARTIFACTS when that names a folder).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)"
seconds="${1:-600}"
shift || true
targets=("${@:-rsa_key}")
seed="${HALVO_TEST_SEED:-20261219}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
artifacts="${HALVO_FUZZ_ARTIFACTS:-$out}"
command -v clang++ >/dev/null || { echo "clang++ not installed: skipped"; exit 0; }
flags=(-std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root")
common=("$root"/util/log/log.cpp "$root"/util/time/date_time.cpp "$root"/platform/debug_output/debug_output.cpp)
clang++ "${flags[@]}" "$root/tests/net/utils/fuzz/rsa_key_fuzzer.cpp" "$root/net/utils/rsa_crypt.cpp" \
  "${common[@]}" -lcrypto -lpthread -o "$out/rsa_key_fuzzer"

# Keys of each size and kind a peer may send, as PEM and as the bare body;
# the first byte picks the operation, the second the length of the text.
mkdir -p "$out/rsa_key" "$out/keys"
body() { grep -v -- '-----' "$1" | tr -d '\n'; }
n=0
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

status=0
for target in "${targets[@]}"; do
  echo "$target libFuzzer: seed $seed, $seconds s"
  "$out/${target}_fuzzer" -seed="$seed" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$out/$target" >"$out/$target.log" 2>&1 || status=1
  grep -a ' cov: ' "$out/$target.log" | tail -n 1 || true
  tail -n 12 "$out/$target.log"
done
for f in "$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/timeout-*; do
  [ -e "$f" ] && { echo "artifact $f:"; head -c 400 "$f" | od -c | head -n 8; status=1; }
done
exit $status
