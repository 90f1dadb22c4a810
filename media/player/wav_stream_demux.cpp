#include "media/player/wav_stream_demux.h"

#include <utility>

namespace kmedia::player {

using kmedia::demux::WAVDemux;

void WAVStreamDemux::setInput(std::shared_ptr<kutil::container::SystemBuffer> input) {
    input_ = std::move(input);
    reader_.setInput(input_);
}

void WAVStreamDemux::setOutput(int32_t /*stream*/, std::shared_ptr<kutil::container::ESBufferQueue> /*video*/,
                               std::shared_ptr<kutil::container::ESBufferQueue> audio) {
    audio_ = std::move(audio);
    if (audio_) audio_->setClockRate(1000);
    reader_.setQueue(audio_.get());
}

bool WAVStreamDemux::fillMediaInfo(int32_t /*stream*/, MediaInfo* info) {
    if (!info || !reader_.headerDone()) return false;
    *info = MediaInfo();
    info->audioCodec = reader_.codec();
    info->sampleRate = reader_.sampleRate();
    info->channels = reader_.channels();
    info->bitsPerSample = reader_.bitsPerSample();
    return true;
}

int WAVStreamDemux::process() {
    if (ended_) return kEnded;
    for (;;) {
        switch (reader_.step()) {
        case WAVDemux::kProgress:
        case WAVDemux::kFrameQueued:
            continue;
        case WAVDemux::kHeaderDone: {
            MediaInfo info;
            fillMediaInfo(1, &info);
            if (listener_) listener_->onDemuxMediaInfo(1, kProgramAdded, &info);
            return kMediaReported;
        }
        case WAVDemux::kSeekNeeded:
            reader_.applySeek();
            if (listener_) listener_->onDemuxSeekRequest(reader_.seekTarget());
            return kSeekRequested;
        case WAVDemux::kEnd:
            ended_ = true;
            if (listener_) listener_->onDemuxStatus(-1, kStatusEnded, 0);
            return kEnded;
        case WAVDemux::kNotPcm:
        case WAVDemux::kError:
            if (listener_) listener_->onDemuxStatus(-1, kStatusFailed, kErrorDemux);
            return kFailed;
        default:
            return kIdle;
        }
    }
}

void WAVStreamDemux::reset(int64_t /*position*/) {
    ended_ = false;
    reader_.reset();
}

int64_t WAVStreamDemux::seekTo(int64_t ms) {
    if (reader_.seek(ms) != 0) return -1;
    reader_.applySeek();
    ended_ = false;
    return reader_.seekTarget();
}

}  // namespace kmedia::player
