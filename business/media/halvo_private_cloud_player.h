#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "business/media/biz_media_player.h"
#include "business/media/halvo_private_cloud_cmd_handler.h"
#include "media/transport/net_device_client.h"

namespace kbusiness::media {

// The business player after a management-server login: the server relays
// the devices' streams, so a start asks the server (through the player's
// own HalvoPrivateCloudCmdHandler) for a preview or playback channel and
// plays the RTSP URL it hands out; pause, resume, seek and speed go to the
// server channel as well as to the engine. One item per instance: programs
// are keyed with program id -1 and the instance's first render binding.
//
// Threads: the slots on the GUI thread; the handler's replies, the listener
// calls and the reopen on the player's processing thread; the engine's
// status callbacks on the engine's thread; the render-abnormal callback on a
// render thread. The credentials and URL are guarded by their own mutex;
// the play flags are atomics.
class HalvoPrivateCloudPlayer : public BizMediaPlayer,
                                public HalvoPrivateCloudCmdHandler::Listener,
                                public kmedia::transport::NetDeviceClient::BusinessListener {
public:
    static constexpr const char* kLogTag = "HalvoPrivateCloudPlayer";
    // The engine gave up on the stream: the player opens the URL again.
    static constexpr int32_t kReasonReopen = -601005;
    // Reopens in a row that never got the stream playing before the finish
    // is reported after all.
    static constexpr int kMaxReopens = 3;
    // How long a stream switch or a change of event types waits for the
    // engine to stop the old stream.
    static constexpr uint64_t kStopWaitMs = 3000;

    // On the business gateway.
    explicit HalvoPrivateCloudPlayer(bool independentThread = false);
    // With the handler's requests going to `sender`.
    HalvoPrivateCloudPlayer(bool independentThread, HalvoPrivateCloudCmdHandler::Sender sender);
    ~HalvoPrivateCloudPlayer() override;

    // The parts of an RTSP URL as handed out: false when it is not an
    // rtsp:// URL or has user-info without a ':'. User-info is what stands
    // before the last '@' ahead of the first '/' after the scheme; it is
    // split at its first ':' and %XX escapes are decoded. `hasCredentials`
    // tells whether there was user-info; `plainUrl` is the URL without it.
    static bool SplitUrl(const std::string& url, std::string& user, std::string& password, std::string& plainUrl,
                         bool& hasCredentials);

    // Engine::StatusListener.
    void onMediaStatus(const kmedia::player::StatusReport& report, const kmedia::player::MediaID& key) override;
    void onProgramStatus(const kmedia::player::StatusReport& report, const kmedia::player::MediaID& key) override;
    void onSourceFinished(int32_t dataID, int32_t reason) override;

    // Driver operations.
    bool processOnce() override;
    bool isIdle() override;
    int64_t nextWakeTime() override;
    void setWakeEvent(std::shared_ptr<kutil::threads::Semaphore> event) override;

    int32_t Start(const std::vector<DeviceMediaID>& items, std::shared_ptr<BizStartArgs> startArgs) override;
    // Also drops what the server still hands out for the stopped plays.
    void Stop(const std::vector<DeviceMediaID>& items, int32_t reason) override;
    bool Seek(int64_t time) override;
    bool UpdateEventTypes(const std::string& deviceID, const std::vector<int32_t>& eventTypes, bool exclude) override;
    void CreateDataSource(const std::vector<DeviceMediaID>& items, int32_t dataID, int32_t playType) override;
    int32_t GetTryType(const DeviceMediaInfo& info, int32_t sessionType) override;
    void OnSourceState10(int32_t dataID) override;
    bool Pause(const DeviceMediaID& item) override;
    bool Resume(const DeviceMediaID& item) override;
    bool SetSpeed(const std::string& deviceID, int32_t numerator, int32_t denominator) override;
    bool ChangeStreamType(const DeviceMediaID& item, int32_t streamType) override;

    // HalvoPrivateCloudCmdHandler::Listener.
    void onGetRTSPUrl(const std::string& deviceID, int64_t renderHandle, const std::string& url) override;
    void onGetRTSPUrlFailed(const std::string& deviceID, int64_t renderHandle, int32_t errorCode) override;
    void onPlayControlDone(const std::string&, int64_t, int32_t) override {}
    void onPlayControlFailed(const std::string&, int64_t, int32_t, int32_t) override {}

    // NetDeviceClient::BusinessListener, for the talk session: only the
    // session type reacts.
    void onPlayType(const kmedia::transport::SessionKey&, int32_t sessionType) override {
        OnSessionPlayType(sessionType);
    }

    const std::shared_ptr<HalvoPrivateCloudCmdHandler>& handler() const { return handler_; }
    std::string RtspUrl();
    bool PlayConfirmed() const { return playConfirmed_.load(); }
    int64_t PendingSeek() const { return pendingSeek_.load(); }

private:
    // The instance's first render binding: handle and window; false without one.
    bool FirstBinding(int32_t dataID, int64_t& handle, int64_t& window);
    std::shared_ptr<kmedia::player::DataSource> MakeSource();
    void Reopen(int32_t dataID);
    // What a start sets up in the engine's instance, in this order: the play
    // mode of the play type, the audio left out for a user without the right
    // to it, and the base's after-start work. Sent before the play; a
    // reopened stream gets a new engine instance, which needs it again.
    void SetUpEngineInstance(int32_t dataID, int32_t playType, const std::vector<DeviceMediaID>& items);
    static int32_t PlayModeOf(int32_t playType);
    // The part of that setup a start sends once the stream was asked for.
    void FinishEngineSetUp(int32_t dataID, int32_t playType, const std::vector<DeviceMediaID>& items);
    // For a preview or a device playback: a stalled picture (render value 2)
    // on any render of the instance comes to OnRenderAbnormal. The engine
    // drops these callbacks when it lets go of the instance.
    void WatchRenders(int32_t dataID, int32_t playType);
    // Render value 2: the stream is stopped and opened again at its play time.
    void OnRenderAbnormal(int32_t dataID);
    void UnregisterRenderCallbacks(int32_t dataID);
    // Stops the data id and waits a bounded time for the engine; false
    // when it did not stop in time.
    bool StopAndWait(int32_t dataID);

    std::shared_ptr<HalvoPrivateCloudCmdHandler> handler_;

    std::mutex urlMutex_;
    std::string rtspUser_;
    std::string rtspPassword_;
    std::string rtspUrl_;

    // The data ids started and not stopped since: a URL (or its failure)
    // the server answers for any other is dropped, so that a reply handled
    // just after a stop cannot start the window again. The mutex is held
    // while a URL is acted upon, so that a stop comes either before the
    // check or after the play it posts.
    std::mutex wantedMutex_;
    std::set<int32_t> wanted_;  // guarded by wantedMutex_

    std::atomic<bool> playConfirmed_{false};
    std::atomic<bool> restartPending_{false};
    std::atomic<bool> streamSwitchPending_{false};
    std::atomic<int64_t> pendingSeek_{-1};
    std::atomic<int> reopensInARow_{0};
};

}  // namespace kbusiness::media
