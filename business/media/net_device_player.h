#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "business/media/biz_media_player.h"
#include "business/media/playback_params.h"
#include "media/player/data_source_net_device.h"
#include "media/transport/net_device_client.h"

namespace kbusiness::media {

// The business player of a camera or recorder reached through a device
// media session: live view, recordings kept on the device and downloads.
// Its instances read from a DataSourceNetDevice, and it is the business
// listener of every session it starts: resolution, pipe kind, P2P and relay
// figures, a refused playback and the device's stream notices (lens mask,
// motor status, detection region) become instance values and status bits.
//
// Threads: the slots on the GUI thread (and the UI task pool); the
// listener calls on the session threads (the media master thread or the
// session service's). A listener call matches its session under the
// instance-map mutex only while walking, changes the instance's values
// under the status mutex, and posts its bits with neither held. The
// playback parameters' members are read and written under the base's
// playback-parameters mutex.
class NetDevicePlayer : public BizMediaPlayer, public kmedia::transport::NetDeviceClient::BusinessListener {
public:
    static constexpr const char* kLogTag = "NetDevicePlayer";
    // The source kind of a device media session.
    static constexpr int32_t kNetworkSourceKind = 1;
    // How long UpdateEventTypes waits for a version-1 instance to stop.
    static constexpr uint64_t kStopWaitMs = 3000;
    // Places of DeviceMediaInfo::numbers: the connection capability values.
    static constexpr int kPreviewCapabilityNumber = DeviceMediaInfo::kNumberPreviewNetwork;
    static constexpr int kPlaybackCapabilityNumber = DeviceMediaInfo::kNumberPlaybackNetwork;
    // Playback protocol version 2 is the device's "1.1".
    static constexpr int32_t kPlaybackVersion2 = 2;

    // Makes an instance's source from its session parameters; a
    // DataSourceNetDevice by default. Tests put in sources of their own; a
    // DataSourceNetDevice made here gets the player as its listener too.
    using SourceFactory = std::function<std::shared_ptr<kmedia::player::DataSource>(
        const kmedia::transport::SessionParam& session)>;

    // The play windows run it on the media master thread (false).
    explicit NetDevicePlayer(bool independentThread = false);
    ~NetDevicePlayer() override;

    // BizMediaPlayer slots.
    bool Seek(int64_t time) override;
    bool UpdateLifeTime() override;
    void SetPlaybackTime(int64_t start, int64_t end) override;
    bool UpdateEventTypes(const std::string& deviceID, const std::vector<int32_t>& eventTypes,
                          bool exclude) override;
    bool CheckPlaybackParams(const std::string& deviceID) override;
    void FillSessionParam(int32_t sessionType, int32_t dataID, kmedia::transport::SessionParam& session) override;
    void CreateDataSource(const std::vector<DeviceMediaID>& items, int32_t dataID, int32_t playType) override;
    int32_t GetTryType(const DeviceMediaInfo& info, int32_t sessionType) override;
    bool NeedRenderStatistics(int32_t) override { return true; }
    void SetStatisticsType(int32_t dataID, int32_t kind) override;

    // NetDeviceClient::BusinessListener, in slot order.
    void onResolution(const kmedia::transport::SessionKey& key, int32_t resolution) override;
    void onP2PInfo(const kmedia::transport::SessionKey& key, const kmedia::transport::SessionP2PInfo& info) override;
    void onRelayToStun(const kmedia::transport::SessionKey& key,
                       const kmedia::transport::Relay2StunInfo& info) override;
    void onConnectStatistics(const kmedia::transport::SessionKey& key,
                             const kmedia::transport::ConnectStatisticsInfo& info) override;
    void onConnectType(const kmedia::transport::SessionKey& key, int32_t kind) override;
    void onGreeterFileId(const kmedia::transport::SessionKey&, int32_t) override {}
    void onPictureId(const kmedia::transport::SessionKey&, int32_t) override {}
    void onPlayType(const kmedia::transport::SessionKey& key, int32_t sessionType) override;
    void onPlaybackRefused(const kmedia::transport::SessionKey& key) override;
    void onStreamInfo(const kmedia::transport::SessionKey& key, kmedia::transport::StreamInfoType kind,
                      const std::vector<std::shared_ptr<kmedia::transport::StreamInfo>>& list) override;

    // The hours east of UTC in which the recorders count their days (a
    // setting; UTC+8 by default). Seek compares days in this zone.
    void SetServerDayOffset(int32_t hours) { serverDayOffsetHours_.store(hours); }
    int32_t ServerDayOffset() const { return serverDayOffsetHours_.load(); }
    // Day arithmetic of Seek, in the server's zone: the day number of a
    // time, and the last whole second (23:59:59) of the day of a time, in ms.
    static int64_t ServerDay(int64_t timeMs, int32_t offsetHours);
    static int64_t EndOfServerDay(int64_t timeMs, int32_t offsetHours);

    // The sources' maker; set before the first Start.
    void SetSourceFactory(SourceFactory factory) { sourceFactory_ = std::move(factory); }

private:
    // The (data id, render handle) pairs a session key names: an instance of
    // the key's device with a binding of the key's first channel.
    std::vector<std::pair<int32_t, int64_t>> Match(const kmedia::transport::SessionKey& key);
    // The device's NormalPlaybackParams, or null.
    std::shared_ptr<NormalPlaybackParams> NormalParams(const std::string& deviceID);
    // The play options that re-time a running playback.
    kmedia::player::PlayOptions RetimeOptions(int64_t start, int64_t end, bool withContext);
    void RestartRecording(const kmedia::transport::SessionKey& key, int32_t dataID, int64_t renderHandle);
    void OnLensMask(const std::vector<std::pair<int32_t, int64_t>>& matches,
                    const std::vector<std::shared_ptr<kmedia::transport::StreamInfo>>& list);
    void OnMotorStatus(const std::vector<std::pair<int32_t, int64_t>>& matches,
                       const std::vector<std::shared_ptr<kmedia::transport::StreamInfo>>& list);
    void OnDetectRegion(const std::vector<std::pair<int32_t, int64_t>>& matches,
                        const std::vector<std::shared_ptr<kmedia::transport::StreamInfo>>& list);

    std::atomic<int32_t> serverDayOffsetHours_;
    SourceFactory sourceFactory_;  // set before the first Start, read on its thread
};

}  // namespace kbusiness::media
