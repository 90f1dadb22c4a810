#pragma once

#include <memory>

#include "media/player/media_id.h"
#include "util/threads/semaphore.h"

namespace kmedia::player {

// The audio and video processing of one program (or of every data id), as
// the engine drives it. The processing manager's context derives from it.
//
// Threads: the engine's driving thread.
class ProcessContext {
public:
    class StatusListener {
    public:
        virtual ~StatusListener() = default;
    };

    virtual ~ProcessContext() = default;
    virtual void process() = 0;
    virtual void setWakeSemaphore(std::shared_ptr<kutil::threads::Semaphore> wake) = 0;

    ProgramKey key;
};

}  // namespace kmedia::player
