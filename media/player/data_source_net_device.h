#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "media/player/data_source.h"
#include "media/transport/net_device_client.h"
#include "media/transport/session_param.h"
#include "net/p2p/locked_buffer.h"

namespace kmedia::player {

// The source of a device media session: live preview, playback of
// recordings, downloads and photos. It owns the session client, picks the
// demultiplexer for the stream type the session reports, turns the
// engine's commands into session commands and ends a playback by time when
// the device does not end it itself.
//
// Threads: every operation runs on the engine's driving thread. With
// client type 0 the client's callbacks come as messages on the source's
// queue (that thread too); with any other type they come on the session
// service's thread, where they only record the report under `reportMutex_`
// and wake the engine, so the demux is set up and fed on the engine's
// thread alone. The session writes the media bytes into a guarded staging
// ring of its own; the driving thread moves them into the engine's data
// buffer, which no other thread touches.
class DataSourceNetDevice : public DataSource, public kmedia::transport::NetDeviceClient::Callback {
public:
    using ClientFactory = std::function<std::shared_ptr<kmedia::transport::NetDeviceClient>(
        kmedia::transport::NetDeviceClient::Callback* callback, const kmedia::transport::SessionParam& param,
        int clientType)>;

    // The session could not be started (play, restart, option change after the end).
    static constexpr int32_t kErrorStartSession = -600801;
    // A session result asking for the session to be started again.
    static constexpr int32_t kResultRestart = 600703;
    // Bytes the session may have written ahead of the demux.
    static constexpr int32_t kStagingBytes = 2 * 1024 * 1024;
    // onSourceNotify values: the play began, the first media bytes came.
    static constexpr int64_t kNotifyPlaying = 2;
    static constexpr int64_t kNotifyFirstData = 3;

    DataSourceNetDevice(const kmedia::transport::SessionParam& param, int clientType);
    // `factory` makes the client in place of a plain NetDeviceClient.
    DataSourceNetDevice(const kmedia::transport::SessionParam& param, int clientType, const ClientFactory& factory);
    ~DataSourceNetDevice() override;

    void setWakeEvent(std::shared_ptr<kutil::threads::Semaphore> event) override;
    void setProgramQueues(int32_t programId, std::shared_ptr<kutil::container::ESBufferQueue> video,
                          std::shared_ptr<kutil::container::ESBufferQueue> audio) override;
    int32_t play(const PlayParams* params) override;
    int32_t pause() override;
    int32_t resume() override;
    int32_t changePlayOptions(const PlayOptions* options) override;
    int32_t changeResolution(int32_t resolution) override;
    int32_t changeChannels(const std::vector<int32_t>& add, const std::vector<int32_t>& remove) override;
    int32_t onRenderTime(int64_t timeMs) override;
    int32_t switchToRelay() override;
    int32_t updateLifeTime() override;
    int32_t stop() override;
    void process() override;
    bool isIdle() override;
    int64_t nextWakeTime() override;
    bool supportsSpeed(int32_t /*num*/, int32_t /*den*/) override { return true; }
    int64_t receivedBytes() override;
    bool queryMediaInfo(int32_t programId, MediaInfo* out) override;

    // NetDeviceClient::Callback.
    void onStreamType(int32_t type) override;
    void onFirstData() override;
    void onSessionResult(int32_t code) override;

    const std::shared_ptr<kmedia::transport::NetDeviceClient>& client() const { return client_; }
    int64_t endTime() const { return endTime_; }
    int64_t lastRenderTime() const { return lastRenderTime_; }
    int64_t lastRenderClock() const { return lastRenderClock_; }
    int32_t notifyStage() const { return notifyStage_; }
    // Where the session writes before the bytes reach the engine's buffer.
    const std::shared_ptr<knet::p2p::LockedBuffer>& stagingBuffer() const { return staging_; }

    // Steady-clock milliseconds; tests replace it.
    virtual int64_t nowMs() const;

private:
    void setUpDemux(int32_t type);
    void tellFirstData();
    void endSession(int32_t code);
    // A service-thread report, kept for the engine's thread.
    void queueReport(std::function<void()> run);
    // Service-thread reports, run in the order they came, those of the
    // client's latest session only.
    void runReports();
    // Staged session bytes into the engine's buffer, as far as it has room.
    void moveStagedBytes();
    bool stagingEmpty() const;
    // Empties the buffers and starts the session again; startSession's result.
    int startIntoEmptyBuffers();
    // A normal end waits until every staged byte reached the demux.
    void settleEnd();
    void checkEndByTime();
    bool usesDataProtocol() const;

    std::shared_ptr<kmedia::transport::NetDeviceClient> client_;
    // client_.get(), for the callbacks on the service's thread: set once,
    // while client_ itself is reset in the destructor. The client detaches
    // before it goes, so no callback outlives it.
    kmedia::transport::NetDeviceClient* reportingClient_ = nullptr;
    bool callbacksQueued_ = false;  // client type 0: callbacks run as our messages
    bool dataProtocol_ = false;     // multipart or multitrans device
    int64_t endTime_ = -1;
    int64_t lastRenderClock_ = -1;
    int64_t lastRenderTime_ = -1;
    int32_t notifyStage_ = 0;
    bool endPending_ = false;
    bool endTold_ = false;  // the demux was told that the input ended
    bool demuxProgressed_ = false;  // the last pass took bytes from the buffer
    std::shared_ptr<knet::p2p::LockedBuffer> staging_;

    struct Report {
        uint64_t session;  // the client's session that made it
        std::function<void()> run;
    };
    std::mutex reportMutex_;
    std::deque<Report> reports_;                             // guarded by reportMutex_
    std::shared_ptr<kutil::threads::Semaphore> reportWake_;  // guarded by reportMutex_
};

}  // namespace kmedia::player
