#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "media/player/cs_stream_demux.h"
#include "media/player/data_source.h"
#include "media/transport/cs_client.h"

namespace kmedia::player {

// The source through which a player plays cloud-storage events: cloud
// recordings over HTTPS and clips downloaded to the local disk. It owns the
// event reader and the cloud-storage demux that parses what the reader puts
// into its buffer, and turns the engine's play, seek, speed, pause and stop
// into event-reader calls.
//
// Threads: the engine's driving thread. With the local-file reader, index
// pages and keys apply on the thread that delivers them, so listener
// operations may run there; end and error reports always go through the
// base's message queue.
class DataSourceCS : public DataSource, public kmedia::transport::CSClient::Listener {
public:
    using Clock = std::function<int64_t()>;

    DataSourceCS(std::shared_ptr<kmedia::transport::CSEventDelegate> delegate,
                 std::shared_ptr<kmedia::transport::CSReader> reader, bool singleEvent, int32_t listId);
    ~DataSourceCS() override;

    void SetMjpeg(bool on) { client_->setMjpeg(on); }

    // DataSource.
    void onDemuxStatus(int32_t programId, int32_t status, int32_t error) override;
    void onDemuxMediaInfo(int32_t programId, int32_t changeType, const MediaInfo* info) override;
    void onDemuxTime(int32_t programId, int32_t value) override;
    void setWakeEvent(std::shared_ptr<kutil::threads::Semaphore> event) override;
    void setDataBuffer(std::shared_ptr<kutil::container::SystemBuffer> buffer) override;
    void setProgramQueues(int32_t programId, std::shared_ptr<kutil::container::ESBufferQueue> video,
                          std::shared_ptr<kutil::container::ESBufferQueue> audio) override;
    int32_t play(const PlayParams* params) override;
    int32_t pause() override;
    int32_t resume() override;
    int32_t changePlayOptions(const PlayOptions* options) override;
    int32_t onRenderTime(int64_t timeMs) override;
    int32_t stop() override;
    void process() override;
    bool isIdle() override;
    int64_t firstPts() override { return -1; }
    int64_t receivedBytes() override;
    bool queryMediaInfo(int32_t programId, MediaInfo* out) override;

    // CSClient::Listener.
    void OnError(int32_t code) override;
    bool AllowError(int32_t code) override;
    void OnEventStart(const kmedia::transport::CSEvent& event, const kmedia::transport::CSCryptKey& key) override;
    void OnEventFinished(const kmedia::transport::CSEvent& /*event*/) override {}
    void OnSegmentStart(const kmedia::transport::CSEvent& event, const kmedia::transport::CSEventIndex& segment,
                        const kmedia::transport::CSCryptKey& key) override;
    void OnSegmentDrained(const kmedia::transport::CSEvent& /*event*/,
                          const kmedia::transport::CSEventIndex& /*segment*/) override {}
    void OnIndexDone(const kmedia::transport::CSEvent& /*event*/,
                     const kmedia::transport::CSEventIndex& /*segment*/) override {}
    void OnFinished() override;
    bool AcceptIndex(const kmedia::transport::CSEventIndex& /*segment*/) override { return true; }

    const std::shared_ptr<kmedia::transport::CSClient>& client() const { return client_; }
    // Tests put their own steady clock in.
    void setClock(Clock clock) { clock_ = std::move(clock); }

private:
    int64_t now() const;
    bool restartsClock() const;
    void setKey(const kmedia::transport::CSCryptKey& key);

    int32_t progressStage_ = 5;
    std::shared_ptr<kmedia::transport::CSClient> client_;
    CSStreamDemux* csDemux_ = nullptr;  // owned by the base as its demux
    kmedia::transport::CSCryptKey eventKey_;
    // eventKey_ was handed to the demux again after it met data it had no
    // key for; cleared when a key comes from the event reader.
    bool keyHandedAgain_ = false;
    int64_t renderClock_ = -1;
    int64_t renderTime_ = -1;
    // The demux used up a finished transfer; handled once it has returned.
    bool drained_ = false;
    // Counts the transfers the source has started or stopped. The client's
    // end and error reports are posted, to run in the next pass; one posted
    // for a transfer since stopped or sought away from is not reported, as
    // the source has ended (or begun again) on its own account meanwhile.
    uint64_t transfer_ = 0;
    Clock clock_;
};

}  // namespace kmedia::player
