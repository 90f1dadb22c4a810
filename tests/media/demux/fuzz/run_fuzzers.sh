#!/usr/bin/env bash
# Builds the libFuzzer targets of the SPS parsers, the TS demultiplexer, the
# MP4 writer and the MP4, MP3 and WAV readers with clang (ASan and UBSan) and
# runs each for a time budget: run_fuzzers.sh [seconds per target]
# [targets...] (default 180; all of sps, ts_demux, mp4_mux,
# container_readers). The corpora start from short files ffmpeg makes.
# Exits non-zero when a fuzzer found a crash.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)"
seconds="${1:-180}"
shift || true
targets=("${@:-sps ts_demux mp4_mux container_readers}")
targets=(${targets[*]})
seed="${HALVO_TEST_SEED:-20261219}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
command -v clang++ >/dev/null || { echo "clang++ not installed: skipped"; exit 0; }
flags=(-std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root")
util=("$root"/util/container/{byte_buffer,es_buffer_queue,ref_count_mem_pool,system_buffer}.cpp "$root"/util/log/log.cpp
      "$root"/util/threads/semaphore.cpp "$root"/util/time/date_time.cpp "$root"/platform/debug_output/debug_output.cpp
      "$root"/util/file/async_file.cpp "$root"/util/threads/thread_name.cpp
      "$root"/platform/threads/*.cpp "$root"/platform/video_out/band_shrinker.cpp "$root"/platform/video_out/picture_scaler.cpp)
# The codec library as a whole also holds the encoders and writers, which
# call FFmpeg, reads frames of the media common library and shrinks
# pictures with the X11 output's scaler.
ffmpeg_libs=($(pkg-config --libs libavcodec libavutil libswscale libswresample))
media_common=("$root"/media/common/*.cpp)
wanted() { [[ " ${targets[*]} " == *" $1 "* ]]; }
if wanted sps; then
  clang++ "${flags[@]}" "$root/tests/media/codec/fuzz/sps_fuzzer.cpp" "$root"/media/codec/*.cpp "${media_common[@]}" \
    "${util[@]}" "${ffmpeg_libs[@]}" -o "$out/sps_fuzzer"
fi
# The demux library also holds the cloud-storage parser: CRC-16, hex keys, AES.
if wanted ts_demux; then
  clang++ "${flags[@]}" "$root/tests/media/demux/fuzz/ts_demux_fuzzer.cpp" "$root"/media/demux/*.cpp \
    "$root"/media/codec/*.cpp "${util[@]}" "$root"/util/crypto/crc16.cpp "$root"/util/string/hex.cpp \
    "$root"/net/utils/aes_crypt.cpp "${media_common[@]}" "${ffmpeg_libs[@]}" -lcrypto -o "$out/ts_demux_fuzzer"
fi
# The MP4 writer needs only the stream helpers of the codec library.
if wanted mp4_mux; then
  codec=("$root"/media/codec/{adts_header,audio_hold,bit_reader,frame_split,nal_units,sps_parser,wav_header}.cpp)
  clang++ "${flags[@]}" "$root/tests/media/player/fuzz/mp4_mux_fuzzer.cpp" \
    "$root"/media/player/mp4_{mux_context,movie_box,info_file}.cpp \
    "${codec[@]}" "${util[@]}" "${ffmpeg_libs[@]}" -o "$out/mp4_mux_fuzzer"
fi
# The MP4, MP3 and WAV readers need only their own files and the codec library.
if [[ " ${targets[*]} " == *" container_readers "* ]]; then
  readers=("$root"/media/demux/{file_probe,mp4_movie,mp4_demux,mp3_demux,stream_input,wav_demux}.cpp
           "$root"/media/codec/{adts_header,bit_reader,frame_split,nal_units,sps_parser,wav_header}.cpp)
  clang++ "${flags[@]}" "$root/tests/media/demux/fuzz/container_readers_fuzzer.cpp" "${readers[@]}" \
    "${util[@]}" "${ffmpeg_libs[@]}" -o "$out/container_readers_fuzzer"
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
status=0
for target in "${targets[@]}"; do
  corpus="$out/${target%%_*}"
  [ "$target" = mp4_mux ] && corpus="$out/mp4"
  [ "$target" = container_readers ] && corpus="$out/container"
  echo "$target libFuzzer: seed $seed, $seconds s"
  "$out/${target}_fuzzer" -seed="$seed" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 \
    -artifact_prefix="$out/" "$corpus" 2>&1 | tail -n 12 || status=1
done
exit $status
