#!/usr/bin/env bash
# Builds the libFuzzer targets of the SPS parsers, the TS demultiplexer, the
# MP4 writer, the MP4, MP3 and WAV readers, the RTP packet-stream reader and
# the cloud-storage reader with clang (ASan and UBSan), and file_readers, the
# readers that open a file themselves (the WAV and MP3 probes, the MP4 and
# MP3 stream input), and runs each for a time budget: run_fuzzers.sh
# [seconds per target] [targets...] (default 180; all of sps, ts_demux,
# mp4_mux, container_readers, file_readers, rtp_demux, cs_demux). The
# corpora start from short files ffmpeg makes and streams built from them.
# Exits non-zero when a fuzzer left a crash, leak or timeout artifact (kept
# in HALVO_FUZZ_ARTIFACTS when that names a folder).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../../support/fuzz/libfuzzer.sh"
fuzz_init 180 "$@"
fuzz_targets sps ts_demux mp4_mux container_readers file_readers rtp_demux cs_demux
util=("$root"/util/container/{byte_buffer,es_buffer_queue,ref_count_mem_pool,system_buffer}.cpp "$root"/util/log/log.cpp
      "$root"/util/threads/semaphore.cpp "$root"/util/time/date_time.cpp "$root"/platform/debug_output/debug_output.cpp
      "$root"/util/file/async_file.cpp "$root"/util/threads/thread_name.cpp
      "$root"/platform/threads/*.cpp "$root"/platform/video_out/band_shrinker.cpp "$root"/platform/video_out/picture_scaler.cpp)
# The codec library as a whole also holds the encoders and writers, which
# call FFmpeg, reads frames of the media common library and shrinks
# pictures with the X11 output's scaler.
ffmpeg_libs=($(pkg-config --libs libavcodec libavutil libswscale libswresample))
media_common=("$root"/media/common/*.cpp)
if fuzz_wanted sps; then
  fuzz_link sps "$root/tests/media/codec/fuzz/sps_fuzzer.cpp" "$root"/media/codec/*.cpp "${media_common[@]}" \
    "${util[@]}" "${ffmpeg_libs[@]}"
fi
# The demux library also holds the cloud-storage parser: CRC-16, hex keys, AES.
if fuzz_wanted ts_demux; then
  fuzz_link ts_demux "$root/tests/media/demux/fuzz/ts_demux_fuzzer.cpp" "$root"/media/demux/*.cpp \
    "$root"/media/codec/*.cpp "${util[@]}" "$root"/util/crypto/crc16.cpp "$root"/util/string/hex.cpp \
    "$root"/net/utils/aes_crypt.cpp "${media_common[@]}" "${ffmpeg_libs[@]}" -lcrypto
fi
# The MP4 writer needs only the stream helpers of the codec library.
if fuzz_wanted mp4_mux; then
  codec=("$root"/media/codec/{adts_header,audio_hold,bit_reader,frame_split,nal_units,sps_parser,wav_header}.cpp)
  fuzz_link mp4_mux "$root/tests/media/player/fuzz/mp4_mux_fuzzer.cpp" \
    "$root"/media/player/mp4_{mux_context,movie_box,info_file}.cpp "${codec[@]}" "${util[@]}" "${ffmpeg_libs[@]}"
fi
# The MP4, MP3 and WAV readers need only their own files and the codec library.
readers=("$root"/media/demux/{file_probe,mp4_movie,mp4_demux,mp3_demux,stream_input,wav_demux}.cpp
         "$root"/media/codec/{adts_header,bit_reader,frame_split,nal_units,sps_parser,wav_header}.cpp)
if fuzz_wanted container_readers; then
  fuzz_link container_readers "$root/tests/media/demux/fuzz/container_readers_fuzzer.cpp" "${readers[@]}" \
    "${util[@]}" "${ffmpeg_libs[@]}"
fi
if fuzz_wanted file_readers; then
  fuzz_link file_readers "$root/tests/media/demux/fuzz/file_readers_fuzzer.cpp" "${readers[@]}" \
    "${util[@]}" "${ffmpeg_libs[@]}"
fi
# The packet-stream and cloud-storage readers link against an archive of the
# demux, codec and container objects, so only what they reach comes in.
if fuzz_wanted rtp_demux || fuzz_wanted cs_demux; then
  fuzz_archive demux "$root"/media/{demux,codec,common}/*.cpp "${util[@]}" "$root"/util/crypto/crc16.cpp \
    "$root"/util/string/hex.cpp "$root"/net/utils/aes_crypt.cpp
  for t in rtp_demux cs_demux; do
    if fuzz_wanted $t; then
      fuzz_link $t "$root/tests/media/demux/fuzz/${t}_fuzzer.cpp" "$out/libdemux.a" "${ffmpeg_libs[@]}" -lcrypto -lpthread
    fi
  done
fi

mkdir -p "$out/sps" "$out/ts" "$out/mp4"
ffmpeg -v error -y -f lavfi -i testsrc2=s=176x144:r=25 -f lavfi -i sine=r=16000 -t 0.4 -c:v libx264 -g 5 -bf 0 \
  -x264-params log-level=error -c:a aac -f mpegts "$out/ts/clip.ts"
ffmpeg -v error -y -f lavfi -i testsrc2=s=176x144:r=25 -frames:v 1 -c:v libx264 -x264-params log-level=error \
  "$out/sps/v.h264"
ffmpeg -v error -y -f lavfi -i testsrc2=s=176x144:r=25 -frames:v 1 -c:v libx265 -x265-params log-level=error \
  "$out/sps/265.hevc"
# MP4 writer seeds: an information file with two video and one audio record,
# and one frame list holding an H.264 key frame.
/usr/bin/python3 - "$out/mp4" "$out/sps/v.h264" <<'PY'
import struct, sys
d, h264 = sys.argv[1], open(sys.argv[2], "rb").read()[:60000]
path = b"/tmp/m.mp4"
rec = lambda size, pts, off, key: struct.pack(">IqqIBI", size, pts, pts, off, key, 0)
vids = rec(100, 0, 48, 1) + rec(50, 3600, 148, 0)
auds = rec(20, 0, 198, 0)
sps, pps = bytes.fromhex("6764000aacd940"), bytes.fromhex("68ebe3cb")
p = len(sps) + len(pps)
task = b"task" + struct.pack("<I", len(path)) + path + struct.pack("<qqqIIIq", 1, 2, 3, 0, 300, 2, 2000)
ctxt = b"ctxt" + struct.pack(">iiiiIIIqIIIBi", 100, 200, 1, 3, 2, 1, 218, 0, 90000, 48000, 40, 1, 2)
video = b"videoInfo" + struct.pack(">i", 0) + struct.pack(">i", len(sps)) + sps + struct.pack(">i", len(pps)) + pps
frames = (b"frameInfo" + struct.pack(">I", 16 + 58) + b"vide" + struct.pack(">II", 90000, 2) + vids
          + struct.pack(">I", 16 + 29) + b"audi" + struct.pack(">II", 90000, 1) + auds)
body = (ctxt + struct.pack(">I", 25 + p) + video + struct.pack(">I", 45 + 87) + frames)
info = b"quorvex.mp4info" + struct.pack("<I", 1) + struct.pack("<I", 56 + len(path)) + task
info += struct.pack("<I", 86 + p + 45 + 87) + body
open(d + "/info", "wb").write(b"\x00" + info)
frame = lambda flags, kind, payload: bytes([flags, kind]) + struct.pack("<H", len(payload)) + payload
open(d + "/frames", "wb").write(b"\x01\x00\x01\x01" + frame(33, 0, h264) + frame(0, 1, b"\x21" * 300)
                                 + frame(0, 0, h264[-2000:]))
PY
# Reader seeds: a fast-start MP4, a MOV with A-law, an MP3 with tags, a WAV.
mkdir -p "$out/container"
ffmpeg -v error -y -f lavfi -i testsrc2=s=64x48:r=10 -f lavfi -i sine=r=8000 -t 0.5 -c:v libx264 -g 3 \
  -x264-params log-level=error -c:a aac -movflags +faststart "$out/container/clip.mp4"
ffmpeg -v error -y -f lavfi -i sine=r=8000 -t 0.3 -c:a pcm_alaw "$out/container/alaw.mov"
ffmpeg -v error -y -f lavfi -i sine=r=22050 -t 0.5 -c:a libmp3lame -b:a 32k -write_id3v1 1 "$out/container/clip.mp3"
ffmpeg -v error -y -f lavfi -i sine=r=8000 -t 0.2 -c:a pcm_s16le "$out/container/clip.wav"
# Packet-stream seeds (first byte: the piece size): a stream announced with
# H.264 and AAC, then a single NAL unit, an FU-A picture in three packets
# and an AAC packet of two units; H.265 with a fragmented IDR, G.711 and a
# channel status; MJPEG across the sequence wrap, a removal and a resync.
mkdir -p "$out/rtp" "$out/cs"
/usr/bin/python3 - "$out/rtp" <<'PY'
import struct, sys
d = sys.argv[1]
ctl = lambda kind, body: b"@" + bytes([kind]) + struct.pack(">H", len(body)) + body
def rtp(ch, pt, seq, ts, marker, payload, ext=b""):
    p = bytes([0x90 if ext else 0x80, (0x80 if marker else 0) | pt]) + struct.pack(">HII", seq, ts, 1) + ext + payload
    return b"$" + bytes([ch]) + struct.pack(">H", len(p)) + p
aac_stream = lambda sid, video: struct.pack(">HB", sid, 3) + bytes([0, video, 2, 200, 8, 16, 1, 13, 3, 3, 1])
g711_stream = lambda sid, video: struct.pack(">HB", sid, 3) + bytes([0, video, 2, 210, 11, 16, 1])
stamp = struct.pack(">HH", 1, 2) + struct.pack(">Q", 1700000000000000)
marks = struct.pack(">HH", 0x0100, 3) + bytes([3, 0, 0, 1, 4, 0, 0, 0]) + struct.pack(">I", 1700000000)
h264 = (ctl(1, aac_stream(5, 100)) + rtp(0, 96, 1, 90, True, bytes.fromhex("6742001eab40")) +
        rtp(0, 96, 2, 90, False, bytes.fromhex("7c858801") + b"x" * 40, stamp) +
        rtp(0, 96, 3, 90, False, bytes.fromhex("7c05") + b"y" * 40) + rtp(0, 96, 4, 90, True, bytes.fromhex("7c45") + b"z" * 9) +
        rtp(2, 101, 1, 160, True, bytes.fromhex("002000180020") + b"a" * 3 + b"b" * 4) +
        rtp(0, 96, 5, 180, True, bytes.fromhex("419a03"), marks))
h265 = (ctl(1, g711_stream(7, 101)) + rtp(0, 98, 1, 90, True, bytes.fromhex("40010c01")) +
        rtp(0, 98, 2, 90, False, bytes.fromhex("6201938001") + b"q" * 30) + rtp(0, 98, 3, 90, True, bytes.fromhex("620153") + b"r" * 7) +
        rtp(2, 8, 1, 160, True, b"\xd5" * 160) + ctl(4, bytes([7, 1])) + rtp(0, 98, 4, 180, True, bytes.fromhex("0201d003")) +
        ctl(4, bytes([7, 0])))
mjpeg = (ctl(1, g711_stream(3, 102)) + rtp(0, 26, 65534, 90, False, b"\xff\xd8" + b"j" * 20) +
         rtp(0, 26, 65535, 90, True, b"k" * 12) + rtp(0, 26, 0, 180, True, bytes(8) + b"\xff\xd8" + b"m" * 10) +
         ctl(3, b"") + rtp(0, 26, 1, 270, True, b"\xff\xd8n") + ctl(2, bytes([0, 1, 3])) + rtp(0, 26, 2, 360, True, b"\xff\xd8o"))
for name, b in (("h264", h264), ("h265", h265), ("mjpeg", mjpeg)):
    open(d + "/" + name, "wb").write(b"\x00" + b)
    open(d + "/" + name + "_7", "wb").write(b"\x07" + b)
PY
# Cloud-storage seeds (first byte: piece size, key known, checksums made
# right), made by the stream builder of the tests: plain H.264 with AAC in
# 8-byte alignment, per-frame encrypted H.265 with A-law, whole-payload
# encrypted MJPEG.
ffmpeg -v error -y -f lavfi -i testsrc2=s=64x48:r=10 -t 0.4 -c:v libx264 -g 3 -bf 0 -x264-params log-level=error \
  "$out/cs/v.h264"
ffmpeg -v error -y -f lavfi -i testsrc2=s=64x48:r=10 -t 0.3 -c:v libx265 -x265-params log-level=error "$out/cs/v.h265"
ffmpeg -v error -y -f lavfi -i testsrc2=s=32x24:r=10 -t 0.3 -c:v mjpeg -f mjpeg "$out/cs/v.mjpeg"
ffmpeg -v error -y -f lavfi -i sine=r=48000 -t 0.4 -c:a aac -b:a 32k -f adts "$out/cs/a.aac"
ffmpeg -v error -y -f lavfi -i sine=r=8000 -t 0.4 -c:a pcm_alaw -f alaw "$out/cs/a.alaw"
csgen() { /usr/bin/python3 "$root/tests/sim/csgen.py" --out "$out/cs/$1.bin" "${@:3}"; printf "$2" | cat - "$out/cs/$1.bin" >"$out/cs/$1"; }
csgen plain '\x00' --video "$out/cs/v.h264" --audio "$out/cs/a.aac" --acodec aac --align 2 0 3 --dts-offset 3600
csgen frames '\x45' --video "$out/cs/v.h265" --vcodec h265 --audio "$out/cs/a.alaw" --acodec g711a --sample-rate 8000 \
  --encryption 1 --virtual-key-every 2
csgen whole '\x40' --video "$out/cs/v.mjpeg" --vcodec mjpeg --encryption 2 --decode-only 1 --frames-per-unit 2
rm -f "$out"/cs/v.* "$out"/cs/a.* "$out"/cs/*.bin
for target in "${targets[@]}"; do
  case "$target" in
    mp4_mux) corpus="$out/mp4" ;;
    container_readers | file_readers) corpus="$out/container" ;;
    *) corpus="$out/${target%%_*}" ;;
  esac
  fuzz_run "$target" 65536 "$corpus"
done
fuzz_finish
