#!/usr/bin/env bash
# Builds libFuzzer targets of the network utilities with clang (ASan and
# UBSan) and runs each for a time budget: run_fuzzers.sh [seconds per
# target] [targets...] (default 600 s, target rsa_key: the RSA helpers fed
# with outside keys and cipher texts; also url, the URL and host:port
# splitters, address, the IP and MAC address texts, and aes_crypt, AES
# decryption of outside cipher text). The corpora start from keys and
# cipher texts made by openssl and a few real texts of each kind. Exits non-zero when a fuzzer left a crash, leak or timeout
# artifact (kept in HALVO_FUZZ_ARTIFACTS when that names a folder).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../../support/fuzz/libfuzzer.sh"
fuzz_init 600 "$@"
fuzz_targets rsa_key
fuzz_wanted rsa_key && fuzz_link rsa_key "$root/tests/net/utils/fuzz/rsa_key_fuzzer.cpp" "$root/net/utils/rsa_crypt.cpp" \
  "${fuzz_log_sources[@]}" -lcrypto -lpthread
fuzz_wanted url && fuzz_link url "$root/tests/net/utils/fuzz/url_fuzzer.cpp" "$root/net/utils/url.cpp" \
  "${fuzz_log_sources[@]}" -lpthread
fuzz_wanted address && fuzz_link address "$root/tests/net/utils/fuzz/address_fuzzer.cpp" "$root/net/utils/address.cpp" \
  "$root/net/utils/mac_address.cpp" "${fuzz_log_sources[@]}" -lpthread
fuzz_wanted aes_crypt && fuzz_link aes_crypt "$root/tests/net/utils/fuzz/aes_crypt_fuzzer.cpp" \
  "$root/net/utils/aes_crypt.cpp" "${fuzz_log_sources[@]}" -lcrypto -lpthread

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

# URLs from replies and settings, led by splitHostPort's default port (two
# bytes, little end first).
fuzz_seed_lines "$out/url" '\x50\x00' <<'SEEDS'
https://n-da.example.test:8443/api/data/appStatistics/uploadBasicData?x=1
http://10.0.0.5/index.html
rtsp://admin:secret@192.168.1.64:554/stream1
https://[2001:db8::1]:443/a:b
HTTP://Camera.test
store.test:9000
SEEDS
# One text per line: an address, a second one, a mask; MAC texts.
fuzz_seed_lines "$out/address" <<'SEEDS'
192.168.1.20\n192.168.1.200\n255.255.255.0
10.0.0.1\n10.1.0.1\n255.0.0.0
fe80::1%eth0\n::ffff:1.2.3.4\n0.0.0.0
00:1A:2b-3C:4d:5E
172.16.0.1\n172.31.255.255\n255.240.0.0
SEEDS
for f in "$out"/address/*; do printf '%b' "$(cat "$f")" >"$f"; done
# Cipher texts from openssl of each mode, with and without padding: mode
# and padding byte, key length, key, IV, fragment sizes, cipher text.
mkdir -p "$out/aes_crypt"
key=00112233445566778899aabbccddeeff iv=0f0e0d0c0b0a09080706050403020100
n=0
for mode in ecb:0 cbc:1 cfb:2 ofb:3; do
  for pad in 0 1; do
    opt=(); [ $pad = 1 ] && opt=(-nopad)
    { printf "\\x$(printf %02x $((${mode#*:} | pad << 3)))\x10"; echo "$key$iv" | xxd -r -p; printf '\x03\x05\x10\x01'
      head -c 48 /dev/zero | tr '\0' 'p' | openssl enc -aes-128-${mode%:*} -K $key -iv $iv "${opt[@]}" 2>/dev/null; } \
      >"$out/aes_crypt/seed$n"
    n=$((n + 1))
  done
done

for target in "${targets[@]}"; do
  case "$target" in
    url | address) max_len=1024 ;;
    aes_crypt) max_len=2048 ;;
    *) max_len=4096 ;;
  esac
  fuzz_run "$target" $max_len
done
fuzz_finish
