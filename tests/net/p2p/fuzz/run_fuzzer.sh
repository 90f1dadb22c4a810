#!/usr/bin/env bash
# Builds a libFuzzer target of the P2P layer with clang (ASan and UBSan) and
# runs it for a time budget: run_fuzzer.sh [seconds] [target] (default 600 s,
# target stun_message; stun_signalling fuzzes the device replies' readers,
# cloud_reply the relay and private roads' JSON answers, multicast_frame the
# multicast sender's framing, local_challenge a LAN device's Digest
# challenge, icmp_reply the hop probe's ICMP reader and socket filter,
# stream_answer the relay's and a LAN device's answers to a stream
# request, stream_reply the STUN road's answer read off a TCP peer).
# Prints the seed and a summary; exits non-zero when the fuzzer found a
# crash, a leak or a time-out (artifacts kept in HALVO_FUZZ_ARTIFACTS when
# that names a folder).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../../support/fuzz/libfuzzer.sh"
fuzz_init 600 "$@"
fuzz_targets stun_message
target="${targets[0]}"
common=("${fuzz_log_sources[@]}")
corpus="$out/$target"
mkdir -p "$corpus"
max_len=4096
# The P2P library and what it stands on, as an archive of clang objects, so
# that only what the harness reaches is linked.
p2p_library() {
  fuzz_archive p2p $(fuzz_sources "$root"/util "$root"/net/aio "$root"/net/gateway "$root"/net/utils "$root"/platform \
    "$root"/net/p2p)
  sources=("$out/libp2p.a")
  fuzz_find_net_libs miniupnpc sqlcipher
  common=("${fuzz_net_libs[@]}")
}
case "$target" in
stun_message)
  sources=("$root/net/p2p/stun_message.cpp")
  # A classic answer: MAPPED, SOURCE, CHANGED and a SOFTWARE text.
  printf '\x01\x01\x00\x30AAAAAAAAAAAAAAAA\x00\x01\x00\x08\x00\x01\x9c\x40\xc0\xa8\x01\x02\x00\x04\x00\x08\x00\x01\x0d\x96\x7f\x00\x00\x01\x00\x05\x00\x08\x00\x01\x0d\x97\x7f\x00\x00\x02\x80\x22\x00\x08stunsoft' \
    >"$corpus/classic"
  # An error answer with an unknown-attributes list.
  printf '\x01\x11\x00\x14BBBBBBBBBBBBBBBB\x00\x09\x00\x08\x00\x00\x04\x78Bad!\x00\x0a\x00\x04\x00\x30\x80\x28' \
    >"$corpus/error"
  ;;
stun_signalling)
  sources=("$root/net/p2p/stun_signalling.cpp" "$root/net/p2p/stun_protocol_var.cpp" "$root/util/string/url_coding.cpp" "$root/util/string/hex.cpp")
  printf '%s' '{"error_code":0,"result":{"sid":"S%2d1","is_ready":1,"dev_imp_version":4,"pub_ip":"11.0.2.2","pub_port":41000,"pri_ip":"192.168.3.2","pri_port":51000,"nat_type":2,"punch_packet_num":9}}' \
    >"$corpus/snake"
  printf '%s' '{"error_code":0,"result":{"sid":"C1","isReady":1,"appImpVersion":4,"pubIp":"1.2.3.4","pubPort":7.5,"priIp":"10.0.0.1","priPort":8,"natType":3}}' \
    >"$corpus/camel"
  printf '%s' '{"error_code":-20571}' >"$corpus/refused"
  ;;
cloud_reply)
  p2p_library
  printf '%s' '{"error_code":0,"result":{"sid":"s%2B1","isPrepared":1,"realServerKey":"k%2F1"}}' >"$corpus/relay12"
  printf '%s' '{"error_code":0,"result":{"sid":"s","is_prepared":0}}' >"$corpus/relay13"
  printf '%s' '{"error_code":0,"result":{"isRequestRelayRequired":false,"cookie":"c","relayServer":"relay2.test","relaysPort":443,"relayIp":"198.51.100.2"}}' \
    >"$corpus/master"
  printf '%s' '{"error_code":0,"result":{"connectionId":"c1","serverUrl":"127.0.0.1","port":9000,"token":"t","protocol":"tcp","channel":1,"deviceType":"IPC"}}' \
    >"$corpus/private"
  printf '%s' '{"error_code":-52212.0}' >"$corpus/refused"
  ;;
multicast_frame)
  p2p_library
  max_len=8192
  # Write sizes, then frames: one whole, one byte by byte, two back to back.
  printf '\x00$\x01\x00\x04abcd' >"$corpus/whole"
  printf '\x04\x00\x00\x00\x7f$\x02\x00\x08abcdefgh' >"$corpus/bytes"
  printf '\x02\x02\x85$\x01\x00\x02xy$\x03\x00\x01z' >"$corpus/pair"
  ;;
local_challenge)
  p2p_library
  max_len=8192
  printf '%s' 'Digest realm="cam", qop="auth,auth-int", nonce="6c6f6e67", opaque="5ccc", algorithm=MD5' >"$corpus/qop"
  printf '%s' 'Digest realm="a \"b\"", nonce=abc, algorithm=MD5-sess' >"$corpus/sess"
  printf '%s' 'Basic realm="cam"' >"$corpus/basic"
  ;;
icmp_reply)
  p2p_library
  max_len=1500
  # Replies to the probe's first two requests: an echo reply, a router's
  # time-exceeded quoting the second, an unreachable with IP options.
  ip='\x45\x00\x00\x38\x12\x34\x00\x00\x3b\x01\x00\x00\x0a\x00\x00\x01\x0a\x00\x00\x02'
  printf "${ip}\x00\x00\xf5\xfc\x01\x00\x01\x00\x10\x20\x30\x40abcdefgh" >"$corpus/echo"
  printf "${ip}\x0b\x00\xf4\xff\x00\x00\x00\x00${ip}\x08\x00\xf5\xfb\x02\x00\x02\x00" >"$corpus/exceeded"
  printf '\x46\x00\x00\x3c\x00\x00\x00\x00\x40\x01\x00\x00\x0a\x00\x00\x01\x0a\x00\x00\x02\x01\x01\x01\x01\x03\x01\x00\x00\x00\x00\x00\x00\x46\x00\x00\x20\x00\x00\x00\x00\x01\x01\x00\x00\x0a\x00\x00\x02\x0a\x00\x00\x01\x00\x00\x00\x00\x08\x00\x00\x00\x01\x00\x01\x00' >"$corpus/unreachable"
  ;;
stream_answer)
  p2p_library
  max_len=8192
  # Answers to a stream request, parted by empty lines: two retries, a
  # redirect, the stream; a refused restart; a challenge, then the stream.
  printf '504\n\n404\nServer: relay\n\n301\nX-Domain: relay2.test:443\nX-Redirect-Cookie: route=b7\n\n200\nX-Client-Id: 17\n' \
    >"$corpus/redirect"
  printf '410\n\n204\n\n301\nX-Domain: a/b\nX-Redirect-Cookie: x\n' >"$corpus/refused"
  printf '401\nWWW-Authenticate: Digest realm="cam", nonce="ab"\n\n200\nContent-Type: multipart/mixed\n' >"$corpus/challenge"
  ;;
stream_reply)
  p2p_library
  max_len=4096
  # The first byte is the size of the pieces the device writes (0: whole):
  # the stream; a challenge, then the stream; two refusals.
  printf '\x00HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed\r\n\r\n--bound\r\n' >"$corpus/stream"
  printf '\x07HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm="cam", nonce="n1", qop="auth"\r\nContent-Length: 0\r\n\r\nHTTP/1.1 200 OK\r\n\r\n' \
    >"$corpus/challenge"
  printf '\x01HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm="cam", nonce="n1"\r\nContent-Length: 2\r\n\r\nnoHTTP/1.1 401 No\r\n\r\n' \
    >"$corpus/refused"
  ;;
*) echo "unknown target $target" >&2; exit 2 ;;
esac
fuzz_link "$target" "$root/tests/net/p2p/fuzz/${target}_fuzzer.cpp" "${sources[@]}" "${common[@]}" -lpthread
fuzz_run "$target" "$max_len"
fuzz_finish
