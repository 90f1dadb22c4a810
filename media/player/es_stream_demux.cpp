#include "media/player/es_stream_demux.h"

#include <utility>

#include "media/codec/frame_split.h"
#include "media/codec/stream_probe.h"

namespace kmedia::player {

namespace {
// Splits H.264 and H.265 parameter sets off into side frames.
constexpr int32_t kSplitMode = 1;
}  // namespace

ESStreamDemux::ESStreamDemux(int32_t codec) : codec_(codec) {}

void ESStreamDemux::setOutput(int32_t /*stream*/, std::shared_ptr<kutil::container::ESBufferQueue> video,
                              std::shared_ptr<kutil::container::ESBufferQueue> audio) {
    output_ = kmedia::codec::isVideoCodec(codec_) ? std::move(video) : std::move(audio);
}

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
    if (!infoReported_) {
        MediaInfo info;
        fillMediaInfo(1, &info);
        infoReported_ = true;
        if (listener_) listener_->onDemuxMediaInfo(1, kProgramAdded, &info);
        return kMediaReported;
    }
    if (!input_ || !output_) {
        if (listener_) listener_->onDemuxStatus(-1, kStatusFailed, kErrorDemux);
        return kFailed;
    }
    // Straight from the ring into the frame, in at most two pieces.
    for (int32_t n = input_->contiguousReadable(0); n > 0; n = input_->contiguousReadable(0)) {
        if (!output_->write(input_->dataAt(0), static_cast<unsigned>(n), startsFrame_)) return kIdle;
        startsFrame_ = false;
        input_->consume(n);
    }
    if (!inputEnded_) return kIdle;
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
