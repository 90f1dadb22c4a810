// libFuzzer entry for the readers of elementary-stream frames (built by
// run_fuzzers.sh with clang): the frame splitters, NAL splitting, the
// gathering of parameter sets, the key-frame test, ADTS and WAV headers and
// the choice between an audio and a video queue. The first four bytes choose
// the codec and split mode, the size of the pieces the frame is written in
// (0: whole), the queue's frame slots and how many bytes past the frame
// belong to the next one; the rest is the frame.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/codec/adts_header.h"
#include "media/codec/frame_split.h"
#include "media/codec/media_codec_type.h"
#include "media/codec/nal_units.h"
#include "media/codec/parameter_sets.h"
#include "media/codec/sps_parser.h"
#include "media/codec/stream_choice.h"
#include "media/codec/stream_probe.h"
#include "media/codec/wav_header.h"
#include "tests/media/codec/es_queue_frames.h"
#include "tests/support/fuzz/fuzz_check.h"
#include "util/log/log.h"

namespace {

using namespace kmedia::codec;
using kutil::container::ESBufferFrameHeader;
using kutil::container::ESBufferQueue;
using kmedia::mux::StreamChoice;

void checkSplit(const uint8_t* data, int32_t n) {
    int32_t count = 0, offsets[8], sizes[8], types[8];
    for (bool all : {false, true}) {
        for (int32_t cap : {1, 3, 8}) {
            for (bool h265 : {false, true}) {
                const int r = h265 ? splitH265NalUnits(data, n, all, cap, &count, offsets, sizes, types)
                                   : splitH264NalUnits(data, n, all, cap, &count, offsets, sizes, types);
                FUZZ_CHECK(r == 0 || r == -1);
                if (r != 0) continue;
                FUZZ_CHECK(count >= 1 && count <= cap);
                int32_t last = 0;
                for (int32_t i = 0; i < count; ++i) {
                    FUZZ_CHECK(offsets[i] >= 3 && sizes[i] >= 1 && offsets[i] >= last &&
                               int64_t{offsets[i]} + sizes[i] <= n);
                    last = offsets[i] + sizes[i];
                }
                FUZZ_CHECK(last == n);
            }
        }
    }
}

void checkHeaders(const uint8_t* data, int32_t n) {
    if (n >= 7 && isAdtsSync(data)) {
        const int32_t length = adtsFrameLength(data);
        FUZZ_CHECK(length >= 0 && length < 8192);
        uint8_t header[7];
        if (makeAdtsHeader(data[2] >> 6, length, aacSampleRate((data[2] >> 2) & 0x0F), data[3] >> 6, header)) {
            FUZZ_CHECK(length + 7 < 8192 && adtsFrameLength(header) == length + 7 && isAdtsSync(header));
        }
    }
    WavHeaderInfo wav;
    FUZZ_CHECK(parseWavHeader(data, n, &wav) == (n >= kWavHeaderBytes));
    if (n >= kWavHeaderBytes) wavCodecOf(wav);
}

// The side frames go through the gathering of parameter sets a player does
// before it opens a decoder.
void gatherSets(int32_t codec, const std::vector<halvo::test::QueuedFrame>& frames) {
    ParameterSets sets;
    VideoFormat format;
    for (const auto& f : frames) {
        const auto* d = reinterpret_cast<const uint8_t*>(f.data.data());
        const int32_t n = static_cast<int32_t>(f.data.size());
        collectParameterSet(codec, d, n, &sets, &format);
        FUZZ_CHECK(sets.vpsLength >= 0 && sets.vpsLength <= ParameterSets::kVpsCapacity);
        FUZZ_CHECK(sets.spsLength >= 0 && sets.spsLength <= ParameterSets::kSpsCapacity);
        FUZZ_CHECK(sets.ppsLength >= 0 && sets.ppsLength <= ParameterSets::kPpsCapacity);
        if (format.codec != kmedia::kCodecNone) {
            FUZZ_CHECK(format.width > 0 && format.height > 0 && format.width <= kMaxPictureSide &&
                       format.height <= kMaxPictureSide);
        }
        if (hasCompleteParameterSets(codec, &sets)) clearParameterSetFlags(codec, &sets);
        isKeyFrame(d, n, codec);
    }
}

// Frames alternate between an audio and a video queue, stamped from their
// bytes; a writer takes what the choice names until nothing is left.
void chooseStreams(const std::vector<halvo::test::QueuedFrame>& frames, int32_t mode) {
    auto audio = halvo::test::makeEsQueue(64, 1u << 16);
    auto video = halvo::test::makeEsQueue(64, 1u << 16);
    audio->setClockRate(8000);
    for (size_t i = 0; i < frames.size(); ++i) {
        ESBufferQueue::FrameBytes f;
        f.header = frames[i].header;
        const std::string& d = frames[i].data;
        if (!d.empty()) f.header.pts = static_cast<int8_t>(d[d.size() / 2]) * 1000;
        f.head = d.data();
        f.headLen = static_cast<unsigned>(d.size());
        if (d.empty()) {
            static const char one = 0;
            f.head = &one;
            f.headLen = 1;
        }
        (i % 2 ? video : audio)->writeFrames(&f, 1);
    }
    StreamChoice choice;
    StreamChoice::dropUnused(mode, audio.get(), video.get());
    const int total = audio->size() + video->size();
    int steps = 0;
    while (true) {
        const int r = choice.choose(mode, audio.get(), video.get());
        FUZZ_CHECK(r >= StreamChoice::kDropped && r <= StreamChoice::kVideo);
        if (r == StreamChoice::kNoData) break;
        FUZZ_CHECK(++steps <= total);
        if (r == StreamChoice::kAudio) audio->dropFront();
        if (r == StreamChoice::kVideo) video->dropFront();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    if (size < 5 || size > 1 << 16) return 0;
    static const int32_t kCodecs[] = {kmedia::kCodecH264, kmedia::kCodecH265, kmedia::kCodecAac,
                                      kmedia::kCodecG711A};
    const int32_t codec = kCodecs[data[0] & 3];
    const int32_t mode = (data[0] >> 2) % 3;
    const size_t piece = data[1];
    const int capacity = 3 + data[2] % 8;
    const uint8_t* frame = data + 4;
    const int32_t n = static_cast<int32_t>(size - 4);
    const int32_t past = data[3] % 16 < n ? data[3] % 16 : 0;
    const int32_t frameSize = n - past;

    checkSplit(frame, n);
    checkHeaders(frame, n);
    for (int32_t c : {kmedia::kCodecH264, kmedia::kCodecH265}) {
        VideoFormat format;
        if (probeVideoParameters(c, frame, n, &format)) {
            FUZZ_CHECK(format.codec == c && format.width > 0 && format.height > 0);
        }
    }

    auto queue = halvo::test::makeEsQueue(capacity, 1u << 18);
    queue->setClockRate(90000);
    // The frame arrives in pieces, as a receiver appends packets to it.
    for (int32_t at = 0; at < n;) {
        const int32_t len = piece == 0 || static_cast<int32_t>(piece) > n - at ? n - at : static_cast<int32_t>(piece);
        FUZZ_CHECK(queue->write(frame + at, static_cast<unsigned>(len), at == 0));
        at += len;
    }
    ESBufferFrameHeader h;
    h.pts = h.dts = static_cast<int64_t>(data[1]) << 24;
    queue->setTailHeader(h);
    FUZZ_CHECK(queue->tailSize() == n);
    if (codec == kmedia::kCodecAac || codec == kmedia::kCodecG711A) {
        splitAacFrames(frameSize, codec, queue.get());
    } else {
        splitVideoFrame(mode, frameSize, codec, queue.get());
    }
    const int32_t open = queue->tailSize();
    FUZZ_CHECK(open >= 0 && open <= n);
    queue->markEnd();
    std::vector<halvo::test::QueuedFrame> frames = halvo::test::takeFrames(*queue);
    FUZZ_CHECK(static_cast<int>(frames.size()) <= capacity);
    // Whatever the cut, the bytes come out in their order, none made up:
    // only NAL units before the picture may be dropped.
    std::string all;
    for (const auto& f : frames) all += f.data;
    const std::string whole(reinterpret_cast<const char*>(frame), static_cast<size_t>(n));
    const bool video = codec == kmedia::kCodecH264 || codec == kmedia::kCodecH265;
    if (!video || mode == 0) {
        FUZZ_CHECK(all == whole);
    } else {
        FUZZ_CHECK(all.size() <= whole.size());
        FUZZ_CHECK(whole.compare(whole.size() - all.size(), all.size(), all) == 0 || mode == 1);
    }
    if (video && mode == 1) {
        // Side frames hold one NAL unit each, none of them a picture's, under
        // the picture's time.
        for (size_t k = 0; k < frames.size(); ++k) {
            const auto& f = frames[k];
            if (f.header.frameType() != kEsSideFrame) continue;
            const auto* d = reinterpret_cast<const uint8_t*>(f.data.data());
            const int32_t at = findNextStartCode(d, 0, static_cast<int32_t>(f.data.size()));
            FUZZ_CHECK(at >= 0 && f.header.pts == h.pts);
            // After the first unit only the zeros of a four-byte start code
            // come before one; the first keeps what preceded the stream's.
            for (int32_t i = 0; i < at && k > 0; ++i) FUZZ_CHECK(d[i] == 0);
            const int type = codec == kmedia::kCodecH265 ? h265NalType(d[at + 3]) : h264NalType(d[at + 3]);
            FUZZ_CHECK(codec == kmedia::kCodecH265 ? type > 31 : type < 1 || type > 5);
        }
    }
    if (codec == kmedia::kCodecAac && frames.size() > 1) {
        // A frame is longer than its ADTS length only when the queue had no
        // room to cut it; the next frame's bytes are not cut yet.
        for (size_t k = 0; k + (past > 0 ? 1 : 0) < frames.size(); ++k) {
            const auto& f = frames[k];
            const auto* d = reinterpret_cast<const uint8_t*>(f.data.data());
            const int32_t length = static_cast<int32_t>(f.data.size());
            if (length >= 7 && isAdtsSync(d) && adtsFrameLength(d) >= 7 && adtsFrameLength(d) < length) {
                FUZZ_CHECK(static_cast<int>(frames.size()) >= capacity - 1);
            }
        }
    }
    if (video) gatherSets(codec, frames);
    chooseStreams(frames, data[0] >> 6);
    return 0;
}
