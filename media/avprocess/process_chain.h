#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "media/avprocess/processor.h"

namespace kmedia::avprocess {

// The processors of one kind of one program in ascending identifier order,
// linked by frame queues: the chain's inputs feed the first, each writes
// the next one's first input, the last writes the chain's output.
//
// Threads: one thread at a time (the engine's for a synchronous manager,
// the task's pool worker for an asynchronous one). stopRequested and
// draining are atomic because the engine's thread sets them while a pool
// worker runs a pass.
struct ProcessChain {
    static constexpr int32_t kAudio = 1;
    static constexpr int32_t kVideo = 0;
    static constexpr int32_t kLinkFrames = 100;
    static constexpr int32_t kAudioLinkBytes = 20480;

    ProcessChain();
    ~ProcessChain();
    ProcessChain(const ProcessChain&) = delete;
    ProcessChain& operator=(const ProcessChain&) = delete;

    // 0 added; -1 for an empty pointer or an identifier already present.
    int32_t add(std::shared_ptr<Processor> processor);
    // Only audio processors are removed; the frames waiting in the removed
    // processor's input move on so that none is lost.
    void remove(int32_t type);
    // One pass over every processor: the last result recorded.
    int32_t runOnce();
    // Tells the noise suppressor and the howling suppressor whether an
    // echo canceller runs before them.
    void linkPeers();
    // Only the last processor keeps the chain's frame callback.
    void propagateFrameCallback();
    int32_t progress() const;
    bool isReady() const { return output && !inputs.empty(); }

    int32_t kind = kAudio;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> draining{false};
    Processor::Queues inputs;
    std::shared_ptr<FrameQueue> output;
    std::list<std::shared_ptr<Processor>> processors;
    Processor::FrameCallback frameCallback;

private:
    std::shared_ptr<FrameQueue> makeLink() const;
};

// Moves every queued frame of `source` (the head one from *readOffset on)
// into `destination`'s shared ring; what does not fit stays in the source.
void moveQueuedFrames(const std::shared_ptr<FrameQueue>& source, int32_t* readOffset,
                      const std::shared_ptr<FrameQueue>& destination);

}  // namespace kmedia::avprocess
