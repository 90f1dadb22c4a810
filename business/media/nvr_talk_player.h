#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "business/media/biz_media_player.h"
#include "media/player/data_source_net_device.h"
#include "media/transport/net_device_client.h"

namespace kbusiness::media {

// Two-way talk with a camera behind a recorder, as one player of its own:
// the outgoing talk instance of every business player (microphone to the
// device) and an incoming instance, kIncomingTalkDataId, that plays the
// recorder's audio of the channel over a talk session with return audio.
// Either half ending ends the other. It makes no ordinary instances; the
// window's normal player keeps playing the picture.
//
// Threads: as the base: the slots on the GUI thread, the engine's
// callbacks on the engine's threads, the session's business events on the
// session service's thread (held through a weak reference of the player,
// which must be owned by a shared pointer to talk).
class NVRTalkPlayer : public BizMediaPlayer, public kmedia::transport::NetDeviceClient::BusinessListener {
public:
    static constexpr const char* kLogTag = "NVRTalkPlayer";
    // Session type of a talk whose session brings the device's audio back.
    static constexpr int32_t kSessionTalkWithReturn = 5;

    explicit NVRTalkPlayer(bool independentThread = true);
    ~NVRTalkPlayer() override;

    // Engine::StatusListener: the engine's own handling, then the halves
    // end together.
    void onMediaStatus(const kmedia::player::StatusReport& report, const kmedia::player::MediaID& key) override;

    bool Seek(int64_t) override { return false; }
    void StartTalk(const DeviceMediaID& id, int32_t talkMode, bool enableVoiceChange) override;
    void StopTalk(int32_t reason) override;
    bool TalkVoiceOn(const DeviceMediaID& id) override;
    bool TalkVoiceOff(const DeviceMediaID& id) override;
    void CreateDataSource(const std::vector<DeviceMediaID>&, int32_t, int32_t) override {}
    void SetupTalk(const DeviceMediaID& id, std::shared_ptr<kmedia::transport::SessionParam> session) override;
    int32_t GetTryType(const DeviceMediaInfo& info, int32_t sessionType) override;
    // The incoming audio at the id's render: volume 1 and 0.
    bool OpenSound(const DeviceMediaID& id) override;
    bool CloseSound(const DeviceMediaID& id) override;
    bool IsNVRTalkPlayer() const override { return true; }

    // NetDeviceClient::BusinessListener: only the session type reacts.
    void onPlayType(const kmedia::transport::SessionKey&, int32_t sessionType) override {
        OnSessionPlayType(sessionType);
    }

protected:
    // The source of the recorder's audio over the talk session.
    virtual std::shared_ptr<kmedia::player::DataSourceNetDevice> MakeIncomingSource(
        const kmedia::transport::SessionParam& session);

private:
    // Whether the data id still runs in the engine.
    bool Running(int32_t dataID);
};

}  // namespace kbusiness::media
