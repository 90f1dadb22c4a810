#pragma once

#include <cstdint>

#include "media/common/frame.h"

namespace kmedia::player {

// A recorder of audio captured on this computer. It delivers blocks of
// samples and failures through its callback, on its own capture thread.
class AudioRecord {
public:
    class Callback {
    public:
        virtual ~Callback() = default;
        // One block of samples; `time` -1: no time stamp (the scale means
        // nothing then).
        virtual void onData(const uint8_t* data, int32_t length, int64_t time, int32_t timeScale) = 0;
        // -3 device error, -4 no data for too long, -1 read error; 0 a
        // normal end.
        virtual void onError(int32_t code) = 0;
    };

    // Codes given to Callback::onError.
    static constexpr int32_t kErrorRead = -1;
    static constexpr int32_t kErrorDevice = -3;
    static constexpr int32_t kErrorNoData = -4;

    explicit AudioRecord(Callback* callback) : callback(callback) {}
    virtual ~AudioRecord() = default;
    AudioRecord(const AudioRecord&) = delete;
    AudioRecord& operator=(const AudioRecord&) = delete;

    // 0 or -1 each.
    virtual int32_t open(int32_t sampleRate, int32_t channels, int32_t bitsPerSample) = 0;
    virtual int32_t start() = 0;
    // Ends capture and delivers what is still buffered.
    virtual int32_t stop() = 0;
    // The media format code of the delivered samples.
    virtual int32_t sampleFormat() const { return kmedia::format::kS16; }

    Callback* const callback;  // not owned; may be null
};

}  // namespace kmedia::player
