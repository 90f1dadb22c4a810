#!/usr/bin/env bash
# Builds libFuzzer targets of the codec library's readers of stream bytes
# with clang (ASan and UBSan) and runs each for a time budget:
# run_fuzzers.sh [seconds per target] [targets...] (default 300 s; all of
# es_split, rtp_packet, decoder). es_split cuts frames into NAL units and
# ADTS frames and gathers parameter sets, rtp_packet reads RTP packets into
# frames, decoder feeds the FFmpeg decoder wrapper. The corpora start from
# short streams ffmpeg makes. Exits non-zero when a fuzzer left a crash,
# leak or timeout artifact (kept in HALVO_FUZZ_ARTIFACTS when that names a
# folder).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../../support/fuzz/libfuzzer.sh"
fuzz_init 300 "$@"
fuzz_targets es_split rtp_packet decoder
# The codec library, the containers and what they stand on go in as an
# archive, so only what a harness reaches is linked (the encoders and
# writers call more of FFmpeg).
fuzz_archive codec "$root"/media/{codec,common}/*.cpp \
  "$root"/util/container/{byte_buffer,es_buffer_queue,ref_count_mem_pool}.cpp "$root"/util/log/log.cpp \
  "$root"/util/threads/{semaphore,thread_name}.cpp "$root"/util/time/date_time.cpp \
  "$root"/platform/debug_output/debug_output.cpp "$root"/platform/threads/*.cpp \
  "$root"/platform/video_out/{band_shrinker,picture_scaler}.cpp
ffmpeg_libs=($(pkg-config --libs libavcodec libavutil libswscale libswresample))
for t in "${targets[@]}"; do
  fuzz_link "$t" "$root/tests/media/codec/fuzz/${t}_fuzzer.cpp" "$out/libcodec.a" "${ffmpeg_libs[@]}" -lpthread
done

# Seeds: one-second H.264 and H.265 streams of a few pictures, ADTS AAC,
# A-law and a WAV file, cut by a script into each harness's input form.
mkdir -p "$out/media" "$out/es_split" "$out/rtp_packet" "$out/decoder"
ffmpeg -v error -y -f lavfi -i testsrc2=s=64x48:r=10 -t 0.3 -c:v libx264 -g 2 -bf 0 -x264-params log-level=error \
  "$out/media/v.h264"
ffmpeg -v error -y -f lavfi -i testsrc2=s=64x48:r=10 -t 0.3 -c:v libx265 -x265-params log-level=error \
  "$out/media/v.h265"
ffmpeg -v error -y -f lavfi -i sine=r=16000 -t 0.2 -c:a aac -b:a 24k -f adts "$out/media/a.aac"
ffmpeg -v error -y -f lavfi -i sine=r=8000 -t 0.1 -c:a pcm_alaw -f alaw "$out/media/a.alaw"
ffmpeg -v error -y -f lavfi -i sine=r=8000 -t 0.05 -c:a pcm_s16le "$out/media/a.wav"
/usr/bin/python3 - "$out" <<'PY'
import re, struct, sys
d = sys.argv[1]
read = lambda name: open(d + "/media/" + name, "rb").read()
def units(stream):
    at = [m.start() for m in re.finditer(b"\x00\x00\x01", stream)]
    return [stream[a:b] for a, b in zip(at, at[1:] + [len(stream)])]
def adts(stream):
    out, at = [], 0
    while at + 7 <= len(stream):
        n = ((stream[at + 3] & 3) << 11) | (stream[at + 4] << 3) | (stream[at + 5] >> 5)
        out.append(stream[at:at + n]); at += n
    return out
h264, h265, aac = read("v.h264"), read("v.h265"), read("a.aac")
alaw, wav = read("a.alaw"), read("a.wav")
# Frame splitting: codec | mode << 2, piece, slots, bytes of the next frame.
for name, head, body in (("h264", b"\x04\x00\x08\x00", h264[:3000]), ("h264_7", b"\x00\x07\x03\x05", h264[:800]),
                         ("h265", b"\x05\x00\x08\x00", h265[:3000]), ("h265_drop", b"\x09\x0d\x08\x02", h265[:900]),
                         ("aac", b"\x02\x00\x08\x00", b"".join(adts(aac)[:4])), ("aac_3", b"\x02\x03\x03\x03", aac[:600]),
                         ("wav", b"\x03\x00\x04\x00", wav[:200])):
    open(d + "/es_split/" + name, "wb").write(head + body)
be16 = lambda n: struct.pack(">H", n)
def rtp(seq, pt, marker, payload, ext=b""):
    return bytes([0x90 if ext else 0x80, (0x80 if marker else 0) | pt]) + struct.pack(">HII", seq, seq * 3600, 7) + ext + payload
def framed(packets): return b"".join(be16(len(p)) + p for p in packets)
def fu264(nal, size=60):
    hdr, body = nal[0], nal[1:]
    parts = [body[i:i + size] for i in range(0, len(body), size)]
    return [bytes([(hdr & 0xE0) | 28, (0x80 if i == 0 else 0) | (0x40 if i == len(parts) - 1 else 0) | (hdr & 0x1F)]) + p
            for i, p in enumerate(parts)]
def fu265(nal, size=60):
    t, body = (nal[0] >> 1) & 0x3F, nal[2:]
    parts = [body[i:i + size] for i in range(0, len(body), size)]
    return [bytes([(nal[0] & 0x81) | (49 << 1), nal[1], (0x80 if i == 0 else 0) | (0x40 if i == len(parts) - 1 else 0) | t]) + p
            for i, p in enumerate(parts)]
strip = lambda u: u[3:]
stamp = b"\x00\x01\x00\x02" + struct.pack(">Q", 1700000000000000)
marks = struct.pack(">HH", 0x0100, 3) + bytes([3, 0, 0, 1, 4, 0, 0, 0]) + struct.pack(">I", 1700000000)
for name, head, fu, pt, stream in (("h264", b"\x00\x20", fu264, 96, h264), ("h265", b"\x01\x20", fu265, 98, h265)):
    packets, seq = [], 1
    for u in [strip(u).rstrip(b"\x00") for u in units(stream)][:8]:
        for i, p in enumerate(fu(u) if len(u) > 80 else [u]):
            packets.append(rtp(seq, pt, False, p, stamp if seq == 2 else marks if seq == 5 else b"")); seq += 1
    open(d + "/rtp_packet/" + name, "wb").write(head + framed(packets))
aus = adts(aac)[:3]
payload = be16(16 * len(aus)) + b"".join(be16((len(a) - 7) << 3) for a in aus) + b"".join(a[7:] for a in aus)
open(d + "/rtp_packet/aac", "wb").write(b"\x03\x20" + framed([rtp(1, 97, True, payload), rtp(2, 97, True, payload[:40])]))
open(d + "/rtp_packet/mjpeg", "wb").write(b"\x02\x20" + framed([rtp(1, 26, False, bytes(8) + b"\xff\xd8" + b"j" * 30),
                                                                 rtp(2, 26, True, bytes(8) + b"k" * 20)]))
open(d + "/rtp_packet/alaw", "wb").write(b"\x04\x20" + framed([rtp(1, 8, True, alaw[:160]), rtp(2, 8, True, alaw[160:320])]))
# Decoder: codec | threads, rate / 4 (two bytes), channels, bits, two spare; packets.
for name, head, packets in (("h264", b"\x00", units(h264)[:12]), ("h265", b"\x21", units(h265)[:12]),
                            ("aac", b"\x02\x0f\xa0\x01\x10", adts(aac)[:4]),
                            ("alaw", b"\x03\x07\xd0\x01\x08", [alaw[i:i + 160] for i in range(0, 480, 160)]),
                            ("ulaw", b"\x04", [alaw[:160]])):
    open(d + "/decoder/" + name, "wb").write(head.ljust(7, b"\x00") + framed(packets))
PY

for target in "${targets[@]}"; do fuzz_run "$target" 16384; done
fuzz_finish
