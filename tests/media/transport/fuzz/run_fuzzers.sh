#!/usr/bin/env bash
# Builds libFuzzer targets of the media transport's parsers with clang (ASan
# and UBSan) and runs each for a time budget: run_fuzzers.sh [seconds per
# target] [targets...] (default 600 s, target cmd_message; also sdp,
# rtsp_response, decimal_text, the cloud-storage readers cs_client,
# cs_reader_http and cs_reader_file, and data_parsers, the data channel's
# multipart and multitrans parsers on rings of any size). The corpora start
# from a few real inputs of each kind. Exits non-zero when a fuzzer left a
# crash, leak or timeout artifact (kept in HALVO_FUZZ_ARTIFACTS when that
# names a folder).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../../support/fuzz/libfuzzer.sh"
fuzz_init 600 "$@"
fuzz_targets cmd_message
# The transport library goes in as an archive, so only the parts the parser
# reaches are linked: the rest calls the network library.
fuzz_archive transport "$root"/media/transport/*.cpp
if fuzz_wanted cmd_message; then
  fuzz_link cmd_message "$root/tests/media/transport/fuzz/cmd_message_fuzzer.cpp" "$out/libtransport.a" \
    "$root"/media/codec/adts_header.cpp "$root"/net/utils/log_redaction.cpp "$root"/net/aio/monotonic_clock.cpp \
    "$root"/util/id_generator.cpp "${fuzz_log_sources[@]}" -lpthread
fi
# The RTSP client is made whole, so its connection's network library and
# the RTP receiver come in too, as a second archive.
if fuzz_wanted rtsp_response || fuzz_wanted cs_client || fuzz_wanted cs_reader_http || fuzz_wanted cs_reader_file; then
  fuzz_archive deps "$root"/net/{aio,utils}/*.cpp "$root"/util/{container,crypto,file,log,string,threads,time}/*.cpp \
    "$root"/media/{codec,common}/*.cpp "$root"/platform/{debug_output,resolver,threads}/*.cpp "$root"/util/*.cpp
fi
for t in rtsp_response cs_client cs_reader_http cs_reader_file; do
  fuzz_wanted $t || continue
  fuzz_link $t "$root/tests/media/transport/fuzz/${t}_fuzzer.cpp" "$out/libtransport.a" "$out/libdeps.a" \
    -levent -levent_openssl -levent_pthreads -lssl -lcrypto -lpthread
done
if fuzz_wanted sdp; then
  fuzz_link sdp "$root/tests/media/transport/fuzz/sdp_fuzzer.cpp" "$out/libtransport.a" \
    "$root"/media/codec/adts_header.cpp "${fuzz_log_sources[@]}" -lpthread
fi
if fuzz_wanted decimal_text; then
  fuzz_link decimal_text "$root/tests/media/transport/fuzz/decimal_text_fuzzer.cpp" "$out/libtransport.a" \
    "${fuzz_log_sources[@]}" -lpthread
fi
if fuzz_wanted data_parsers; then
  fuzz_link data_parsers "$root/tests/media/transport/fuzz/data_parsers_fuzzer.cpp" "$out/libtransport.a" \
    "$root"/util/container/{system_buffer,byte_buffer}.cpp "$root"/util/threads/semaphore.cpp \
    "${fuzz_log_sources[@]}" -lpthread
fi

fuzz_seed_lines "$out/cmd_message" '' .json <<'SEEDS'
{"type":"response","seq":0,"params":{"error_code":0,"session_id":"17"}}
{"type":"response","seq":1.0,"params":{"error_code":0,"interleaved":[{"channel":1,"interleaved_id":"2-3"},{"channel":2,"interleaved_id":"4"}]}}
{"type":"response","seq":0,"params":{"error_code":0,"av_config":[{"channel":0,"video_codec":"H265","audio_codec":"AAC","audio_sampling_rate":"44.1","audio_bitwidth":"16","audio_channels":"1","extra_data":{"audio_fmtp":"size-length=13;index-length=3;index-delta-length=3;profile=2;"}}]}}
{"type":"response","seq":2,"params":{"error_code":-40401,"id":"5","pic_id":"6"}}
{"type":"notification","params":{"event_type":"stream_finish","reason":"channel_busy"}}
{"type":"notification","params":{"event_type":"channel_stream_status","channels":[1,2],"status":["normal","lack_bandwidth"]}}
{"type":"notification","params":{"event_type":"channel_preview_params","channels":[0,1],"resolutions":["HD","VGA"],"audio":["enable"]}}
{"type":"notification","params":{"event_type":"channel_passenger_flow_info","channels":[1],"in":["12"],"out":["3"],"timestamp":["1700000000000"]}}
{"type":"notification","params":{"event_type":"channel_motor_status","channels":[1,2],"status":["idle","moving"],"direction":["left","up"]}}
{"type":"notification","params":{"event_type":"detection_region","channel":1,"total_num":2,"type":[1,2],"timestamp":["5","6"],"x":[1,2],"y":[3,4],"width":[5,6],"height":[7,8]}}
{"type":"notification","params":{"event_type":"channel_lens_mask_info","channels":[3],"enabled":"on"}}
{"type":"notification","params":{"event_type":"internal_error","error_code":-52406}}
SEEDS
# Session descriptions: H.264 with AAC, H.265 with G.711, a track-numbered
# one. The first byte says where the short read ends.
mkdir -p "$out/sdp" "$out/rtsp_response" "$out/decimal_text"
sdp1='v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=live\r\nt=0 0\r\na=range:npt=0-\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1;profile-level-id=42001e\r\na=control:trackID=0\r\nm=audio 0 RTP/AVP 97\r\na=rtpmap:97 mpeg4-generic/16000/1\r\na=fmtp:97 streamtype=5;profile-level-id=15;mode=AAC-hbr;config=1408;sizelength=13;indexlength=3;indexdeltalength=3\r\na=control:trackID=1\r\n'
sdp2='v=0\r\ns=Session\r\nm=video 0 RTP/AVP 98\r\na=rtpmap:98 H265/90000\r\na=control:rtsp://10.0.0.2/live/track0\r\nm=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=control:rtsp://10.0.0.2/live/track1\r\n'
sdp3='v=0\r\nm=audio 0 RTP/AVP 0\r\na=control:track2\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:*\r\n'
printf "\xff$sdp1" >"$out/sdp/h264_aac"; printf "\x80$sdp2" >"$out/sdp/h265_pcma"; printf "\xc0$sdp3" >"$out/sdp/track"
# What a server sends: a DESCRIBE answer with its body and packets after
# it, a 401 with both challenges, a SETUP answer, a 404 with a body. The
# first byte chooses the pieces.
len=$(printf "$sdp1" | wc -c)
printf "\x1bRTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Base: rtsp://10.0.0.2/live/\r\nContent-Type: application/sdp\r\nContent-Length: $len\r\n\r\n$sdp1\$\x00\x00\x04abcd\$\x01\x00\x02ab" \
  >"$out/rtsp_response/describe"
printf '\x00RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\nWWW-Authenticate: Digest realm="IP Camera", nonce="6f0c12ab", qop="auth,auth-int", algorithm=MD5-sess, opaque="5ccc"\r\nWWW-Authenticate: Basic realm="IP Camera"\r\n\r\n' \
  >"$out/rtsp_response/challenge"
printf '\x55RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 1234ABCD;timeout=60\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\nRTSP/1.0 200 OK\r\nCSeq: 4\r\nRange: npt=0.000-\r\n\r\n' \
  >"$out/rtsp_response/setup"
printf '\xe4garbRTSP/1.0 404 Not Found\r\nCSeq: 5\r\nContent-Type: application/json\r\nContent-Length: 13\r\n\r\n{"code":404}\n' \
  >"$out/rtsp_response/not_found"
n=0
for t in 17 -40401 " 44.1" 1.5e3 +8 9223372036854775807 0.0001 "张三" 'caf\xc3\xa9'; do printf -- "$t" >"$out/decimal_text/seed$n"; n=$((n + 1)); done
# Data channel streams (kind, ring size, fragment, copy pattern, then for
# multipart the boundary): parts of media and JSON with a boundary line
# inside a body, one without its length confirmed, the end line; frames and
# messages with junk between them.
mkdir -p "$out/data_parsers"
printf '\x00\x20\x05\x11\x03bnd--bnd\r\nX-Session-Id: 1\r\nContent-Type: video/mp2t\r\nContent-Length: 4\r\n\r\nabcd\r\n--bnd\r\nContent-Type: application/json\r\nContent-Length: 7\r\n\r\n{"a":1}\r\n--bnd--\r\n' \
  >"$out/data_parsers/multipart"
printf '\x00\x04\x01\x22\x05--bndjunk--bnd\r\nContent-Type: video/mp2t\r\nContent-Length: 30\r\n\r\n0123456789--bnd\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}--bnd\r\nX-If-Encrypt: 1\r\nX-Sequence: 9\r\nContent-Length: 16\r\n\r\n0123456789abcdef\r\n' \
  >"$out/data_parsers/resync"
printf '\x01\x08\x07\x03$\x01\x00\x04abcdRTSP/1.0 401 Unauthorized\r\nCSeq: 0\r\nWWW-Authenticate: Digest realm="r", nonce="n"\r\n\r\n$\x00\x00\x02xyRTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 2\r\n\r\n{}$\x02\x00\x01z' \
  >"$out/data_parsers/multitrans"
printf '\x02\x02\x02\x40junkRTS$\x02\x00\x14aaaaaaaaaaaaaaaaaaaaRTSP/1.0 200 OK\r\nX-Session-Id: 3\r\nContent-Length: 2\r\n\r\n{}$\x05\x00\x08' \
  >"$out/data_parsers/lax"
# Well-formed streams made by the harness: ring, fragment, copy pattern,
# multipart or strict or lax multitrans, then units (kind and length, body).
printf '\x03\x00\x05\x11\x01\x00\x04abcd\x04\x07{"a":1}\x08\x00\x0c\x00\x01z' >"$out/data_parsers/parts"
printf '\x03\x10\x02\x23\x02\x04\x04abcd\x05\x02{}\x0b\x00\x08\x03xyz' >"$out/data_parsers/units_strict"
printf '\x03\x00\x40\x05\x00\x00\x10RTSP$$$$0123456789\x01\x00\x04\x00' >"$out/data_parsers/units_lax"
# The cloud-storage targets read their input as fields taken from its end
# (FuzzedDataProvider). Segment addresses: the text, then the range's
# length and start (last byte most significant).
mkdir -p "$out/cs_client" "$out/cs_reader_http" "$out/cs_reader_file"
printf 'https://store.test/1700000000000/clip.bin?sig=1\x88\x13\x00\x00\x00\x00\x00\x00\x10\x27\x00\x00\x00\x00\x00\x00' \
  >"$out/cs_reader_http/range"
printf 'https://10.0.0.2:8443/a/b.bin\xff\xff\xff\xff\xff\xff\xff\xff\x00\x00\x00\x80\x00\x00\x00\x00' \
  >"$out/cs_reader_http/past_2g"
printf 'http://store.test/x\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00' >"$out/cs_reader_http/whole"
# Clips: the bytes, then length, a choice, start, a choice (ranges of the clip).
printf 'ftypisom0123456789abcdefghijklmnopqrstuvwxyz\x10\x00\x00\x00\x04\x00\x00\x00' >"$out/cs_reader_file/range"
printf '\x00\x00\x00\x01\x67\x42\x00\x1e\x00\x00\x00\x01\x68\xce\x3c\x80\x00\x00\x00\x00\x00\x00\x00\x00' \
  >"$out/cs_reader_file/whole"
# Event lists: a few events of a few entries each, with seeks and drains
# between transfers (the bytes say which field gets what).
printf '\x01\x00\x03\x02\x10\x00\x00\x00\xe8\x03\x00\x00\x88\x13\x00\x00\x01\x00\x00\x00\x05\x02\x04\x02\x04\x02\x04\x05\x01\x03\x00\x02\x01\x00\x00\x00\x01' \
  >"$out/cs_client/events"
printf '\x00\x01\x01\x00\x00\x08\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x10\x00\x20\x00\x30\x00\x40\x00\x50\x02\x04\x00\x02\x04\x00\x00\x04\x02\x00\x00\x00' \
  >"$out/cs_client/local"

for target in "${targets[@]}"; do
  case "$target" in
    cmd_message | sdp) max_len=65536 ;;
    rtsp_response) max_len=32768 ;;
    cs_client | cs_reader_file | data_parsers) max_len=16384 ;;
    cs_reader_http) max_len=2048 ;;
    *) max_len=256 ;;
  esac
  fuzz_run "$target" $max_len
done
fuzz_finish
