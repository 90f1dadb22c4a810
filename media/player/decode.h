#pragma once

#include <cstdint>

namespace kmedia::player {

// A program's decode stage, as the engine drives it. The FFmpeg decode
// stage derives from it.
//
// Threads: the engine's driving thread.
class Decode {
public:
    // How a decode stage reports to the engine.
    class StatusListener {
    public:
        virtual ~StatusListener() = default;
    };

    virtual ~Decode() = default;
    virtual void process() = 0;
    virtual bool isIdle() = 0;
};

}  // namespace kmedia::player
