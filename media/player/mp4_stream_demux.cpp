/*
 * Runs the MP4 reader on behalf of a source: process() repeats parse() until a result needs the
 * source's attention, then turns it into a return code and, where one is due, a listener call.
 * ended_ latches the end of the file until reset() or a successful seekTo() clears it.
 */
#include "media/player/mp4_stream_demux.h"

#include <utility>

namespace kmedia::player {

using kmedia::demux::MP4Demux;

void MP4StreamDemux::setInput(std::shared_ptr<kutil::container::SystemBuffer> input) {
    input_ = std::move(input);
    reader_.setInputBuffer(input_);
}

void MP4StreamDemux::setOutput(int32_t /*stream*/, std::shared_ptr<kutil::container::ESBufferQueue> video,
                               std::shared_ptr<kutil::container::ESBufferQueue> audio) {
    video_ = std::move(video);
    audio_ = std::move(audio);
    // The reader gets raw pointers, so video_ and audio_ must hold the queues for as long as it
    // uses them.
    reader_.setQueues(video_.get(), audio_.get());
}

bool MP4StreamDemux::fillMediaInfo(int32_t /*stream*/, MediaInfo* info) {
    if (!info || !reader_.movieParsed()) return false;
    *info = MediaInfo();
    info->videoCodec = reader_.videoCodec();
    info->width = reader_.width();
    info->height = reader_.height();
    reader_.audioInfo(&info->audioCodec, &info->sampleRate, &info->channels, &info->bitsPerSample);
    return true;
}

void MP4StreamDemux::fail() {
    if (listener_) listener_->onDemuxStatus(-1, kStatusFailed, kErrorDemux);
}

int MP4StreamDemux::process() {
    // Calls after the end return at once, so the listener hears kStatusEnded once per run.
    if (ended_) return kEnded;
    for (;;) {
        const int r = reader_.parse();
        switch (r) {
        case MP4Demux::kProgress:
        case MP4Demux::kVideoSample:
        case MP4Demux::kAudioSample:
            continue;
        case MP4Demux::kReposition:
            if (listener_) listener_->onDemuxSeekRequest(reader_.repositionOffset());
            return kSeekRequested;
        case MP4Demux::kMovieParsed: {
            MediaInfo info;
            fillMediaInfo(1, &info);
            if (listener_) listener_->onDemuxMediaInfo(1, kProgramAdded, &info);
            return kMediaReported;
        }
        case MP4Demux::kEnd:
            ended_ = true;
            if (listener_) listener_->onDemuxStatus(-1, kStatusEnded, 0);
            return kEnded;
        case MP4Demux::kError:
            fail();
            return kFailed;
        // A missing queue is no error until the movie box is parsed, so the caller may simply come
        // back; after that it ends in a failure.
        case MP4Demux::kNoQueue:
            if (!reader_.movieParsed()) return kIdle;
            fail();
            return kFailed;
        default:
            return kIdle;
        }
    }
}

void MP4StreamDemux::reset(int64_t /*position*/) {
    ended_ = false;
    reader_.rewind();
}

int64_t MP4StreamDemux::seekTo(int64_t ms) {
    // A refused seek leaves ended_ as it was, so a finished stream stays finished.
    if (reader_.seek(ms) != 0) return -1;
    ended_ = false;
    return reader_.repositionOffset();
}

}  // namespace kmedia::player
