#pragma once

#include <cstdint>
#include <memory>

#include "media/demux/wav_demux.h"
#include "media/player/demux.h"

namespace kmedia::player {

// WAV files: one audio program (number 1) read by the WAV reader, stamped
// in milliseconds. The file source feeds the bytes and moves its file where
// the reader asks (onDemuxSeekRequest) or where seekTo answers.
//
// Threads: the source's processing thread only.
class WAVStreamDemux : public Demux {
public:
    WAVStreamDemux() = default;
    // The same, with the listener (the source) already set.
    explicit WAVStreamDemux(StatusListener* listener) { Demux::setListener(listener); }

    void setInput(std::shared_ptr<kutil::container::SystemBuffer> input) override;
    // Keeps the audio queue, whose clock counts milliseconds.
    void setOutput(int32_t stream, std::shared_ptr<kutil::container::ESBufferQueue> video,
                   std::shared_ptr<kutil::container::ESBufferQueue> audio) override;
    int process() override;
    // The reader forgets its partial frame and asks to be fed again from the
    // offset of its next frame.
    void reset(int64_t position) override;
    void markInputEnd() override { reader_.setEndOfInput(); }
    bool fillMediaInfo(int32_t stream, MediaInfo* info) override;

    bool canSeek() const { return reader_.headerDone(); }
    // Positions the reader at `ms` and empties the input: the byte offset the
    // file must be read from next, or -1 when the reader cannot seek there.
    int64_t seekTo(int64_t ms);

    const kmedia::demux::WAVDemux& reader() const { return reader_; }

private:
    kmedia::demux::WAVDemux reader_;
    std::shared_ptr<kutil::container::SystemBuffer> input_;
    std::shared_ptr<kutil::container::ESBufferQueue> audio_;
    bool ended_ = false;
};

}  // namespace kmedia::player
