#pragma once

#include <cstdint>
#include <string>

namespace kmedia::player {

// An output (a recording file, a device that receives talk or uploads), as
// the engine drives it. The output family derives from it.
//
// Threads: the engine's driving thread.
class DataOut {
public:
    class StatusListener {
    public:
        virtual ~StatusListener() = default;
    };

    virtual ~DataOut() = default;
    virtual void process() = 0;
    virtual bool isIdle() = 0;
    // Non-zero when the output ended with an error (muxStatus()).
    virtual int32_t stop(bool graceful) = 0;
    virtual int32_t muxStatus() const = 0;
    virtual const std::string& uri() const = 0;
};

}  // namespace kmedia::player
