#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "media/common/frame_queue.h"

namespace kmedia::avprocess {

// One member of a processing chain: reads frames from its input queues,
// writes its results into its output queue and tells the chain through the
// result of process() what to do next. Always held by std::shared_ptr.
//
// Threads: driven by one chain at a time, on the thread that runs that chain
// (the engine's thread for audio, a media pool worker for video); it has no
// lock of its own.
class Processor {
public:
    // Module identifiers; also the order of a chain.
    enum Type : int32_t {
        kAudioAEC = 0,
        kAudioNS = 1,
        kAudioVAD = 2,
        kAudioEQ = 3,
        kAudioVC = 4,
        kAudioAGC = 5,
        kAudioHS = 6,
        kNoType = 7,  // belongs to neither side
        kVideoPanorama = 8,
        kVideoSplice = 9,
        kVideoScale = 10,
        kVideoPixelFormatConvert = 11,
    };
    // Results of process().
    static constexpr int32_t kProgress = 0;       // call again
    static constexpr int32_t kReportable = 1;     // call again; progress() has news
    static constexpr int32_t kFinished = 2;       // leaves the chain
    static constexpr int32_t kReinitialise = 3;   // reset(), then call again
    static constexpr int32_t kFailed = -1;
    static constexpr int32_t kNeedsInput = -2;
    // Values of state().
    static constexpr int32_t kStateCreated = 0;
    static constexpr int32_t kStateRunning = 1;
    static constexpr int32_t kStateInputFinished = 2;  // drain what is queued, then finish
    static constexpr int32_t kStateFinishing = 3;
    static constexpr int32_t kStateStopped = 4;

    using FrameCallback = std::function<void(Frame*)>;
    using Queues = std::vector<std::shared_ptr<FrameQueue>>;

    Processor() = default;
    virtual ~Processor();
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    virtual int32_t type() const = 0;
    // True when the chain of this processor's kind runs on the media pool.
    virtual bool isAsync() const = 0;
    // Re-initialises after process() returned kReinitialise.
    virtual void reset() = 0;
    virtual int32_t process() = 0;
    virtual int32_t stop();
    virtual int32_t finishInput();
    // Drops every frame waiting in the inputs.
    virtual void flush();
    virtual int32_t resultCode() const { return resultCode_; }
    virtual int32_t progress() const { return 0; }
    // -1, nothing changed, for an empty list.
    virtual int32_t setInputs(Queues inputs);
    virtual void setOutput(std::shared_ptr<FrameQueue> output);
    virtual void setReferenceQueue(std::shared_ptr<FrameQueue> queue);
    virtual void onInputFinished(const std::shared_ptr<FrameQueue>& queue);
    // Whether a negative code means, while the chain drains, that the
    // processor has finished.
    virtual bool isFinalCode(int32_t code) const = 0;

    // Called with every produced frame before it is pushed; the chain gives
    // it to its last processor only.
    void setFrameCallback(FrameCallback callback) { frameCallback_ = std::move(callback); }
    const FrameCallback& frameCallback() const { return frameCallback_; }
    const Queues& inputs() const { return inputs_; }
    const std::shared_ptr<FrameQueue>& output() const { return output_; }
    int32_t state() const { return state_; }

protected:
    // The callback, then push and notify: how every produced frame leaves.
    void emitFrame(Frame* frame);

    int32_t state_ = kStateCreated;
    int32_t resultCode_ = 0;
    FrameCallback frameCallback_;
    Queues inputs_;
    std::shared_ptr<FrameQueue> output_;
};

}  // namespace kmedia::avprocess
