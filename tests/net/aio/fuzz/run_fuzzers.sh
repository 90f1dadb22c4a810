#!/usr/bin/env bash
# Builds libFuzzer targets of the parsers of what servers send (HTTP heads,
# chunked bodies, WebSocket frames, CoAP datagrams) with clang, ASan and
# UBSan, and runs each for a time budget, one after the other:
# run_fuzzers.sh [seconds] [target ...] (default 600 s, every target).
# Each input starts with 7 control bytes (fuzz_input.h): fragments, a slice
# repeated to reach the size bounds, a byte of the target's own. Exits
# non-zero when a fuzzer found a crash, leak or timeout (artifacts kept in
# HALVO_FUZZ_ARTIFACTS when that names a folder).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../../support/fuzz/libfuzzer.sh"
fuzz_init 600 "$@"
fuzz_targets http_response_parser http_chunk_decoder websocket_frame_reader coap_message
# seed NAME CONTROL BODY: CONTROL is the 7 control bytes, both printf formats.
# Two printf calls, so that a digit starting BODY never extends an escape.
seed() { { printf "$2"; printf "$3"; } >"$corpus/$1"; }
for target in "${targets[@]}"; do
  corpus="$out/$target"
  mkdir -p "$corpus"
  libs=()
  case "$target" in
  http_response_parser)
    max_len=16384
    seed ok '\0\0\0\0\0\0\0' 'HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\nhello'
    seed substatus '\7\1\0\0\0\0\0' 'HTTP/1.0 401.2 Unauthorized\r\nWWW-Authenticate: Digest realm="x"\r\nX-secret-key-id: 7\r\n\r\n'
    seed chunked '\3\2\0\0\0\0\0' 'HTTP/1.1 206 Partial\r\nTransfer-Encoding: chunked\r\nEmpty:\r\nTab:\tv \t\r\nno colon\r\nA: b\r\n\r\n'
    seed manylines '\200\3\204\15\0\30\0' 'HTTP/1.1 200 OK\r\nX-Pad: 0123\r\n\r\n'
    seed longline '\5\4\311\1\0\40\0' 'HTTP/1.1 302 Found\r\nLocation: /aaaaaa\r\n\r\n'
    ;;
  http_chunk_decoder)
    max_len=16384
    # The trailer's bounds are the head parser's.
    libs=("$root/net/aio/http_response_parser.cpp")
    seed wiki '\0\0\0\0\0\0\0' '4\r\nWiki\r\n5;ext=1\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\n\r\n'
    seed trailer '\3\1\0\0\0\0\20' '3\r\nabc\r\n0;last\r\nExpires: never\r\nX-Sum: 1\r\n\r\n'
    seed hex '\11\2\0\0\0\0\0' '000A\r\n0123456789\r\na\r\nABCDEFGHIJ\r\n0\r\n\r\nHTTP/1.1 200'
    seed manychunks '\200\3\0\6\0\20\40' '1\r\nx\r\n0\r\n\r\n'
    seed longtrailer '\177\4\56\13\0\30\0' '0\r\nX-Pad: 01\r\n\r\n'
    ;;
  websocket_frame_reader)
    max_len=70000
    seed text '\0\0\0\0\0\0\0' '\201\0120123456789'
    seed fragmented '\2\1\0\0\0\0\0' '\001\003abc\211\004ping\000\002de\200\001f'
    seed close '\5\2\0\0\0\0\1' '\210\005\003\350bye\212\000\202\176\000\001x'
    seed long64 '\20\3\0\0\0\0\0' '\201\177\0\0\0\0\0\0\0\003abc\203\000'
    seed bigpayload '\200\4\315\1\377\0\0' '\202\176\001\000x'
    ;;
  coap_message)
    max_len=1500
    libs=($(pkg-config --libs libcoap-3-notls))
    seed ack '\0\0\0\0\0\0\0' '\140\105\022\064\001\002\003\004\005\006\007\010\377{"error_code":0}'
    seed empty '\0\0\0\0\0\0\0' '\140\000\000\001'
    seed request '\0\0\0\0\0\0\2' '\110\002\000\007\001\002\003\004\005\006\007\010\264echo\377hi'
    seed reset '\0\0\0\0\0\0\0' '\160\000\000\011'
    seed notfound '\0\0\0\0\0\0\3' '\141\204\000\005\011\301\050\377x'
    ;;
  *) echo "unknown target $target" >&2; exit 2 ;;
  esac
  fuzz_link "$target" "$root/tests/net/aio/fuzz/${target}_fuzzer.cpp" "$root/net/aio/${target}.cpp" \
    "${fuzz_log_sources[@]}" "${libs[@]}" -lpthread
  fuzz_run "$target" "$max_len"
done
fuzz_finish
