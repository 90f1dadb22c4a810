#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "media/common/frame_queue.h"
#include "media/player/media_id.h"
#include "util/threads/semaphore.h"

namespace kmedia::avprocess {
// One audio or video processor (echo cancelling, noise suppression, ...,
// panorama, splice, scale, pixel-format convert), as far as a context
// relies on it. The processing library implements them, and the chain
// (Manager) that runs a side's processors on the media pool; until it
// does, the factories answer empty processors and no chain is made.
class Processor {
public:
    virtual ~Processor() = default;
    virtual int32_t type() const = 0;
};
class Manager;
}  // namespace kmedia::avprocess

namespace kmedia::player {

// The audio and video processing of one program (or, with data id -2, of
// every data id) between the engine's frame queues: an audio side and a
// video side, each with its processor chain, its input queues, its output
// queue and the processors that wait for the side to start. A side's chain
// is made when its first processor joins; until then the side does no work
// and every stop, drain and flush finds it finished at once.
//
// Threads: the engine's driving thread; the listener is called there too.
class ProcessContext {
public:
    // Implemented by the engine.
    class StatusListener {
    public:
        virtual ~StatusListener() = default;
        // A negative reason is a failure.
        virtual void onProcessFinished(int32_t dataId, int32_t programId, int32_t reason) = 0;
        virtual void onProcessStreamEnd(int32_t dataId, int32_t programId, int32_t mediaType) = 0;
        virtual void onProcessFlushed(int32_t dataId, int32_t programId) = 0;
    };

    static constexpr int32_t kVideo = 0;
    static constexpr int32_t kAudio = 1;
    static constexpr int32_t kPending = -2;
    static constexpr int32_t kAudioOutputFrames = 10;
    static constexpr int32_t kAudioOutputBytes = 20480;
    static constexpr int32_t kVideoOutputFrames = 5;
    // Processor types 0-6 are audio; 7 belongs to neither side; 8 and above are video.
    static constexpr int32_t kFirstVideoType = 8;

    using FrameCallback = std::function<void(Frame& frame)>;

    explicit ProcessContext(StatusListener* listener);
    virtual ~ProcessContext();
    ProcessContext(const ProcessContext&) = delete;
    ProcessContext& operator=(const ProcessContext&) = delete;

    void setWakeSemaphore(std::shared_ptr<kutil::threads::Semaphore> wake);
    // One step of each side's chain.
    void process();

    // 0 when the processor waits for its side's start; -1, logged, for an
    // empty processor or one of type 7, which belongs to neither side.
    int32_t addProcessor(std::shared_ptr<avprocess::Processor> processor);
    void removeProcessor(int32_t type);

    // kind: kVideo or kAudio.
    void setInputs(int32_t kind, std::vector<std::shared_ptr<FrameQueue>> inputs);
    // -1 when the side already has as many inputs as it waits for.
    int32_t addInput(int32_t kind, std::shared_ptr<FrameQueue> input);
    bool canAddInput(int32_t kind) const;
    void setInputQueue(int32_t kind, std::shared_ptr<FrameQueue> input);
    const std::vector<std::shared_ptr<FrameQueue>>& inputs(int32_t kind) const { return side(kind).inputs; }
    // The processors of the side that wait for its chain.
    const std::vector<std::shared_ptr<avprocess::Processor>>& waiting(int32_t kind) const {
        return side(kind).waiting;
    }
    // Made on request: audio 10 frames of 20480-byte buffers, video 5 frames.
    std::shared_ptr<FrameQueue> getOutput(int32_t kind, bool create);
    bool isRunning(int32_t kind) const;
    void start(int32_t kind);
    void scheduleRun(int32_t kind);
    void setTargetSampleRate(int32_t rate) { targetSampleRate_ = rate; }
    int32_t targetSampleRate() const { return targetSampleRate_; }
    void setFrameCallback(int32_t kind, FrameCallback callback) { side(kind).frameCallback = std::move(callback); }

    // 0 when both sides have finished; kPending while one still runs (its
    // end comes through the listener).
    int32_t stopWhenFinished();
    void stop();
    // 0 when both sides are flushed; kPending while a flush runs.
    int32_t flush();

    ProgramKey key;
    // Set directly by the engine.
    int32_t mode = 2;              // 2 serves a played program, 1 an output
    int32_t videoInputsWanted = 1;  // 2 for the split-picture context
    bool splice = false;
    ProgramKey spliceAudioSource;
    bool spliceAudioSourceSet = false;
    bool noAudio = false;
    // Kept by the stop operations.
    bool audioFinished = false;
    bool videoFinished = false;
    bool flushing = false;
    bool stopUntilFinished = false;

private:
    struct Side {
        std::shared_ptr<avprocess::Manager> chain;  // none until the processing library makes chains
        std::vector<std::shared_ptr<FrameQueue>> inputs;
        std::shared_ptr<FrameQueue> output;
        std::vector<std::shared_ptr<avprocess::Processor>> waiting;
        FrameCallback frameCallback;
    };
    Side& side(int32_t kind) { return kind == kAudio ? audio_ : video_; }
    const Side& side(int32_t kind) const { return kind == kAudio ? audio_ : video_; }
    int32_t inputsWanted(int32_t kind) const { return kind == kAudio ? 1 : videoInputsWanted; }
    // A side without a chain has nothing to finish.
    bool sideDone(int32_t kind) const;

    StatusListener* const listener_;  // not owned; the engine outlives its contexts
    std::shared_ptr<kutil::threads::Semaphore> wake_;
    int32_t targetSampleRate_ = 0;
    Side audio_;
    Side video_;
};

// The audio processor of a type 0-6; empty until the processing library
// provides them.
std::shared_ptr<avprocess::Processor> createAudioProcessor(int32_t type);

}  // namespace kmedia::player
