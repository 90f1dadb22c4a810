#!/usr/bin/env bash
# Builds libFuzzer targets of the download path's readers with clang (ASan
# and UBSan) and runs each for a time budget: run_fuzzers.sh [seconds per
# target] [targets...] (default 600 s, target encrypted_body: decryption of
# a downloaded recording whole, in pieces and in parts; also
# decrypt_key_reply, the cloud's key answer). The corpora start from real
# inputs: bodies made by `openssl enc`, replies as the cloud gives them.
# Exits non-zero when a fuzzer left a crash, leak or timeout artifact (kept
# in HALVO_FUZZ_ARTIFACTS when that names a folder).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)"
seconds="${1:-600}"
shift || true
targets=("${@:-encrypted_body}")
seed="${HALVO_TEST_SEED:-20261219}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
artifacts="${HALVO_FUZZ_ARTIFACTS:-$out}"
command -v clang++ >/dev/null || { echo "clang++ not installed: skipped"; exit 0; }
# The readers and what they stand on, as an archive of clang objects, so
# that only what the harness reaches is linked (ccache keeps the objects).
export FUZZ_CXX=clang++
command -v ccache >/dev/null && FUZZ_CXX="ccache clang++"
mkdir -p "$out/obj"
{ find "$root"/util "$root"/net/aio "$root"/net/gateway "$root"/net/utils "$root"/platform -name '*.cpp' \
    ! -path '*/util/sql/*' ! -path '*/secret_store/*' ! -path '*/screen_saver/*'
  ls "$root"/business/transfer/{http_download_buffer,transfer_aes_decryptor,temp_file_functions}.cpp; } |
  while read -r f; do echo "$f $out/obj/$(echo "${f#"$root"/}" | tr / _).o"; done |
  xargs -P4 -n2 sh -c '$FUZZ_CXX -std=c++17 -O1 -g -fsanitize=fuzzer-no-link,address,undefined \
    -fno-sanitize-recover=undefined -w -I"$0" -c "$1" -o "$2"' "$root"
ar rcs "$out/libtransfer.a" "$out"/obj/*.o
libs=($(pkg-config --libs libevent libevent_pthreads libevent_openssl libcoap-3-notls) -lssl -lcrypto -lz -lpthread)
for target in "${targets[@]}"; do
  clang++ -std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root" \
    "$root/tests/business/transfer/fuzz/${target}_fuzzer.cpp" "$out/libtransfer.a" "${libs[@]}" -o "$out/${target}_fuzzer"
done
# Bodies: boundary length, key choice, sequences, lengths, then the bytes
# (key 00..0f, IV 10..1f; the choice byte's 0x80 picks a wrong key, 0x40 a
# zero IV).
mkdir -p "$out/encrypted_body" "$out/decrypt_key_reply"
enc() { openssl enc -aes-128-cbc -K 000102030405060708090a0b0c0d0e0f -iv "${2:-101112131415161718191a1b1c1d1e1f}"; }
{ printf '\x00\x05\n\n'; printf 'a whole recording' | enc; } >"$out/encrypted_body/whole"
{ printf '\x04\x2a1,2\n16,32\n'; printf 'part one' | enc; printf 'BNDY'; printf 'the second part, longer' | enc; } \
  >"$out/encrypted_body/parts"
{ printf '\x00\x43a\n0x20\n'; head -c 20 /dev/zero | enc 00000000000000000000000000000000; } >"$out/encrypted_body/hex"
{ printf '\x00\x80x\n16\n'; printf 'wrong key' | enc; } >"$out/encrypted_body/wrong_key"
n=0
while IFS= read -r line; do
  printf '%s' "$line" >"$out/decrypt_key_reply/seed$n.json"
  n=$((n + 1))
done <<'SEEDS'
{"error_code":0,"result":{"decryptKey":"000102030405060708090a0b0c0d0e0f","type":1,"extraParams":{"iv":"101112131415161718191A1B1C1D1E1F"}}}
{"error_code":0,"result":{"decryptKey":"000102030405060708090a0b0c0d0e0f"}}
{"error_code":-82401,"msg":"secret key not found"}
{"error_code":0,"result":{"decryptKey":"0001","extraParams":null}}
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
