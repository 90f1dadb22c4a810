#pragma once

#include <cstdint>
#include <memory>

#include "media/player/media_info.h"
#include "util/container/es_buffer_queue.h"
#include "util/container/system_buffer.h"

namespace kmedia::player {

class DataSource;

// A demultiplexer: turns a source's container bytes into the elementary
// stream frames of its programs. The stream demultiplexers derive from it;
// a source finds its one through the demux factory (below).
//
// Threads: everything runs on the engine's driving thread.
class Demux {
public:
    // How a demux reports to its source.
    class StatusListener {
    public:
        virtual ~StatusListener() = default;
        virtual void onDemuxStatus(int32_t programId, int32_t status, int32_t error) = 0;
        virtual void onDemuxMediaInfo(int32_t programId, int32_t changeType, const MediaInfo* info) = 0;
        // The demux asks the source to go on reading at this byte offset.
        virtual void onDemuxSeekRequest(int64_t byteOffset) = 0;
        virtual void onDemuxTime(int32_t programId, int32_t value) = 0;
    };

    virtual ~Demux() = default;
    virtual void setDataBuffer(std::shared_ptr<kutil::container::SystemBuffer> buffer) = 0;
    virtual void setProgramQueues(int32_t programId,
                                  std::shared_ptr<kutil::container::ESBufferQueue> video,
                                  std::shared_ptr<kutil::container::ESBufferQueue> audio) = 0;
    virtual void process() = 0;
    virtual bool queryMediaInfo(int32_t programId, MediaInfo* out) = 0;
    virtual int64_t firstPts() { return -1; }
};

// The demux choice by container format lives with the demultiplexers: they
// install it here. It reads the source's format and description fields and
// answers null for a format it has no demux for. Installed once at start,
// before any source runs.
using DemuxFactory = std::unique_ptr<Demux> (*)(DataSource& source);
void setDemuxFactory(DemuxFactory factory);
DemuxFactory demuxFactory();

}  // namespace kmedia::player
