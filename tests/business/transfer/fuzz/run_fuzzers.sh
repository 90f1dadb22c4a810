#!/usr/bin/env bash
# Builds libFuzzer targets of the download path's readers with clang (ASan
# and UBSan) and runs each for a time budget: run_fuzzers.sh [seconds per
# target] [targets...] (default 600 s, target encrypted_body: decryption of
# a downloaded recording whole, in pieces and in parts; also
# decrypt_key_reply, the cloud's key answer; resource_url_reply, the two
# address replies of a message's resources). The corpora start from real
# inputs: bodies made by `openssl enc`, replies as the cloud gives them.
# Exits non-zero when a fuzzer left a crash, leak or timeout artifact (kept
# in HALVO_FUZZ_ARTIFACTS when that names a folder).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../../support/fuzz/libfuzzer.sh"
fuzz_init 600 "$@"
fuzz_targets encrypted_body resource_url_reply
# The readers and what they stand on, as an archive of clang objects, so
# that only what the harness reaches is linked.
fuzz_archive transfer $(fuzz_sources "$root"/util "$root"/net/aio "$root"/net/gateway "$root"/net/utils "$root"/platform) \
  "$root"/business/transfer/{http_download_buffer,transfer_aes_decryptor,temp_file_functions}.cpp
# The address readers share their file with the download chain, which
# stands on the whole media stack: that file is built in sections and
# linked by lld, which drops the chain the harness never calls and asks
# for nothing it referred to.
if fuzz_wanted resource_url_reply; then
  fuzz_section_objects "$root"/business/transfer/message_resource_downloader.cpp
fi
fuzz_find_net_libs
for target in "${targets[@]}"; do
  extra=()
  [ "$target" = resource_url_reply ] && extra=("${fuzz_objects[@]}" "${fuzz_section_link[@]}")
  fuzz_link "$target" "$root/tests/business/transfer/fuzz/${target}_fuzzer.cpp" "${extra[@]}" "$out/libtransfer.a" \
    "${fuzz_net_libs[@]}"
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
fuzz_seed_lines "$out/decrypt_key_reply" '' .json <<'SEEDS'
{"error_code":0,"result":{"decryptKey":"000102030405060708090a0b0c0d0e0f","type":1,"extraParams":{"iv":"101112131415161718191A1B1C1D1E1F"}}}
{"error_code":0,"result":{"decryptKey":"000102030405060708090a0b0c0d0e0f"}}
{"error_code":-82401,"msg":"secret key not found"}
{"error_code":0,"result":{"decryptKey":"0001","extraParams":null}}
SEEDS
# Address replies: both addresses, the last retry's code, a listed picture,
# a listing without address, codes of other kinds.
fuzz_seed_lines "$out/resource_url_reply" '' .json <<'SEEDS'
{"error_code":0,"result":{"liveUrl":"https://cloud.example/clip.mp4?sig=1","snapshotUrl":"https://cloud.example/a.jpg"}}
{"error_code":-81800,"msg":"no more"}
{"error_code":0,"result":{"imgUrlList":[{"imgUrl":"https://ai.example/p.jpg","msgTime":"1734652800"}]}}
{"error_code":0,"result":{"imgUrlList":[{}]}}
{"error_code":"-5","result":{"liveUrl":7,"imgUrlList":[]}}
{"error_code":4294967295,"result":[]}
SEEDS
for target in "${targets[@]}"; do fuzz_run "$target" 16384; done
fuzz_finish
