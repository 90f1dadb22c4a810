#pragma once

#include <cstdint>
#include <functional>

namespace kmedia::player {

// An output's encode stage, as the engine drives it. The encode context
// derives from it.
//
// Threads: the engine's driving thread.
class Encode {
public:
    class StatusListener {
    public:
        virtual ~StatusListener() = default;
    };
    using AudioFrequencyCallback = std::function<void(const void* data, int32_t length, int32_t kind)>;

    virtual ~Encode() = default;
    virtual void process() = 0;
    virtual bool isIdle() = 0;
    virtual void setFakeSlice(bool on) = 0;
    virtual void setAudioFrequencyCallback(AudioFrequencyCallback callback) = 0;
};

}  // namespace kmedia::player
