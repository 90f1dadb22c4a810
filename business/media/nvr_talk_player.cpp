/*
 * Runs a two-way talk as two engine instances under one player: the base class handles the
 * outgoing half on kTalkDataId, and this code adds the incoming half on kIncomingTalkDataId.
 * SetupTalk turns the session into one with return audio, builds a source from it and binds it to
 * the window's render; StartTalk plays that half after calling the base. StopTalk ends both, and
 * onMediaStatus ends one half when the engine reports the end of the other. The voice and sound
 * calls change the incoming volume and the outgoing fake-slice setting.
 */
#include "business/media/nvr_talk_player.h"

#include "util/log/log.h"

namespace kbusiness::media {

namespace {
constexpr int32_t kHalfDuplex = 0;
constexpr int32_t kLivePlayMode = 1;
constexpr int32_t kNetworkSourceKind = 1;
// A local device is reached directly; otherwise the pipe manager may try
// the kinds the preview's connection capability (the info's second number)
// allows, of which a talk uses only bit 2.
constexpr int32_t kTryLocal = 4;
constexpr int kPreviewCapabilityNumber = 1;
constexpr int32_t kCapabilityTalkBit = 0x4;
}  // namespace

using kmedia::player::MediaID;
using kmedia::player::StatusReport;

NVRTalkPlayer::NVRTalkPlayer(bool independentThread) : BizMediaPlayer(independentThread) {}

NVRTalkPlayer::~NVRTalkPlayer() = default;

bool NVRTalkPlayer::Running(int32_t dataID) { return getStatus(dataID).status != 0 && !isStopped(dataID); }

void NVRTalkPlayer::onMediaStatus(const StatusReport& report, const MediaID& key) {
    // The engine's own handling, not the base's: the base would stop the
    // talk for any instance's end, here the halves decide.
    Player::onMediaStatus(report, key);
    if (report.status != 0) return;
    // Running keeps this from stopping a half that has already ended, so the end of the second
    // half does not go back and stop the first.
    if (key.dataID == kTalkDataId && Running(kIncomingTalkDataId)) {
        stopDataId(kIncomingTalkDataId);
    } else if (key.dataID == kIncomingTalkDataId && Running(kTalkDataId)) {
        stopDataId(kTalkDataId);
    }
}

void NVRTalkPlayer::StartTalk(const DeviceMediaID& id, int32_t talkMode, bool enableVoiceChange) {
    // The incoming session holds the player weakly: one not owned by a
    // shared pointer cannot talk, and the base reports that.
    if (weak_from_this().expired()) {
        kutil::Log::print(kutil::Log::Error, kLogTag, "[%p] recorder talk needs a shared owner\n",
                          static_cast<void*>(this));
        BizMediaPlayer::StartTalk(id, talkMode, enableVoiceChange);
        return;
    }
    // Set before the base starts, so the whole start runs with the flag; StopTalk likewise clears
    // it before the base stops.
    AddFlags(kFlagRecorderTalk);
    BizMediaPlayer::StartTalk(id, talkMode, enableVoiceChange);
    setPlayMode(kLivePlayMode, kIncomingTalkDataId);
    kmedia::player::PlayParams params;
    params.startTime = -1;
    params.endTime = -1;
    play(params, kIncomingTalkDataId);
}

void NVRTalkPlayer::StopTalk(int32_t reason) {
    ClearFlags(kFlagRecorderTalk);
    BizMediaPlayer::StopTalk(reason);
    stopDataId(kIncomingTalkDataId);
}

bool NVRTalkPlayer::TalkVoiceOn(const DeviceMediaID& id) {
    // In half duplex the incoming sound is muted while the voice is on, and TalkVoiceOff puts it
    // back to 1. The result reports the fake-slice change alone, not the volume's.
    if (TalkMode() == kHalfDuplex) setVolume(0.0f, id.renderHandle, kIncomingTalkDataId);
    return setFakeSlice(false, kTalkDataId);
}

bool NVRTalkPlayer::TalkVoiceOff(const DeviceMediaID& id) {
    if (TalkMode() == kHalfDuplex) setVolume(1.0f, id.renderHandle, kIncomingTalkDataId);
    return setFakeSlice(true, kTalkDataId);
}

bool NVRTalkPlayer::OpenSound(const DeviceMediaID& id) {
    return setVolume(1.0f, id.renderHandle, kIncomingTalkDataId);
}

bool NVRTalkPlayer::CloseSound(const DeviceMediaID& id) {
    return setVolume(0.0f, id.renderHandle, kIncomingTalkDataId);
}

void NVRTalkPlayer::SetupTalk(const DeviceMediaID& id, std::shared_ptr<kmedia::transport::SessionParam> session) {
    if (!session) return;
    BizMediaPlayer::SetupTalk(id, session);
    if (session->devParam) session->devParam->recorderTalk = 1;
    session->sessionType = kSessionTalkWithReturn;
    // Built after the session fields above are set, because the source is made from the session as
    // it stands here.
    std::shared_ptr<kmedia::player::DataSourceNetDevice> source = MakeIncomingSource(*session);
    if (source->client()) source->client()->setBusinessListener(this, weak_from_this());
    const int32_t programID = ProgramIDForChannel(id.channelID, PlayType());
    setRenderBindings(kIncomingTalkDataId, {{programID, id.renderHandle}});
    setAuxRenderBindings(kIncomingTalkDataId, {{programID, id.windowHandle}});
    setDataSource(source, kNetworkSourceKind, kIncomingTalkDataId);
}

std::shared_ptr<kmedia::player::DataSourceNetDevice> NVRTalkPlayer::MakeIncomingSource(
    const kmedia::transport::SessionParam& session) {
    return std::make_shared<kmedia::player::DataSourceNetDevice>(session, kNetworkSourceKind);
}

int32_t NVRTalkPlayer::GetTryType(const DeviceMediaInfo& info, int32_t) {
    if (info.flags[DeviceMediaInfo::kFlagIsLocal]) return kTryLocal;
    // A number of 6 contains bit 0x4 and gives 1; a number of 3 does not and gives 0.
    return (info.numbers[kPreviewCapabilityNumber] & kCapabilityTalkBit) ? 1 : 0;
}

}  // namespace kbusiness::media
