#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "media/player/data_source.h"
#include "media/transport/rtsp_client.h"

namespace kmedia::player {

// The source of an RTSP URL. It drives its RTSP client from the engine's
// thread; the client's RTP receiver writes elementary-stream frames straight
// into the program's queues (no data buffer, no demultiplexer). It ends the
// stream itself once the render time, or the UTC time carried in the
// stream, reaches the end time of the play parameters.
//
// Threads: every operation runs on the engine's driving thread, which also
// runs the client; the client's connection callbacks only signal the wake
// event.
class DataSourceRTSP : public DataSource, public kmedia::transport::RTSPClient::Callback {
public:
    // With serverControl, pause, resume and seeks go to the server as RTSP
    // actions; without, they are carried out locally.
    DataSourceRTSP(const std::string& url, bool serverControl);
    ~DataSourceRTSP() override;

    void setAuthentication(const std::string& user, const std::string& password);

    void setWakeEvent(std::shared_ptr<kutil::threads::Semaphore> event) override;
    void setDataBuffer(std::shared_ptr<kutil::container::SystemBuffer> /*buffer*/) override {}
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
    int64_t nextWakeTime() override;
    bool supportsSpeed(int32_t /*num*/, int32_t /*den*/) override { return true; }
    int64_t receivedBytes() override;
    bool queryMediaInfo(int32_t programId, MediaInfo* out) override;

    // RTSPClient::Callback.
    void onStopped(int32_t code) override;
    void onPlaying() override;
    void onStreamInfo(const MediaInfo& info) override;

    const std::shared_ptr<kmedia::transport::RTSPClient>& client() const { return client_; }

    // Steady-clock milliseconds; tests replace it.
    virtual int64_t nowMs() const;

private:
    bool serverControl_;
    std::shared_ptr<kmedia::transport::RTSPClient> client_;
    bool stopSent_ = false;
    int64_t renderLocalTime_ = -1;
    int64_t renderTime_ = -1;
    MediaInfo mediaInfo_;
    std::shared_ptr<kutil::container::ESBufferQueue> audioQueue_;
    std::shared_ptr<kutil::container::ESBufferQueue> videoQueue_;
};

}  // namespace kmedia::player
