#pragma once

#include <cstdint>
#include <memory>

#include "media/player/media_info.h"
#include "util/container/es_buffer_queue.h"
#include "util/container/system_buffer.h"

namespace kmedia::player {

class DataSource;

// A stream demultiplexer: turns the bytes a source has collected into the
// elementary-stream frames of its programs and tells the source what it
// found. It does no input or output of its own, owns no thread and never
// blocks; each process() works on what is buffered.
//
// Threads: everything runs on the thread that processes the source (the
// engine's driving thread), listener calls included. The input buffer and
// the output queues lock themselves.
class Demux {
public:
    // Results of process().
    enum Result : int {
        kEnded = 0,          // end of stream reached and reported
        kIdle = -1,          // call again with more bytes or after nextWakeTime()
        kFailed = -2,        // failure, already reported
        kMediaReported = -3, // a media description was reported; call again
        kSeekRequested = -4, // onDemuxSeekRequest was called; refill, then call again
        kNeedKey = -6,       // encrypted data and no key
    };
    // Statuses of onDemuxStatus.
    static constexpr int32_t kStatusFailed = -1;
    static constexpr int32_t kStatusEnded = 2;
    // Error codes reported with kStatusFailed.
    static constexpr int32_t kErrorDemux = -600815;    // input or output missing, or unparsable data
    static constexpr int32_t kErrorDecrypt = -6000817; // cloud-storage data that cannot be decrypted
    // Change kinds of onDemuxMediaInfo.
    enum MediaChange : int32_t { kProgramAdded = 1, kProgramChanged = 2, kProgramRemoved = 3 };

    // How a demux reports to its source (the source implements it).
    class StatusListener {
    public:
        virtual ~StatusListener() = default;
        // Status 2: end of stream; -1: failure with `error`; 4-7: channel
        // states of a device transport stream, `stream` the channel.
        virtual void onDemuxStatus(int32_t stream, int32_t status, int32_t error) = 0;
        // A program was added (1), changed (2) or removed (3; info may be null).
        virtual void onDemuxMediaInfo(int32_t stream, int32_t kind, const MediaInfo* info) = 0;
        // The source is to go on feeding bytes from this offset of its input.
        virtual void onDemuxSeekRequest(int64_t byteOffset) = 0;
        // Start-up steps of the cloud-storage parser (events 8 and 9).
        virtual void onDemuxEvent(int32_t stream, int32_t event) = 0;
    };

    virtual ~Demux() = default;
    virtual void setInput(std::shared_ptr<kutil::container::SystemBuffer> input) = 0;
    // The frame queues of one program. The demux keeps them alive while it
    // may write into them.
    virtual void setOutput(int32_t stream, std::shared_ptr<kutil::container::ESBufferQueue> video,
                           std::shared_ptr<kutil::container::ESBufferQueue> audio) = 0;
    // The splice switch of the source: while on, a demux that can puts the
    // times of its streams on one base, so that clips of different sources
    // can be joined picture by picture.
    virtual void setRepeat(bool /*on*/) {}
    virtual int process() = 0;
    // Forgets partial state after a seek or restart; position in 90 kHz
    // units, -1 when none is known.
    virtual void reset(int64_t position) = 0;
    virtual void markInputEnd() = 0;
    // False when the program is not known (yet).
    virtual bool fillMediaInfo(int32_t stream, MediaInfo* info) = 0;
    virtual void setPaused(bool /*paused*/) {}
    virtual bool isReady() { return true; }
    // Milliseconds until the demux wants to be called again.
    virtual int64_t nextWakeTime() { return 2147483647; }
    virtual void setListener(StatusListener* listener) { listener_ = listener; }
    // The listener reports go to at this moment; null when none.
    StatusListener* listener() const { return listener_; }

protected:
    StatusListener* listener_ = nullptr;  // the owning source; not owned
};

// The demux choice by stream format. The stream demultiplexers' choice
// table is installed from the start; a test may put another in its place.
// It reads the source's format and description fields and answers null
// for a format it has no demux for.
using DemuxFactory = std::unique_ptr<Demux> (*)(DataSource& source);
void setDemuxFactory(DemuxFactory factory);
DemuxFactory demuxFactory();

}  // namespace kmedia::player
