#pragma once

#include "media/codec/ts_mux.h"
#include "media/player/mux.h"

namespace kmedia::player {

// MPEG-TS recording through the TS writer; the finished file begins with a
// time-information head in place of the placeholder packet the file output
// wrote first.
//
// Threads: as Mux.
class TSStreamMux : public Mux {
public:
    // The head: one 188-byte packet on the null PID whose first bytes carry
    // the duration, the first IDR picture's PTS and the smart-codec flag.
    static constexpr int32_t kHeadFilledBytes = 25;
    static constexpr uint8_t kTimeInfoKind = 0xF1;

    explicit TSStreamMux(StatusListener* listener);

    void setOutput(kutil::container::SystemBuffer* output) override;
    void setInputQueues(kutil::container::ESBufferQueue* video, kutil::container::ESBufferQueue* audio) override;
    bool finalizeFile(const std::string& path) override;
    int32_t process() override;
    using Mux::applyMediaInfo;
    void applyMediaInfo(const MediaInfo& info) override;
    bool isEmpty() override;
    int64_t currentTimeMs() override { return writer_.lastTime(0); }
    void setPicturesEncoded(bool on) override { writer_.setAudioHold(on); }

    // The 188-byte head for the recording so far.
    void buildHead(uint8_t* packet);

private:
    int64_t durationSeconds();
    int64_t firstIdrPts() const;

    mux::TSMux writer_;
};

}  // namespace kmedia::player
