#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "media/demux/ts_demux.h"
#include "media/player/demux.h"

namespace kmedia::player {

// MPEG transport streams of devices and recordings. Programs are numbered
// by their channel id (the program number of the association table). The
// in-band signals of PID 0x1FFF become signal frames in the program queues
// or status reports: seek confirmations, channel states and parser resets.
//
// A device that confirms seeks in band has the wait for the seek signal
// switched on: after each reset() media packets are dropped until one seek
// signal per reset has arrived, or until 6 s have passed.
//
// Threads: the source's processing thread only.
class TSStreamDemux : public Demux {
public:
    // How long a wait for the seek signal may last.
    static constexpr int64_t kSeekSignalWaitMs = 6000;

    TSStreamDemux();
    // The same, with the listener (the source) already set.
    explicit TSStreamDemux(StatusListener* listener) : TSStreamDemux() { Demux::setListener(listener); }
    ~TSStreamDemux() override;

    void setWaitForSeekSignal(bool on) { waitForSeekSignal_ = on; }
    int32_t waitCount() const { return waitCount_; }

    void setInput(std::shared_ptr<kutil::container::SystemBuffer> input) override;
    void setOutput(int32_t stream, std::shared_ptr<kutil::container::ESBufferQueue> video,
                   std::shared_ptr<kutil::container::ESBufferQueue> audio) override;
    void setRepeat(bool on) override;
    int process() override;
    void reset(int64_t position) override;
    void markInputEnd() override;
    bool fillMediaInfo(int32_t stream, MediaInfo* info) override;

protected:
    // Monotonic milliseconds; a test may move the clock.
    virtual int64_t nowMs() const;

private:
    // What a step of the loop decided: go on, leave the loop, or return.
    enum class Step { kContinue, kLeave, kReturnEnd, kReturnIdle };

    Step normalStep();
    Step waitingStep();
    Step onNoSync();
    void reportTableChanges();
    void reportEnd();
    void handleSignal(const uint8_t* data, int32_t size);
    void handleSeekSignal();
    void handleChannelState(int32_t channel, uint8_t stateByte);
    int32_t entryIndexFor(int32_t stream) const;

    kmedia::demux::TSDemux parser_;
    // The queues handed to the parser, kept alive while it may write into
    // them, by program number (entry indexes shift when programs go).
    std::map<int32_t, std::pair<std::shared_ptr<kutil::container::ESBufferQueue>,
                                std::shared_ptr<kutil::container::ESBufferQueue>>>
        outputs_;
    bool waitForSeekSignal_ = false;
    int32_t waitCount_ = 0;
    int64_t waitBeganMs_ = -1;
};

}  // namespace kmedia::player
