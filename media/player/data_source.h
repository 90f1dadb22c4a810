#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "media/common/frame.h"
#include "media/common/frame_queue.h"
#include "media/player/demux.h"
#include "media/player/media_info.h"
#include "media/player/play_params.h"
#include "util/container/callback_message.h"
#include "util/container/es_buffer_queue.h"
#include "util/container/msg_queue.h"
#include "util/container/system_buffer.h"
#include "util/threads/semaphore.h"

namespace kmedia::player {

// The base of every media source that feeds an engine (device stream, RTSP,
// cloud storage, local file, microphone). It gives every source a command
// mailbox, the byte path from a data buffer through a demultiplexer, and
// its status reporting.
//
// Threads: other threads only post messages (post(), the queue locks itself
// and refuses more than 32) and write into the data buffer; everything
// else, the commands from setRepeat to stop included, runs on the engine's
// driving thread. When a recording that takes the bytes as they are drains
// the data buffer on its writer's thread, every call on the buffer is made
// under lockDataBuffer().
class DataSource : public Demux::StatusListener {
public:
    // Source states.
    enum State : int32_t {
        kCreated = 0,
        kPlaying = 1,
        kSeeking = 2,
        kPaused = 3,
        kStopping = 4,
        kStopped = 5,
    };
    // Results of the commands.
    static constexpr int32_t kNotSupported = -3;
    static constexpr int32_t kFailed = -2;
    static constexpr int kMessageCapacity = 32;

    // What a source reports to its engine.
    class StatusListener {
    public:
        virtual ~StatusListener() = default;
        virtual void onSourceStopped(int32_t dataId) = 0;
        // Statuses -1 (failed), 2 (end of stream) and 3 end the source.
        virtual void onSourceStatus(int32_t dataId, int32_t programId, int32_t status, int32_t error) = 0;
        virtual void onMediaChanged(int32_t dataId, int32_t programId, int32_t changeType,
                                    const MediaInfo* info) = 0;
        virtual void onSourceReservedA(int32_t dataId, int32_t value) = 0;
        virtual void onSourceNotify(int32_t dataId, int64_t value) = 0;
        virtual void onRawFrame(int32_t /*dataId*/, int32_t /*programId*/, int32_t /*flag*/,
                                kmedia::Frame* /*frame*/) {}
        virtual void onSourceReservedB() {}
    };

    DataSource();
    ~DataSource() override;
    DataSource(const DataSource&) = delete;
    DataSource& operator=(const DataSource&) = delete;

    // Demux::StatusListener.
    void onDemuxStatus(int32_t programId, int32_t status, int32_t error) override;
    void onDemuxMediaInfo(int32_t programId, int32_t changeType, const MediaInfo* info) override;
    void onDemuxSeekRequest(int64_t /*byteOffset*/) override {}
    // The demux's start-up steps reach the source as its time notices.
    void onDemuxEvent(int32_t stream, int32_t event) override { onDemuxTime(stream, event); }
    // A start-up step of the demux's parser (the cloud-storage demux sends 8
    // and 9); the base does nothing.
    virtual void onDemuxTime(int32_t /*programId*/, int32_t /*value*/) {}

    virtual void setWakeEvent(std::shared_ptr<kutil::threads::Semaphore> event);
    virtual void setDataBuffer(std::shared_ptr<kutil::container::SystemBuffer> buffer);
    // Given when another thread consumes the data buffer: it returns a hold
    // on that consumer's lock. Empty (the default) while nobody does.
    using BufferGuard = std::function<std::shared_ptr<void>()>;
    void setDataBufferGuard(BufferGuard guard) { dataBufferGuard_ = std::move(guard); }
    // Held around each call on the data buffer, never across a read from a
    // file or socket; null when nothing guards the buffer.
    std::shared_ptr<void> lockDataBuffer() const { return dataBufferGuard_ ? dataBufferGuard_() : nullptr; }
    // The data buffer's sizes, read together under its guard; all 0
    // without a buffer.
    struct BufferFill {
        int32_t readable = 0;
        int32_t writable = 0;
        int32_t contiguousWritable = 0;
        int32_t readTotal = 0;
    };
    BufferFill dataBufferFill() const;
    virtual void setProgramQueues(int32_t programId, std::shared_ptr<kutil::container::ESBufferQueue> video,
                                  std::shared_ptr<kutil::container::ESBufferQueue> audio) = 0;
    // Sources that deliver decoded frames keep the queues; the base drops them.
    virtual void setFrameQueues(std::shared_ptr<kmedia::FrameQueue> first,
                                std::shared_ptr<kmedia::FrameQueue> second);
    virtual void setStatusListener(StatusListener* listener) { listener_ = listener; }
    virtual int32_t setRepeat(int32_t /*repeat*/) { return kNotSupported; }
    virtual int32_t setSpliceMode(int32_t /*mode*/) { return kNotSupported; }
    virtual int32_t play(const PlayParams* params) = 0;
    virtual int32_t pause() { return kNotSupported; }
    virtual int32_t resume() { return kNotSupported; }
    // -1: refused.
    virtual int32_t changePlayOptions(const PlayOptions* /*options*/) { return kNotSupported; }
    virtual int32_t changeResolution(int32_t /*resolution*/) { return kNotSupported; }
    virtual int32_t changeChannels(const std::vector<int32_t>& /*first*/, const std::vector<int32_t>& /*second*/) {
        return kNotSupported;
    }
    virtual int32_t onRenderTime(int64_t /*timeMs*/) { return kNotSupported; }
    virtual int32_t switchToRelay() { return kFailed; }
    virtual int32_t updateLifeTime() { return kNotSupported; }
    // 0: stopped now; -1: the stop completes later (onSourceStopped).
    virtual int32_t stop() = 0;
    virtual void process();
    virtual bool isIdle();
    // Milliseconds until the source wants process() again.
    virtual int64_t nextWakeTime() { return 2147483647; }
    virtual int64_t firstPts() { return -1; }
    virtual bool supportsSpeed(int32_t /*num*/, int32_t /*den*/) { return false; }
    virtual int64_t receivedBytes();
    virtual bool queryMediaInfo(int32_t programId, MediaInfo* out) = 0;
    virtual bool usesExternalPool() { return false; }
    virtual void setupDemux();

    // Ends the source: state 5 and the report of a finish.
    void reportFinished(int32_t programId, int32_t status, int32_t error);

    // Hands work to the driving thread; false when the mailbox is full.
    bool post(std::function<void()> work);
    kutil::container::MsgQueue& messages() { return *messages_; }

    // Fields the engine, the demultiplexers and the sources share (driving
    // thread only).
    bool demuxEnabled = true;
    int32_t state = kCreated;
    bool inputEnded = false;  // keeps the source busy until stopped; seeks clear it
    int32_t dataId = -1;
    int32_t containerFormat = -1;  // selects the demux
    int32_t esCodec = -1;          // formats 4 and 6
    int32_t audioCodec = -1;       // raw audio of formats 3 and 5
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t bitsPerSample = 0;
    std::string url;
    PlayParams playParams;

    StatusListener* listener() const { return listener_; }
    const std::shared_ptr<kutil::container::SystemBuffer>& dataBuffer() const { return dataBuffer_; }
    Demux* demux() const { return demux_.get(); }
    const std::shared_ptr<kutil::threads::Semaphore>& wakeEvent() const { return wakeEvent_; }

protected:
    StatusListener* listener_ = nullptr;  // the engine; not owned
    // Work posted by other threads; runs in process().
    std::unique_ptr<kutil::container::MsgQueue> messages_;
    std::shared_ptr<kutil::container::SystemBuffer> dataBuffer_;
    BufferGuard dataBufferGuard_;  // driving thread only
    std::unique_ptr<Demux> demux_;
    std::shared_ptr<kutil::threads::Semaphore> wakeEvent_;

    // The byte total of a counter that wraps at 2^32, which a live stream
    // passes within the hour: each call adds what the counter moved since
    // the last one, so reading it at least once a wrap (the engine's traffic
    // timer reads it every second) keeps the total whole. Driving thread only.
    int64_t widenByteCounter(uint32_t counter);

private:
    uint32_t lastByteCounter_ = 0;
    int64_t byteTotal_ = 0;
};

}  // namespace kmedia::player
