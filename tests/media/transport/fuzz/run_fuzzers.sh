#!/usr/bin/env bash
# Builds the libFuzzer target of the media command parser with clang (ASan
# and UBSan) and runs it for a time budget: run_fuzzers.sh [seconds]
# (default 600). The corpus starts from a few replies and notifications of
# each kind. Exits non-zero when the fuzzer found a crash.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)"
seconds="${1:-600}"
seed="${HALVO_TEST_SEED:-20261219}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
command -v clang++ >/dev/null || { echo "clang++ not installed: skipped"; exit 0; }
flags=(-std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root")
# The transport library goes in as an archive, so only the parts the parser
# reaches are linked: the rest calls the network library.
mkdir -p "$out/obj"
compile=(-std=c++17 -O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -I"$root")
for f in "$root"/media/transport/*.cpp; do
  clang++ "${compile[@]}" -c "$f" -o "$out/obj/$(basename "$f" .cpp).o"
done
ar rcs "$out/libtransport.a" "$out"/obj/*.o
clang++ "${flags[@]}" "$root/tests/media/transport/fuzz/cmd_message_fuzzer.cpp" "$out/libtransport.a" \
  "$root"/media/codec/adts_header.cpp "$root"/net/utils/log_redaction.cpp "$root"/net/aio/monotonic_clock.cpp \
  "$root"/util/id_generator.cpp "$root"/util/log/log.cpp "$root"/util/time/date_time.cpp \
  "$root"/platform/debug_output/debug_output.cpp -lpthread -o "$out/cmd_message_fuzzer"

corpus="$out/corpus"
mkdir -p "$corpus"
n=0
while IFS= read -r line; do
  printf '%s' "$line" > "$corpus/seed$n.json"
  n=$((n + 1))
done <<'SEEDS'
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

echo "cmd_message libFuzzer: seed $seed, $seconds s"
status=0
"$out/cmd_message_fuzzer" -seed="$seed" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 \
  -artifact_prefix="$out/" "$corpus" 2>&1 | tail -n 12 || status=1
if ls "$out"/crash-* "$out"/leak-* "$out"/timeout-* >/dev/null 2>&1; then
  for f in "$out"/crash-* "$out"/leak-* "$out"/timeout-*; do
    [ -e "$f" ] && { echo "artifact $(basename "$f"):"; head -c 400 "$f" | od -c | head -n 8; }
  done
  status=1
fi
exit $status
