#!/usr/bin/env bash
# Builds the libFuzzer targets of the SPS parsers and the TS demultiplexer
# with clang (ASan and UBSan) and runs each for a time budget:
# run_fuzzers.sh [seconds per target] (default 180). The TS corpus starts
# from a short stream ffmpeg makes. Exits non-zero when a fuzzer found a crash.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)"
seconds="${1:-180}"
seed="${HALVO_TEST_SEED:-20261219}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
command -v clang++ >/dev/null || { echo "clang++ not installed: skipped"; exit 0; }
flags=(-std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root")
util=("$root"/util/container/{es_buffer_queue,ref_count_mem_pool,system_buffer}.cpp "$root"/util/log/log.cpp
      "$root"/util/threads/semaphore.cpp "$root"/util/time/date_time.cpp "$root"/platform/debug_output/debug_output.cpp)
clang++ "${flags[@]}" "$root/tests/media/codec/fuzz/sps_fuzzer.cpp" "$root"/media/codec/*.cpp "${util[@]}" \
  -o "$out/sps_fuzzer"
clang++ "${flags[@]}" "$root/tests/media/demux/fuzz/ts_demux_fuzzer.cpp" "$root"/media/demux/*.cpp \
  "$root"/media/codec/*.cpp "${util[@]}" -o "$out/ts_demux_fuzzer"

mkdir -p "$out/sps" "$out/ts"
ffmpeg -v error -y -f lavfi -i testsrc2=s=176x144:r=25 -f lavfi -i sine=r=16000 -t 0.4 -c:v libx264 -g 5 -bf 0 \
  -x264-params log-level=error -c:a aac -f mpegts "$out/ts/clip.ts"
ffmpeg -v error -y -f lavfi -i testsrc2=s=176x144:r=25 -frames:v 1 -c:v libx264 -x264-params log-level=error \
  "$out/sps/v.h264"
ffmpeg -v error -y -f lavfi -i testsrc2=s=176x144:r=25 -frames:v 1 -c:v libx265 -x265-params log-level=error \
  "$out/sps/265.hevc"
status=0
for target in sps ts_demux; do
  corpus="$out/${target%%_*}"
  echo "$target libFuzzer: seed $seed, $seconds s"
  "$out/${target}_fuzzer" -seed="$seed" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 \
    -artifact_prefix="$out/" "$corpus" 2>&1 | tail -n 12 || status=1
done
exit $status
