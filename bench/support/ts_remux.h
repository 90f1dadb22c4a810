#pragma once

// A recording's path for the remux benchmarks: a large transport stream
// demultiplexed into two elementary-stream queues that a writer empties.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "bench/support/file_feed.h"
#include "media/demux/ts_demux.h"
#include "util/container/es_buffer_queue.h"
#include "util/container/ref_count_mem_pool.h"
#include "util/container/system_buffer.h"

namespace halvo::bench {

constexpr int32_t kRemuxRingBytes = 4 << 20;
constexpr size_t kRemuxReadBytes = 1 << 20;
// Frames a queue may hold before the writer is run even though the other
// queue is empty (the demultiplexer stops at 118).
constexpr int kRemuxPumpFrames = 100;

inline void drainTo(int fd, kutil::container::SystemBuffer& output) {
    while (output.readableSize() > 0) {
        const int32_t n = output.contiguousReadable(0);
        if (write(fd, output.dataAt(0), static_cast<size_t>(n)) != n) return;
        output.consume(n);
    }
}

// Runs the writer step until it has nothing more to do: true from `step`
// means "call again".
using WriterStep = std::function<bool(kutil::container::ESBufferQueue& video, kutil::container::ESBufferQueue& audio)>;

// Demultiplexes the file into two queues and hands them to the writer as
// a recording does; false when the input could not be read.
inline bool remuxFile(const std::string& path, const WriterStep& step) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    auto input = std::make_shared<kutil::container::SystemBuffer>();
    input->allocate(kRemuxRingBytes);
    kmedia::demux::TSDemux demux;
    demux.setKeyFrameDetection(true);
    demux.setSplitMode(1);
    demux.setInput(input);
    auto pool = std::make_shared<kutil::RefCountMemPool>(16u << 20, true, 0);
    kutil::container::ESBufferQueue video(1024, pool, true);
    kutil::container::ESBufferQueue audio(1024, pool, true);
    video.setClockRate(90000);
    audio.setClockRate(90000);
    bool ended = false;
    auto pump = [&](bool all) {
        while ((video.size() > 0 && audio.size() > 0) || video.size() >= kRemuxPumpFrames || audio.size() >= kRemuxPumpFrames ||
               (all && (video.size() > 0 || audio.size() > 0))) {
            if (!step(video, audio)) break;
        }
    };
    while (true) {
        const int r = demux.parse();
        if (r == kmedia::demux::TSDemux::kTablesChanged) {
            for (const auto& change : demux.changes()) {
                const int32_t index = demux.entryIndexOf(change.programNumber);
                if (index >= 0) demux.attachQueues(&video, &audio, index);
            }
        } else if (r == kmedia::demux::TSDemux::kQueueFull) {
            pump(false);
        } else if (r == kmedia::demux::TSDemux::kNeedData) {
            pump(false);
            if (ended) {
                demux.setDraining();
                continue;
            }
            if (!refillFromFile(fd, input.get(), kRemuxReadBytes)) ended = true;
        } else if (r == kmedia::demux::TSDemux::kBroken && demux.isDraining() && input->readableSize() == 0) {
            break;
        }
    }
    pump(true);
    close(fd);
    return true;
}

}  // namespace halvo::bench
