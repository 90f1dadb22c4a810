#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "media/avprocess/manager.h"
#include "media/avprocess/processor.h"
#include "media/common/frame_queue.h"
#include "media/player/media_id.h"
#include "util/threads/semaphore.h"
#include "util/threads/thread_pool.h"

namespace kmedia::player {

// What a processor's configuration request carries: the module identifier,
// the value and which of the processor's parameters it sets.
struct ProcessorConfig {
    int32_t type = 0;
    int32_t value = 0;
    int32_t index = 0;
};

// The engine's handle on the processing of one program (data id -2: of every
// program, the splicing context): an audio side and a video side, each with
// its manager (made with the side's first processor), its inputs, its output
// queue, its frame callback and the processors that arrived before the side
// was complete. Audio chains run synchronously inside process(); video
// chains run on the media pool and report through process() too.
//
// Threads: every operation and every listener call on the engine's thread.
// The frame callbacks run on the thread that runs the chain (a media pool
// worker for video).
class ProcessContext : public avprocess::Manager::StatusListener {
public:
    // Implemented by the engine.
    class StatusListener {
    public:
        virtual ~StatusListener() = default;
        // The processing of the program ended; a negative reason is a failure.
        virtual void onMediaProcessFinish(int32_t dataId, int32_t programIndex, int32_t reason) = 0;
        // One kind stopped while a stop was in progress.
        virtual void onMediaProcessStopped(int32_t dataId, int32_t programIndex, int32_t kind) = 0;
        // Both kinds are flushed.
        virtual void onMediaProcessFlushed(int32_t dataId, int32_t programIndex) = 0;
    };

    static constexpr int32_t kVideo = 0;
    static constexpr int32_t kAudio = 1;
    static constexpr int32_t kPending = -2;
    static constexpr int32_t kAudioOutputFrames = 10;
    static constexpr int32_t kAudioOutputBytes = 20480;
    static constexpr int32_t kVideoOutputFrames = 5;

    using FrameCallback = avprocess::Processor::FrameCallback;
    using Queues = avprocess::Processor::Queues;

    // pool: where video chains run; the media pool when null.
    explicit ProcessContext(StatusListener* listener, kutil::threads::ThreadPool* pool = nullptr);
    virtual ~ProcessContext();
    ProcessContext(const ProcessContext&) = delete;
    ProcessContext& operator=(const ProcessContext&) = delete;

    void setWakeSemaphore(std::shared_ptr<kutil::threads::Semaphore> semaphore);
    // 0, or -1 (logged) for an empty processor. Identifiers below 7 go to
    // the audio side, above 7 to the video side, 7 to neither.
    int32_t addProcessor(std::shared_ptr<avprocess::Processor> processor);
    void removeProcessor(int32_t type);
    void configureProcessor(const ProcessorConfig& config);
    // -1 when the kind already has its expected number of inputs.
    int32_t addInput(int32_t kind, std::shared_ptr<FrameQueue> input);
    void setInputs(int32_t kind, Queues inputs);
    // Audio: 10 frames over a 20480-byte shared ring; video: 5 frames whose
    // popped frame stays valid for the reader.
    std::shared_ptr<FrameQueue> outputQueue(int32_t kind, bool create);
    bool needsInput(int32_t kind) const;
    bool isRunning(int32_t kind) const;
    // Video only (kind 0): a new input frame for an asynchronous chain.
    void wake(int32_t kind);
    void notifyInputFinished(int32_t kind, std::shared_ptr<FrameQueue> queue);
    void activatePending(int32_t kind);
    // kind 1 audio, kind 0 video; other values change nothing.
    void setFrameCallback(int32_t kind, FrameCallback callback);
    void setOutputSampleRate(int32_t rate);
    void process();
    // 0 when both sides are done; kPending while one completes later.
    int32_t flush();
    int32_t stopUntilFinish();
    void abort();

    const Queues& inputs(int32_t kind) const { return side(kind).inputs; }
    const std::vector<std::shared_ptr<avprocess::Processor>>& pending(int32_t kind) const {
        return side(kind).pending;
    }
    const std::shared_ptr<avprocess::Manager>& manager(int32_t kind) const { return side(kind).manager; }
    bool audioAsync() const { return audioAsync_; }
    bool videoAsync() const { return videoAsync_; }
    int32_t outputSampleRate() const { return outputSampleRate_; }
    int32_t fatalError() const { return fatalError_; }

    // Manager::StatusListener.
    void onStopped(int32_t kind, avprocess::Manager::Error error) override;
    void onFlushed(int32_t kind) override;
    void onProgress(int32_t kind, int32_t progress) override;

    // Written by the engine.
    int32_t dataId = -1;            // -2: every program (the splicing context)
    int32_t programIndex = -2;
    int32_t audioInputCount = 1;
    int32_t videoInputCount = 1;    // 2 for splicing
    int32_t pathKind = 0;           // 2 decode-to-render audio, 1 capture-to-encode; the engine's
    int32_t spliceMode = 0;         // 1: the video chain splices several programs
    bool spliceAudioSourcePresent = false;
    ProgramKey spliceAudioSource{-1, -1};
    bool audioAbsent = false;       // no audio queue: a stop does not wait for audio
    // Set by flush, stop, the notices and the engine; only the engine
    // clears them, when it starts counting a stage's end again.
    bool audioDone = false;
    bool videoDone = false;
    bool flushing = false;
    bool stopping = false;

private:
    struct Side {
        std::shared_ptr<avprocess::Manager> manager;
        Queues inputs;
        std::shared_ptr<FrameQueue> output;
        FrameCallback frameCallback;
        std::vector<std::shared_ptr<avprocess::Processor>> pending;  // one per identifier, in arrival order
    };
    Side& side(int32_t kind) { return kind == kVideo ? video_ : audio_; }
    const Side& side(int32_t kind) const { return kind == kVideo ? video_ : audio_; }
    int32_t expectedInputs(int32_t kind) const { return kind == kVideo ? videoInputCount : audioInputCount; }
    bool complete(int32_t kind) const {
        return static_cast<int32_t>(side(kind).inputs.size()) == expectedInputs(kind);
    }
    void addToSide(int32_t kind, std::shared_ptr<avprocess::Processor> processor);
    void connectIfComplete(int32_t kind);
    void applyOutputRate(avprocess::Processor& processor, int32_t rate) const;

    StatusListener* const listener_;  // not owned; the engine outlives its contexts
    kutil::threads::ThreadPool* const pool_;  // not owned
    std::shared_ptr<kutil::threads::Semaphore> wakeSemaphore_;
    int32_t fatalError_ = 0;
    int32_t outputSampleRate_ = 0;
    bool audioAsync_ = false;
    bool videoAsync_ = true;
    Side audio_;
    Side video_;
};

}  // namespace kmedia::player
