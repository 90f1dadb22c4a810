#!/usr/bin/env bash
# Builds the libFuzzer target of the data channel handlers, their parsers
# and the Key-Exchange reader with clang (ASan and UBSan) and runs it for a
# time budget: run_data_channel_fuzzer.sh [seconds] (default 600). Exits
# non-zero when the fuzzer found a crash (artifacts kept in
# HALVO_FUZZ_ARTIFACTS when that names a folder).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../../support/fuzz/libfuzzer.sh"
fuzz_init 600 "$@"
seed="${HALVO_TEST_SEED:-20261220}"
t="$root/media/transport"
fuzz_link data_channel "$root/tests/media/transport/fuzz/data_channel_fuzzer.cpp" \
  "$t"/net_device_data_parser.cpp "$t"/multipart_parser.cpp "$t"/multitrans_parser.cpp \
  "$t"/net_device_data_handler.cpp "$t"/multipart_handler.cpp "$t"/multipart_encryption.cpp \
  "$t"/multitrans_handler.cpp "$t"/key_exchange.cpp "$t"/rtsp_authentication.cpp "$t"/device_session_utils.cpp \
  "$root"/media/demux/ts_signal_packets.cpp "$root"/net/utils/aes_crypt.cpp "$root"/util/container/system_buffer.cpp \
  "$root"/util/container/byte_buffer.cpp "$root"/util/threads/semaphore.cpp "$root"/util/crypto/md5.cpp "$root"/util/string/base64.cpp "$root"/util/string/hex.cpp "$root"/util/id_generator.cpp \
  "${fuzz_log_sources[@]}" -lcrypto -lpthread

corpus="$out/data_channel"
mkdir -p "$corpus"
printf '\x00\x03--bnd\r\nX-Session-Id: 1\r\nContent-Type: video/mp2t\r\nContent-Length: 4\r\n\r\nabcd\r\n--bnd--\r\n' > "$corpus/multipart"
printf '\x00\x01--bnd\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}\r\n--bnd\r\nX-If-Encrypt: 1\r\nContent-Type: video/mp2t\r\nContent-Length: 16\r\n\r\n0123456789abcdef\r\n' > "$corpus/json-aes"
printf '\x01\x02RTSP/1.0 401 Unauthorized\r\nCSeq: 0\r\nWWW-Authenticate: Digest realm="r", nonce="n"\r\n\r\n$\x01\x00\x04abcdRTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n' > "$corpus/multitrans"
printf '\x02\x05$\x02\x00\x14aaaaaaaaaaaaaaaaaaaaRTSP/1.0 200 OK\r\nX-Session-Id: 3\r\nContent-Length: 2\r\n\r\n{}' > "$corpus/lax"
printf '\x03\x00cipher="AES_128_CBC" username="none" padding="PKCS7_16" algorithm="MD5" nonce="abc"' > "$corpus/kx"

fuzz_run data_channel 16384
fuzz_finish
