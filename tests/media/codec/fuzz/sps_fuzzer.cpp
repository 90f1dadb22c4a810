// libFuzzer entry for the parameter-set parsers (built by run_fuzzer.sh with
// clang; the GoogleTest suite has its own seeded random-damage run). Any
// input goes through NAL splitting, RBSP conversion, both SPS parsers, the
// probe and the key-frame test; a parse that succeeds must give a picture
// within the bounds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media/codec/media_codec_type.h"
#include "media/codec/nal_units.h"
#include "media/codec/sps_parser.h"
#include "media/codec/stream_probe.h"
#include "tests/support/fuzz/fuzz_check.h"
#include "util/log/log.h"

namespace {

void checkSize(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0 || width > kmedia::codec::kMaxPictureSide ||
        height > kmedia::codec::kMaxPictureSide) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog(kutil::Log::Error);
    using namespace kmedia::codec;
    if (size > 1 << 16) return 0;
    const int32_t n = static_cast<int32_t>(size);
    // Exactly sized, so that a read past the end shows.
    std::vector<uint8_t> rbsp(size ? size : 1);
    const int32_t length = removeEmulationPrevention(data, n, rbsp.data());
    if (length > n) std::abort();
    rbsp.resize(static_cast<size_t>(length));
    H264SpsInfo a;
    H265SpsInfo b;
    if (parseH264Sps(rbsp.data(), length, &a) == 0) checkSize(a.width, a.height);
    if (parseH265Sps(rbsp.data(), length, &b) == 0) checkSize(b.width, b.height);
    int32_t count = 0, offsets[8], sizes[8], types[8];
    for (bool all : {false, true}) {
        for (int cap : {1, 8}) {
            if (splitH264NalUnits(data, n, all, cap, &count, offsets, sizes, types) == 0) {
                for (int i = 0; i < count; ++i) {
                    if (offsets[i] < 0 || sizes[i] < 0 || offsets[i] + sizes[i] > n) std::abort();
                }
            }
            splitH265NalUnits(data, n, all, cap, &count, offsets, sizes, types);
        }
    }
    for (int32_t codec : {kmedia::kCodecH264, kmedia::kCodecH265}) {
        VideoFormat format;
        if (probeVideoParameters(codec, data, n, &format)) checkSize(format.width, format.height);
        isKeyFrame(data, n, codec);
    }
    return 0;
}
