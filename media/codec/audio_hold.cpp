#include "media/codec/audio_hold.h"

#include "media/codec/frame_split.h"

namespace kmedia::mux {

using kutil::container::ESBufferFrameHeader;
using kutil::container::ESBufferQueue;

namespace {

// Copies a frame to the end of the hold, dropping the oldest held frames
// while it does not fit; false when it is larger than the whole hold.
bool putHeld(ESBufferQueue& held, const ESBufferFrameHeader& header, const char* data, int32_t size) {
    for (;;) {
        if (held.write(data, static_cast<unsigned>(size), true)) {
            held.setTailHeader(header);
            held.markEnd();
            return true;
        }
        if (held.size() <= 0) return false;
        held.dropFront();
    }
}

}  // namespace

void AudioHold::take(ESBufferQueue& queue) {
    if (!held_) {
        held_ = std::make_shared<ESBufferQueue>(kFrames, std::make_shared<kutil::RefCountMemPool>(kBytes, false),
                                                false);
    }
    held_->setClockRate(queue.clockRate());
    while (queue.size() > 0) {
        ESBufferFrameHeader h = queue.front()->value;
        if (h.frameType() != codec::kEsMediaFrame) return;
        // Reading the mapped header moves the queue's mapping on past the
        // frame, as the writer's own read would have.
        if (headers_ == Headers::Mapped && queue.frontHeader(&h) != 0) return;
        const char* data = queue.frontData();
        const int32_t size = queue.frontSize();
        if (data && size > 0 && static_cast<uint32_t>(size) <= kBytes) putHeld(*held_, h, data, size);
        queue.dropFront();
    }
}

}  // namespace kmedia::mux
