/*
 * Gathers the whole input into one open frame at the tail of the output queue over repeated
 * process calls, then gives that frame its header and splits it once the input has ended.
 */
#include "media/player/es_stream_demux.h"

#include <utility>

#include "media/codec/frame_split.h"
#include "media/codec/stream_probe.h"

namespace kmedia::player {

namespace {
// Splits H.264 and H.265 parameter sets off into side frames.
constexpr int32_t kSplitMode = 1;
}  // namespace

bool ESStreamDemux::fillMediaInfo(int32_t /*stream*/, MediaInfo* info) {
    if (!info) return false;
    *info = MediaInfo();
    if (kmedia::codec::isVideoCodec(codec_)) {
        info->videoCodec = codec_;
    } else {
        info->audioCodec = codec_;
    }
    return true;
}

int ESStreamDemux::process() {
    int result = 0;
    if (!readyToProcess(&result)) return result;
    // Straight from the ring into the frame, in at most two pieces.
    for (int32_t n = input_->contiguousReadable(0); n > 0; n = input_->contiguousReadable(0)) {
        // A refused write leaves the bytes unconsumed and startsFrame_ unchanged, so the next call
        // tries the same piece again.
        if (!output_->write(input_->dataAt(0), static_cast<unsigned>(n), startsFrame_)) return kIdle;
        startsFrame_ = false;
        input_->consume(n);
    }
    if (!inputEnded_) return kIdle;
    // Empty input never opened a frame and goes straight to the end status. Setting startsFrame_
    // again below keeps a later call from cutting the same frame twice.
    if (!startsFrame_ && output_->tailNode() && output_->tailSize() > 0) {
        kutil::container::ESBufferFrameHeader h;
        h.setFrameType(kmedia::codec::kEsMediaFrame);
        h.setI(true);
        h.pts = h.dts = h.extra = -1;
        output_->setTailHeader(h);
        kmedia::codec::splitVideoFrame(kSplitMode, output_->tailSize(), codec_, output_.get());
        startsFrame_ = true;
    }
    if (listener_) listener_->onDemuxStatus(-1, kStatusEnded, 0);
    return kEnded;
}

}  // namespace kmedia::player
