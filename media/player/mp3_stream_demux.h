#pragma once

#include <cstdint>
#include <memory>

#include "media/demux/mp3_demux.h"
#include "media/player/demux.h"

namespace kmedia::player {

// MP3 files: one audio program (number 1) cut into frames by the MP3
// reader, each stamped, with a description {221, rate, channels, 0} and
// seeks by time. The file source feeds the bytes, passes its file size and
// moves its file where seekTo answers.
//
// Threads: the source's processing thread only.
class MP3StreamDemux : public Demux {
public:
    void setInput(std::shared_ptr<kutil::container::SystemBuffer> input) override;
    // Keeps the audio queue.
    void setOutput(int32_t stream, std::shared_ptr<kutil::container::ESBufferQueue> video,
                   std::shared_ptr<kutil::container::ESBufferQueue> audio) override;
    int process() override;
    // Forgets the frame in progress and empties the audio queue.
    void reset(int64_t position) override;
    void markInputEnd() override { reader_.setEndOfInput(); }
    bool fillMediaInfo(int32_t stream, MediaInfo* info) override;

    // The size of the whole file, for the duration and for seeking.
    void setFileSize(int64_t bytes) { reader_.setFileSize(bytes); }
    bool canSeek() const { return infoReady_ && reader_.info().durationMs > 0; }
    // The byte offset the file must be read from to play from `ms`, -1 when
    // the stream's duration is not known (yet) or `ms` lies beyond it.
    int64_t seekTo(int64_t ms);

    const kmedia::demux::MP3Demux& reader() const { return reader_; }

private:
    kmedia::demux::MP3Demux reader_;
    std::shared_ptr<kutil::container::SystemBuffer> input_;
    std::shared_ptr<kutil::container::ESBufferQueue> audio_;
    bool infoReady_ = false;
    bool ended_ = false;
};

}  // namespace kmedia::player
