#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "media/player/media_info.h"
#include "media/player/mux.h"
#include "util/container/callback_message.h"
#include "util/container/es_buffer_queue.h"
#include "util/container/link_queue.h"
#include "util/container/system_buffer.h"
#include "util/threads/semaphore.h"

namespace kmedia {
class FrameQueue;
}

namespace kmedia::player {

// An output of the engine (a recording file, a device that receives talk or
// uploads): its multiplexer packs the frames of a video and an audio queue
// into the output buffer, and the subclass moves the packed bytes on.
//
// Threads: every operation runs on the engine's thread except post(), which
// other threads (the file writer, raw-file processing, a device session) use
// to hand work to process().
class DataOut : public Mux::StatusListener {
public:
    // A lock on whatever guards the output buffer against its reader; empty
    // when nothing does.
    class OutputLock {
    public:
        OutputLock() = default;
        OutputLock(std::unique_lock<std::mutex> lock) : plain_(std::move(lock)) {}               // NOLINT
        OutputLock(std::unique_lock<std::recursive_mutex> lock) : recursive_(std::move(lock)) {}  // NOLINT

    private:
        std::unique_lock<std::mutex> plain_;
        std::unique_lock<std::recursive_mutex> recursive_;
    };

    class StatusListener {
    public:
        virtual ~StatusListener() = default;
        // code 1: normal end; negative: failure.
        virtual void onDataOutFinished(int32_t dataId, int32_t programId, int32_t code) {
            (void)dataId, (void)programId, (void)code;
        }
        virtual void onDataOutProgress(int32_t dataId, int32_t programId, int64_t durationMs) {
            (void)dataId, (void)programId, (void)durationMs;
        }
        virtual void onFileCompleted(int32_t dataId, int32_t programId, const std::string& completedUri,
                                     const std::string& nextUri) {
            (void)dataId, (void)programId, (void)completedUri, (void)nextUri;
        }
        virtual void onDataOutState(int32_t dataId, int32_t state) { (void)dataId, (void)state; }
    };

    // Output formats.
    enum Format : int32_t {
        kFormatNone = -1,  // taken from the URI
        kFormatTS = 0,
        kFormatMP4 = 1,
        kFormatRTP = 2,
        kFormatALaw = 3,
        kFormatJPEG = 4,
        kFormatES = 6,
        kFormatRawFrames = 7,
        kFormatAVI = 8,
    };
    static constexpr int32_t kMessageCapacity = 32;
    static constexpr int32_t kNotSupported = -3;  // the extra operations

    DataOut(const std::string& uri, int32_t format);
    ~DataOut() override;
    DataOut(const DataOut&) = delete;
    DataOut& operator=(const DataOut&) = delete;

    // Mux::StatusListener.
    void onMuxProgress(int64_t durationMs, int64_t startMs) override;
    void onMuxSplitRequest() override {}
    void onMuxFinished(int32_t code) override;

    virtual void setWakeEvent(std::shared_ptr<kutil::threads::Semaphore> event);
    virtual void setOutputBuffer(std::shared_ptr<kutil::container::SystemBuffer> buffer);
    virtual void applyMediaInfo(const MediaInfo& info) = 0;
    virtual void setInputQueues(int32_t stream, std::shared_ptr<kutil::container::ESBufferQueue> video,
                                std::shared_ptr<kutil::container::ESBufferQueue> audio);
    virtual void setRawSource(int32_t stream, std::shared_ptr<FrameQueue> source) {
        (void)stream, (void)source;
    }
    // 0 started, -2 failed (already reported).
    virtual int32_t start() = 0;
    // 0 stopped, -1 completes later, -2 failed.
    virtual int32_t stop(bool graceful) = 0;
    virtual int32_t extraOperation1() { return kNotSupported; }
    virtual int32_t extraOperation2() { return kNotSupported; }
    virtual void drain();
    virtual void process();
    virtual bool isIdle();
    virtual int32_t fillInputCodecs(MediaInfo* info) {
        (void)info;
        return kNotSupported;
    }
    // False for an output that already writes through its multiplexer into
    // a file it set up itself: it cannot take a source's bytes as they are.
    virtual bool takesSourceBytes() const { return true; }

    // lockOutput() for a producer outside this output (a source filling the
    // buffer this output's reader drains); released when the hold goes.
    std::shared_ptr<void> holdOutput() { return std::make_shared<OutputLock>(lockOutput()); }

    // Hands work to process(); false (the message dropped) when the queue is full.
    bool post(std::shared_ptr<kutil::container::CallbackMessage> message);

    static int32_t formatFromUri(const std::string& uri);
    // The multiplexer of the format, only while there is none and packing
    // is enabled; the constructor makes the first.
    void createMux();
    void setMuxEnabled(bool enabled);
    void setMuxStartTime(int64_t ms);
    void resetProgressMark();
    void setListener(StatusListener* listener) { listener_ = listener; }
    void setIds(int32_t dataId, int32_t programId) {
        dataId_ = dataId;
        programId_ = programId;
    }

    int32_t muxStatus() const { return muxStatus_; }
    const std::string& uri() const { return uri_; }
    int32_t format() const { return format_; }
    Mux* mux() const { return mux_.get(); }
    bool draining() const { return draining_; }

protected:
    // Held around every step of the multiplexer and every look at the output
    // buffer while another thread consumes it; empty when nobody does.
    virtual OutputLock lockOutput() { return {}; }
    // Something written is still on its way out: the end waits for it.
    virtual bool outputHoldsBytes();
    void reportFinished(int32_t code) {
        if (listener_) listener_->onDataOutFinished(dataId_, programId_, code);
    }
    void reportProgress(int64_t durationMs) {
        if (listener_) listener_->onDataOutProgress(dataId_, programId_, durationMs);
    }

    bool draining_ = false;
    bool muxFinished_ = false;
    bool stopIssued_ = false;
    bool failureReported_ = false;  // the multiplexer's failure is (or is about to be) reported
    bool failurePending_ = false;   // noted under the output lock, reported by process() after it
    bool ended_ = false;            // the end was reported by a subclass; nothing more runs
    bool muxEnabled_ = true;
    int32_t muxStatus_ = 0;
    int32_t format_;
    int32_t dataId_ = -1;
    int32_t programId_ = -1;
    std::string uri_;
    std::shared_ptr<kutil::container::ESBufferQueue> videoQueue_;
    std::shared_ptr<kutil::container::ESBufferQueue> audioQueue_;
    std::shared_ptr<kutil::container::SystemBuffer> outputBuffer_;
    std::unique_ptr<Mux> mux_;
    StatusListener* listener_ = nullptr;  // the engine; outlives the output
    std::shared_ptr<kutil::threads::Semaphore> wakeEvent_;
    kutil::container::LinkQueue<std::shared_ptr<kutil::container::CallbackMessage>> messages_;
};

}  // namespace kmedia::player
