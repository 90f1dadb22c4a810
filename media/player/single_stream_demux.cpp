#include "media/player/single_stream_demux.h"

#include <utility>

#include "media/codec/stream_probe.h"

namespace kmedia::player {

void SingleStreamDemux::setOutput(int32_t /*stream*/, std::shared_ptr<kutil::container::ESBufferQueue> video,
                                  std::shared_ptr<kutil::container::ESBufferQueue> audio) {
    output_ = kmedia::codec::isVideoCodec(codec_) ? std::move(video) : std::move(audio);
}

bool SingleStreamDemux::readyToProcess(int* result) {
    if (!infoReported_) {
        MediaInfo info;
        fillMediaInfo(1, &info);
        infoReported_ = true;
        if (listener_) listener_->onDemuxMediaInfo(1, kProgramAdded, &info);
        *result = kMediaReported;
        return false;
    }
    if (!input_ || !output_) {
        if (listener_) listener_->onDemuxStatus(-1, kStatusFailed, kErrorDemux);
        *result = kFailed;
        return false;
    }
    return true;
}

}  // namespace kmedia::player
