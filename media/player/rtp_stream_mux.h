#pragma once

#include "media/codec/rtp_mux.h"
#include "media/player/mux.h"

namespace kmedia::player {

// RTP packets of the output's streams, "$"-interleaved into the output
// buffer (talk to devices that take RTP).
//
// Threads: as Mux.
class RTPStreamMux : public Mux {
public:
    explicit RTPStreamMux(StatusListener* listener);

    void setOutput(kutil::container::SystemBuffer* output) override;
    void setInputQueues(kutil::container::ESBufferQueue* video, kutil::container::ESBufferQueue* audio) override;
    int32_t process() override;
    using Mux::applyMediaInfo;
    void applyMediaInfo(const MediaInfo& info) override;
    bool isEmpty() override;
    int64_t currentTimeMs() override { return lastTimeMs_; }

private:
    void noteSent(kutil::container::ESBufferQueue* queue);

    mux::RTPMux writer_;
    int32_t layout_ = 0;
    int64_t lastTimeMs_ = -1;
};

}  // namespace kmedia::player
