#pragma once

#include "media/codec/avi_mux.h"
#include "media/player/mux.h"

namespace kmedia::player {

// AVI recording through the AVI writer; finalizeFile appends the index to
// the stored file and puts the finished header over the placeholder.
//
// Threads: as Mux.
class AVIStreamMux : public Mux {
public:
    static constexpr int32_t kCapacity = 360000;

    explicit AVIStreamMux(StatusListener* listener);

    void setOutput(kutil::container::SystemBuffer* output) override;
    void setInputQueues(kutil::container::ESBufferQueue* video, kutil::container::ESBufferQueue* audio) override;
    bool finalizeFile(const std::string& path) override;
    int32_t process() override;
    using Mux::applyMediaInfo;
    void applyMediaInfo(const MediaInfo& info) override;
    bool restart() override;
    bool isEmpty() override;
    int64_t currentTimeMs() override { return started_ ? lastTimeMs_ : -1; }
    mux::AVIMux& writer() { return writer_; }

private:
    // The front frame of `queue` has been written: its time counts.
    void noteWritten(kutil::container::ESBufferQueue* queue);

    mux::AVIMux writer_;
    int32_t layout_ = 0;
    bool started_ = false;
    int64_t lastTimeMs_ = -1;
};

}  // namespace kmedia::player
