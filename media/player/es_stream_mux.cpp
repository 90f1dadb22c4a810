/*
 * Copies payloads from the video or the audio queue, whichever codec_ selects, to the output with
 * nothing added between them, and reports the end only once the input has ended.
 */
#include "media/player/es_stream_mux.h"

#include <algorithm>

namespace kmedia::player {

namespace {
// Codes below 200 are video codecs.
bool isVideoCodec(int32_t codec) { return codec >= 0 && codec < 200; }
constexpr uint32_t kTypeConfig = 1;
constexpr uint32_t kTypeMarker = 2;
}  // namespace

void ESStreamMux::applyMediaInfo(const MediaInfo& info) {
    // Video wins when both codecs are set; with neither, the earlier choice stays.
    if (info.videoCodec != codec::kNone) {
        codec_ = info.videoCodec;
    } else if (info.audioCodec != codec::kNone) {
        codec_ = info.audioCodec;
    }
}

int32_t ESStreamMux::process() {
    const bool video = isVideoCodec(codec_);
    kutil::container::ESBufferQueue* queue = video ? videoQueue_ : audioQueue_;
    if (!queue || !output_) {
        if (inputEnded_) finished(kErrorWrite);
        return -3;
    }
    while (queue->size() > 0) {
        kutil::container::ESBufferFrameHeader header;
        if (queue->frontHeader(&header) != 0) break;
        const uint32_t type = header.frameType();
        // Config frames are written for video but dropped for audio; markers are dropped for both.
        if (type == kTypeMarker || (type == kTypeConfig && !video)) {
            queue->dropFront();
            continue;
        }
        const int size = queue->frontSize();
        if (size > 0) {
            const int rate = queue->clockRate();
            if (rate > 0) lastPtsMs_ = msOfPts(header.pts, rate);
            const int32_t room = output_->writableSize();
            // With 300 bytes free and a 1000-byte payload, 300 are written and consumed; the frame
            // stays at the front, so the next call continues with the remaining 700.
            if (room < size) {
                if (room > 0) {
                    output_->write(queue->frontData(), room);
                    queue->consumeFront(room);
                }
                return -1;
            }
            output_->write(queue->frontData(), size);
        }
        queue->dropFront();
    }
    if (inputEnded_) {
        finished(0);
        return 0;
    }
    return -1;
}

}  // namespace kmedia::player
