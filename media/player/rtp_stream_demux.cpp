#include "media/player/rtp_stream_demux.h"

#include <vector>

namespace kmedia::player {

void RTPStreamDemux::setInput(std::shared_ptr<kutil::container::SystemBuffer> input) {
    reader_.setInput(std::move(input));
}

void RTPStreamDemux::setOutput(int32_t stream, std::shared_ptr<kutil::container::ESBufferQueue> video,
                               std::shared_ptr<kutil::container::ESBufferQueue> audio) {
    const int index = stream < 1 ? 0 : stream - 1;
    reader_.bindQueues(index, video.get(), audio.get());
    outputs_[index] = {std::move(video), std::move(audio)};
}

void RTPStreamDemux::reportEnd() {
    if (listener_) listener_->onDemuxStatus(-1, kStatusEnded, 0);
}

int RTPStreamDemux::process() {
    for (;;) {
        const int rc = reader_.parseNext();
        if (rc == 1) {
            // Copied: a listener that binds queues may make the reader go on.
            const std::vector<kmedia::demux::RTPDemux::Event> events = reader_.events();
            for (const auto& e : events) {
                MediaInfo info;
                const bool removed = e.kind == kProgramRemoved;
                if (!removed) fillMediaInfo(e.index + 1, &info);
                if (listener_) listener_->onDemuxMediaInfo(e.index + 1, e.kind, removed ? nullptr : &info);
            }
            return -3;
        }
        if (rc >= -5 && rc <= -3) {
            if (reader_.endOfInput()) {
                reportEnd();
                return 0;
            }
            return -1;
        }
        if (rc == -1) {
            if (reader_.endOfInput() && reader_.isDrained()) {
                reportEnd();
                return 0;
            }
            return -1;
        }
        if (rc < 0) return -1;
    }
}

void RTPStreamDemux::reset(int64_t) { reader_.reset(); }

void RTPStreamDemux::markInputEnd() { reader_.setEndOfInput(true); }

bool RTPStreamDemux::fillMediaInfo(int32_t stream, MediaInfo* info) {
    if (!info) return false;
    const int index = stream < 1 ? 0 : stream - 1;
    kmedia::demux::RTPDemux::AudioInfo audio;
    if (reader_.audioInfo(index, &audio) != 0) return false;
    info->videoCodec = reader_.videoCodec(index);
    info->audioCodec = audio.codec;
    info->sampleRate = audio.sampleRate;
    info->channels = audio.channels;
    info->bitsPerSample = audio.bitsPerSample;
    return true;
}

}  // namespace kmedia::player
