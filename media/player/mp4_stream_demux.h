#pragma once

#include <cstdint>
#include <memory>

#include "media/demux/mp4_demux.h"
#include "media/player/demux.h"

namespace kmedia::player {

// MP4 files: one program (number 1) with the first video and the first
// audio track, read by the MP4 reader from the bytes the file source feeds.
// The source moves its file where the reader asks (onDemuxSeekRequest) or
// where seekTo answers.
//
// Threads: the source's processing thread only.
class MP4StreamDemux : public Demux {
public:
    MP4StreamDemux() = default;
    // The same, with the listener (the source) already set.
    explicit MP4StreamDemux(StatusListener* listener) { Demux::setListener(listener); }

    void setInput(std::shared_ptr<kutil::container::SystemBuffer> input) override;
    void setOutput(int32_t stream, std::shared_ptr<kutil::container::ESBufferQueue> video,
                   std::shared_ptr<kutil::container::ESBufferQueue> audio) override;
    int process() override;
    // Back to the first samples; the reader then asks to be fed from them.
    void reset(int64_t position) override;
    void markInputEnd() override { reader_.setEndOfInput(); }
    bool fillMediaInfo(int32_t stream, MediaInfo* info) override;

    bool canSeek() const { return reader_.movieParsed(); }
    // Positions the reader at the key frame at or before `ms` and empties the
    // input: the byte offset the file must be read from next, -1 when the
    // movie box has not been read.
    int64_t seekTo(int64_t ms);

    const kmedia::demux::MP4Demux& reader() const { return reader_; }

private:
    void fail();

    kmedia::demux::MP4Demux reader_;
    std::shared_ptr<kutil::container::SystemBuffer> input_;
    std::shared_ptr<kutil::container::ESBufferQueue> video_;
    std::shared_ptr<kutil::container::ESBufferQueue> audio_;
    bool ended_ = false;
};

}  // namespace kmedia::player
