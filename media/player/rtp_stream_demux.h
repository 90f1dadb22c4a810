#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "media/demux/rtp_demux.h"
#include "media/player/demux.h"

namespace kmedia::player {

// RTP packet streams of devices: the RTP reader over the source's data
// buffer. Streams are numbered by their place in the reader's stream list
// plus one.
//
// Threads: the source's processing thread only.
class RTPStreamDemux : public Demux {
public:
    RTPStreamDemux() = default;
    // The same, with the listener (the source) already set.
    explicit RTPStreamDemux(StatusListener* listener) { Demux::setListener(listener); }

    void setInput(std::shared_ptr<kutil::container::SystemBuffer> input) override;
    void setOutput(int32_t stream, std::shared_ptr<kutil::container::ESBufferQueue> video,
                   std::shared_ptr<kutil::container::ESBufferQueue> audio) override;
    int process() override;
    void reset(int64_t position) override;
    void markInputEnd() override;
    bool fillMediaInfo(int32_t stream, MediaInfo* info) override;

    const kmedia::demux::RTPDemux& reader() const { return reader_; }

private:
    void reportEnd();

    kmedia::demux::RTPDemux reader_;
    // The queues handed to the reader, kept alive while it writes into them.
    std::map<int32_t, std::pair<std::shared_ptr<kutil::container::ESBufferQueue>,
                                std::shared_ptr<kutil::container::ESBufferQueue>>>
        outputs_;
};

}  // namespace kmedia::player
