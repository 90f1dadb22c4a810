#pragma once

#include <cstdint>
#include <memory>

#include "media/player/demux.h"

namespace kmedia::player {

// Cloud-storage data units. The cloud-storage source makes this demux
// itself. Until the data-unit parser is in place every process() fails
// with -600815, so a cloud-storage playback ends with a clean error
// instead of waiting for frames that never come.
//
// Threads: the source's processing thread only.
class CSStreamDemux : public Demux {
public:
    void setInput(std::shared_ptr<kutil::container::SystemBuffer> input) override { input_ = std::move(input); }
    void setOutput(int32_t /*stream*/, std::shared_ptr<kutil::container::ESBufferQueue> /*video*/,
                   std::shared_ptr<kutil::container::ESBufferQueue> /*audio*/) override {}
    int process() override {
        if (listener_) listener_->onDemuxStatus(-1, kStatusFailed, kErrorDemux);
        return kFailed;
    }
    void reset(int64_t /*position*/) override {}
    void markInputEnd() override {}
    bool fillMediaInfo(int32_t /*stream*/, MediaInfo* /*info*/) override { return false; }

private:
    std::shared_ptr<kutil::container::SystemBuffer> input_;
};

}  // namespace kmedia::player
