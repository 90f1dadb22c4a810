/*
 * Adapts the MP3 reader to the Demux interface. process() runs the reader until there is something
 * to report, tells the listener and returns; the frames themselves go from the reader to the audio
 * queue.
 */
#include "media/player/mp3_stream_demux.h"

#include <utility>

namespace kmedia::player {

using kmedia::demux::MP3Demux;

void MP3StreamDemux::setInput(std::shared_ptr<kutil::container::SystemBuffer> input) {
    input_ = std::move(input);
    reader_.setInputBuffer(input_);
}

void MP3StreamDemux::setOutput(int32_t /*stream*/, std::shared_ptr<kutil::container::ESBufferQueue> /*video*/,
                               std::shared_ptr<kutil::container::ESBufferQueue> audio) {
    audio_ = std::move(audio);
    // The reader gets a bare pointer; audio_ keeps the queue alive for it.
    reader_.setQueue(audio_.get());
}

bool MP3StreamDemux::fillMediaInfo(int32_t /*stream*/, MediaInfo* info) {
    if (!info || !infoReady_) return false;
    *info = MediaInfo();
    info->audioCodec = MP3Demux::kCodec;
    info->sampleRate = reader_.info().sampleRate;
    info->channels = reader_.info().channels;
    info->bitsPerSample = reader_.info().reserved;
    return true;
}

int MP3StreamDemux::process() {
    if (ended_) return kEnded;
    for (;;) {
        switch (reader_.parse()) {
        case MP3Demux::kProgress:
        case MP3Demux::kFrameWritten:
            continue;
        case MP3Demux::kInfoReady: {
            // Set first, since fillMediaInfo refuses while it is false.
            infoReady_ = true;
            MediaInfo info;
            fillMediaInfo(1, &info);
            if (listener_) listener_->onDemuxMediaInfo(1, kProgramAdded, &info);
            return kMediaReported;
        }
        case MP3Demux::kEnd:
            // Latched, so that later calls return kEnded without telling the listener again, until
            // reset or a successful seekTo clears it.
            ended_ = true;
            if (listener_) listener_->onDemuxStatus(-1, kStatusEnded, 0);
            return kEnded;
        case MP3Demux::kError:
        case MP3Demux::kNotMpegAudio:
            if (listener_) listener_->onDemuxStatus(-1, kStatusFailed, kErrorDemux);
            return kFailed;
        default:
            return kIdle;
        }
    }
}

void MP3StreamDemux::reset(int64_t /*position*/) {
    // infoReady_ is left as it was, so fillMediaInfo still answers after a reset.
    ended_ = false;
    reader_.reset();
    reader_.clearOutput();
}

int64_t MP3StreamDemux::seekTo(int64_t ms) {
    // A refused seek leaves ended_ unchanged.
    if (reader_.seek(ms) != 0) return -1;
    ended_ = false;
    return reader_.seekBytePosition();
}

}  // namespace kmedia::player
