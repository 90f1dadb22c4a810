/*
 * Picks the next stream for an interleaving writer from the front frame of each queue. choose
 * leaves the queues alone except where it answers kDropped, so the caller removes the chosen frame
 * itself and then asks again. started and firstVideoPts carry the decision from one call to the
 * next; dropUnused works without them.
 */
#include "media/codec/stream_choice.h"

#include "media/codec/frame_split.h"

namespace kmedia::mux {

using kutil::container::ESBufferFrameHeader;
using kutil::container::ESBufferQueue;

namespace {

const ESBufferFrameHeader* frontOf(const ESBufferQueue* queue) {
    return queue && queue->size() > 0 ? &queue->front()->value : nullptr;
}

int64_t clockOf(const ESBufferQueue* queue) {
    const int rate = queue ? queue->clockRate() : 0;
    return rate > 0 ? rate : 90000;
}

// a / rateA < b / rateB, compared without division.
bool earlier(int64_t a, int64_t rateA, int64_t b, int64_t rateB) {
    // The products are 128 bits wide because 64 could overflow. 8000 at 8000 Hz is earlier than
    // 99000 at 90000 Hz, since 720000000 < 792000000.
    return static_cast<__int128>(a) * rateB < static_cast<__int128>(b) * rateA;
}

}  // namespace

void StreamChoice::dropUnused(int32_t mode, ESBufferQueue* audio, ESBufferQueue* video) {
    ESBufferQueue* unused = mode == kAudioOnly ? video : mode == kVideoOnly ? audio : nullptr;
    if (!unused) return;
    while (unused->size() > 0) unused->dropFront();
}

int StreamChoice::choose(int32_t mode, ESBufferQueue* audio, ESBufferQueue* video) {
    const ESBufferFrameHeader* a = frontOf(audio);
    const ESBufferFrameHeader* v = frontOf(video);
    if (mode == kAudioOnly) return a ? kAudio : kNoData;
    if (mode == kVideoOnly && !v) return kNoData;
    const int64_t audioClock = clockOf(audio);
    const int64_t videoClock = clockOf(video);
    if (a && a->frameType() != codec::kEsMediaFrame) return kAudio;
    if (a && started && earlier(a->pts, audioClock, firstVideoPts, videoClock)) {
        audio->dropFront();
        return kDropped;
    }
    if (v) {
        if (v->frameType() != codec::kEsMediaFrame) return kVideo;
        if (!started) {
            if (!v->isI()) {
                video->dropFront();
                return kDropped;
            }
            started = true;
            if (!v->isDecodeOnlyI()) firstVideoPts = v->pts;
            return kVideo;
        }
        if (!v->isDecodeOnlyI() && firstVideoPts <= 0) firstVideoPts = v->pts;
    }
    if (!started) return kNoData;
    // On equal times video goes first.
    if (a && v) return earlier(a->pts, audioClock, v->pts, videoClock) ? kAudio : kVideo;
    if (a) return kAudio;
    return v ? kVideo : kNoData;
}

}  // namespace kmedia::mux
