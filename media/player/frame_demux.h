#pragma once

#include <cstdint>
#include <memory>

#include "util/container/es_buffer_queue.h"
#include "util/container/system_buffer.h"

namespace kmedia::player {

// The demultiplexer of the frame player: it turns the raw bytes of one clip
// file into the elementary frames of its video stream, all of them kept in
// one queue until the whole clip is parsed.
//
// Threads: the frame player's (one thread at a time).
class FrameDemux {
public:
    enum Result : int32_t {
        kFinished = 0,   // the whole clip has been parsed
        kFailed = -1,
        kNeedData = -2,  // more bytes are needed
    };

    virtual ~FrameDemux() = default;
    // The raw bytes come in through `input`; the pictures go to `output`.
    virtual void setBuffers(std::shared_ptr<kutil::container::SystemBuffer> input,
                            std::shared_ptr<kutil::container::ESBufferQueue> output) = 0;
    // No more bytes will come.
    virtual void onInputEnd() = 0;
    // The codec of the video stream, -1 until known.
    virtual int32_t codecId() const = 0;
    virtual int32_t parse() = 0;
};

}  // namespace kmedia::player
