// libFuzzer entry for the FFmpeg decoder wrapper fed damaged packets (built
// by run_fuzzers.sh with clang). The first byte chooses the codec and the
// threads, the next six an audio stream's rate, channels and bits; then come
// packets, each behind a two-byte big-endian length. Video packets go
// through the player's path: in-band parameter sets are gathered and the
// decoder is opened again over them when they change. Every answer must be
// one the decoder documents, and every frame must hold a picture or samples.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "media/codec/decoder_ffmpeg.h"
#include "media/codec/media_codec_type.h"
#include "media/codec/parameter_sets.h"
#include "media/common/frame.h"
#include "tests/support/fuzz/fuzz_check.h"
#include "util/log/log.h"

namespace {

using namespace kmedia::codec;

bool documented(int r) {
    return r == Decoder::kOk || r == Decoder::kEnd || r == Decoder::kError || r == Decoder::kTryAgain ||
           r == Decoder::kExternal;
}

// Frames out until the decoder wants more; a decoder gives a bounded number
// per packet.
void receive(DecoderFFMpeg& decoder, bool video) {
    for (int i = 0; i < 64; ++i) {
        kmedia::Frame frame;
        const int r = decoder.receiveFrame(&frame);
        FUZZ_CHECK(documented(r));
        if (r != Decoder::kOk) return;
        const AVFrame* f = frame.avFrame();
        if (video) {
            FUZZ_CHECK(f->width > 0 && f->height > 0 && f->data[0]);
        } else {
            FUZZ_CHECK(f->nb_samples >= 0 && f->format == AV_SAMPLE_FMT_S16);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    if (size < 7 || size > 1 << 16) return 0;
    static const int32_t kCodecs[] = {kmedia::kCodecH264, kmedia::kCodecH265, kmedia::kCodecAac,
                                      kmedia::kCodecG711A, kmedia::kCodecG711U, kmedia::kCodecH264,
                                      kmedia::kCodecH265, kmedia::kCodecMjpeg};
    const int32_t codec = kCodecs[data[0] & 7];
    const bool video = codec < 200;
    DecoderFFMpeg decoder;
    decoder.setFrameThreads((data[0] & 0x10) != 0);
    const int threads = (data[0] >> 5) & 3;
    ParameterSets sets;
    VideoFormat format;
    format.codec = codec;
    int opened = 0;
    if (video) {
        opened = decoder.openVideo(&format, nullptr, threads);
    } else {
        AudioFormat audio;
        audio.codec = codec;
        audio.sampleRate = (data[1] << 8 | data[2]) * 4;
        audio.channels = data[3] & 7;
        audio.bitsPerSample = data[4] & 31;
        opened = decoder.openAudio(&audio);
        if (opened != 0) {
            audio.sampleRate = audio.channels = audio.bitsPerSample = 0;
            opened = decoder.openAudio(&audio);
        }
    }
    FUZZ_CHECK(opened == 0 || opened == -1);
    size_t at = 7;
    int reopened = 0;
    while (at + 2 <= size) {
        const size_t len = static_cast<size_t>((data[at] << 8) | data[at + 1]);
        at += 2;
        if (len > size - at) break;
        const uint8_t* p = data + at;
        at += len;
        const int32_t n = static_cast<int32_t>(len);
        if (video) {
            collectParameterSet(codec, p, n, &sets, &format);
            if (sets.changed && hasCompleteParameterSets(codec, &sets) && reopened < 4) {
                // New sets take a new decoder, over the sets as extradata.
                const int r = decoder.openVideo(&format, &sets, threads);
                FUZZ_CHECK(r == 0 || r == -1);
                if (r == 0) {
                    FUZZ_CHECK(decoder.context()->extradata_size ==
                               sets.spsLength + sets.ppsLength + (codec == kmedia::kCodecH265 ? sets.vpsLength : 0));
                }
                clearParameterSetFlags(codec, &sets);
                ++reopened;
            }
        }
        const DecoderInput input{p, n, static_cast<int64_t>(at)};
        const int r = decoder.sendPacket(&input);
        FUZZ_CHECK(documented(r) && r != Decoder::kEnd);
        receive(decoder, video);
    }
    FUZZ_CHECK(documented(decoder.sendDrain()));
    receive(decoder, video);
    decoder.flush();
    return 0;
}
