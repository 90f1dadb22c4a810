#include "media/player/rtp_stream_mux.h"

#include <algorithm>

namespace kmedia::player {

RTPStreamMux::RTPStreamMux(StatusListener* listener) : Mux(listener) { writer_.setInterleaved(true); }

void RTPStreamMux::setOutput(kutil::container::SystemBuffer* output) {
    Mux::setOutput(output);
    writer_.setOutput(output);
}

void RTPStreamMux::setInputQueues(kutil::container::ESBufferQueue* video, kutil::container::ESBufferQueue* audio) {
    Mux::setInputQueues(video, audio);
    writer_.setQueues(audio, video);
}

void RTPStreamMux::applyMediaInfo(const MediaInfo& info) {
    layout_ = layoutOf(info);
    writer_.setMode(layout_);
    writer_.configure(info.audioCodec, info.videoCodec);
}

bool RTPStreamMux::isEmpty() { return layout_ != mux::RTPMux::kAudioOnly && !writer_.started(); }

void RTPStreamMux::noteSent(kutil::container::ESBufferQueue* queue) {
    kutil::container::ESBufferFrameHeader header;
    const int rate = queue->clockRate();
    if (queue->frontHeader(&header) != 0 || rate <= 0 || header.pts < 0) return;
    lastTimeMs_ = std::max(lastTimeMs_, msOfPts(header.pts, rate));
}

int32_t RTPStreamMux::process() {
    for (;;) {
        const int r = writer_.writeNext();
        switch (r) {
        case mux::RTPMux::kVideoSent:
        case mux::RTPMux::kAudioSent: {
            auto* queue = r == mux::RTPMux::kVideoSent ? videoQueue_ : audioQueue_;
            noteSent(queue);
            queue->dropFront();
            reportProgress();
            continue;
        }
        case mux::RTPMux::kDropped:
        case mux::RTPMux::kNoFrameData:  // that frame was removed; the next one goes on
            continue;
        case mux::RTPMux::kNothingYet:
        case mux::RTPMux::kNoQueue:
            return endRule();
        default:
            if (r < 0) return -1;  // no output, or the output is full
            continue;
        }
    }
}

}  // namespace kmedia::player
