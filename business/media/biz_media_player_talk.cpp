// Two-way talk: the microphone to a device as the talk instance, half or
// full duplex, with the window's played sound as the echo reference.

#include <algorithm>

#include "business/media/biz_media_error_codes.h"
#include "business/media/biz_media_player.h"
#include "business/media/talk_capability_info.h"
#include "media/player/data_out.h"
#include "media/player/data_out_net_device.h"
#include "media/player/data_source_audio.h"
#include "media/player/media_instance.h"
#include "media/render/render_manager.h"
#include "util/log/log.h"

namespace kbusiness::media {

namespace {
constexpr const char* kTag = "BizMediaPlayer";

// Modes as StartTalk receives them. Code here tests only these two: half duplex mutes the window
// while the user speaks, full duplex removes echo cancellation at the stop, and any other value
// gets neither.
constexpr int32_t kHalfDuplex = 0;
constexpr int32_t kFullDuplex = 2;
constexpr int32_t kCodecMuLaw = 211;
constexpr int32_t kCodecALaw = 210;
constexpr int32_t kMicrophoneSourceKind = kmedia::player::kModeDecodeOnly;  // engine message 0, kind 2
constexpr int32_t kDeviceOutputKind = 1;                                    // engine message 2
constexpr int32_t kTalkDirection = 1;                                       // a talk session of the output
}  // namespace

using kmedia::player::MediaID;

// Names the talk for the program-level engine calls, while instance-level calls such as
// setDataSource, setFakeSlice and stop take the bare kTalkDataId.
const MediaID kTalkProgram{BizMediaPlayer::kTalkDataId, 1, 0};

// The codec follows from the rate alone: mu-law for the default talk rate, A-law for any other. A
// change to the rate choice therefore changes the codec too.
int32_t BizMediaPlayer::TalkCodecForRate(int32_t sampleRate) {
    return sampleRate == kDefaultTalkSampleRate ? kCodecMuLaw : kCodecALaw;
}

// Compares the first three characters as text, not as a number: "2.1.4" is cut to "2.1", which
// sorts after "2.0" and gives RTP, while "1.0" gives TS.
int32_t BizMediaPlayer::TalkOutputKind(const std::string& talkVersion) {
    return talkVersion.substr(0, 3).compare("2.0") >= 0 ? kmedia::player::DataOut::kFormatRTP
                                                        : kmedia::player::DataOut::kFormatTS;
}

// Prefers the rate the preview already plays, provided the device supports it for talk. With
// preSampleRate 0, one preferred rate 8000 and supported rates 16000 and 8000, the result is 8000;
// a preSampleRate of 44100 is not in that list and gives the first supported rate, 16000.
int32_t BizMediaPlayer::ChooseTalkSampleRate(const std::string& deviceID, int32_t channel, int32_t preSampleRate) {
    if (!delegate) return kDefaultTalkSampleRate;
    DeviceMediaID id;
    id.deviceID = deviceID;
    id.channelID = channel;
    TalkCapabilityInfo capability;
    delegate->fillTalkCapability(id, channel, capability);
    const std::vector<int32_t>& streamRates = capability.preferredSampleRates;
    const std::vector<int32_t>& talkRates = capability.supportedSampleRates;
    int32_t rate = preSampleRate;
    // Several preferred rates give no clear choice, so the rate then stays below 1 and the
    // supported list decides.
    if (rate < 1 && streamRates.size() == 1) rate = streamRates.front();
    if (std::find(talkRates.begin(), talkRates.end(), rate) != talkRates.end()) return rate;
    return talkRates.empty() ? kDefaultTalkSampleRate : talkRates.front();
}

// Copies the binding out under the shared lock, so callers work on it without holding the lock.
// StartTalk leaves a single entry, which makes begin() the window that talks now. On false the two
// outputs are untouched.
bool BizMediaPlayer::TalkBinding(int64_t& renderHandle, RenderBinding& binding) {
    std::shared_ptr<DeviceMediaInstance> talk = GetTalkInstance();
    std::shared_lock<std::shared_mutex> lock(talk->bindingsLock);
    if (talk->bindings.empty()) return false;
    renderHandle = talk->bindings.begin()->first;
    binding = talk->bindings.begin()->second;
    return true;
}

void BizMediaPlayer::StartTalk(const DeviceMediaID& id, int32_t talkMode, bool enableVoiceChange) {
    // Stored first because TalkVoiceOff, called further down, reads the mode from here and not
    // from the argument.
    talkMode_.store(talkMode);
    talkPlaying_.store(false);
    std::shared_ptr<DeviceMediaInstance> talk = GetTalkInstance();
    SetStatisticsType(kTalkDataId, kTalkSession);
    {
        // The current talk's binding only: the echo feed and the status
        // reports follow the window that talks now, not an earlier one.
        std::unique_lock<std::shared_mutex> lock(talk->bindingsLock);
        talk->deviceID = id.deviceID;
        talk->isLocal = id.isLocal;
        talk->bindings.clear();
        talk->bindings[id.renderHandle] = RenderBinding{id.channelID, false, 0.0f, id.windowHandle};
    }
    std::shared_ptr<Player> self = weak_from_this().lock();
    if (!self) {
        // Without a shared owner there is no thread to run the talk on.
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] start talk: the player has no shared owner\n",
                          static_cast<void*>(this));
        // The talk count and kFlagTalking are still untouched at this point, so returning needs no
        // undo for them.
        ReportProgramStatus(kTalkProgram, 0, kBizErrorMissing);
        ReportInstanceStatus(kTalkDataId, 0, kBizErrorMissing);
        return;
    }
    std::shared_ptr<kmedia::transport::SessionParam> session = BuildSessionParam({id}, kTalkDataId, kTalkSession);
    if (session) {
        // Counted before the talk shows as running: the end of a talk
        // stopped just before may be reported at any moment from here on.
        std::lock_guard<std::mutex> lock(talkEndsMutex_);
        // Started again without a stop, the talk goes on in the running
        // instance, which ends once.
        if (openTalks_ == 0 || currentTalkStopped_) ++openTalks_;
        currentTalkStopped_ = false;
    }
    AddFlags(kFlagTalking);
    ReportInstanceStatus(kTalkDataId, 1, 0);
    // Microphone and output are attached before launch, as are the voice settings below.
    SetupTalk(id, session);
    // A half-duplex talk begins in the listening state: the window is audible and fake slices are
    // on until TalkVoiceOn.
    if (talkMode == kHalfDuplex) TalkVoiceOff(id);
    ReportProgramStatus(kTalkProgram, 1, 0);
    EnableTalkVoiceChange(enableVoiceChange);
    launch(self);
}

// Looks for the preview of the same channel to learn its sample rate, then attaches the microphone
// and the network output to the talk instance. Does nothing without a session.
void BizMediaPlayer::SetupTalk(const DeviceMediaID& id, std::shared_ptr<kmedia::transport::SessionParam> session) {
    if (!session) return;
    // The window's own instance: the one playing this render, else the
    // last one of the device that binds the channel.
    int32_t previewID = FindDataId(id);
    if (previewID == -1) {
        for (int32_t dataID : DataIds()) {
            std::shared_ptr<DeviceMediaInstance> instance = GetInstance(dataID);
            if (!instance || instance->deviceID != id.deviceID) continue;
            std::shared_lock<std::shared_mutex> lock(instance->bindingsLock);
            for (const auto& entry : instance->bindings) {
                if (entry.second.channelID == id.channelID) previewID = dataID;
            }
        }
    }
    // 0 stands for an unknown rate and lets ChooseTalkSampleRate fall back to the device's
    // capability.
    int32_t preSampleRate = previewID == -1 ? 0 : getAudioFormat(previewID, id.renderHandle).sampleRate;
    if (preSampleRate < 1) preSampleRate = 0;
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p], Start talk preview[%s][%d] data id:%d, preSampleRate:%d\n",
                      static_cast<void*>(this), id.deviceID.c_str(), id.channelID, previewID, preSampleRate);

    const int32_t rate = ChooseTalkSampleRate(id.deviceID, id.channelID, preSampleRate);
    kmedia::player::AudioCaptureParam format{TalkCodecForRate(rate), rate, 1, 16};
    auto microphone =
        std::make_shared<kmedia::player::DataSourceAudio>(format, kmedia::player::DataSourceAudio::kMicrophone);
    setDataSource(microphone, kMicrophoneSourceKind, kTalkDataId);

    const std::string version = session->devParam ? session->devParam->talkVersion : std::string();
    // The device's talk version picks the packaging, RTP or TS, independently of the codec chosen
    // above.
    auto output = std::make_shared<kmedia::player::DataOutNetDevice>(TalkOutputKind(version), *session,
                                                                     kTalkDirection, TalkSessionFactory());
    setDataOut(output, kDeviceOutputKind, kTalkDataId);
}

// The listener is found by a run-time cast, since BizMediaPlayer itself need not be one; a player
// that is not gets sessions without a listener. The owner goes along as a weak pointer, which does
// not keep the player alive.
kmedia::player::DataOutNetDevice::SessionFactory BizMediaPlayer::TalkSessionFactory() {
    auto* listener = dynamic_cast<kmedia::transport::NetDeviceClient::BusinessListener*>(this);
    if (!listener) return kmedia::player::DataOutNetDevice::clientSessions(nullptr);
    return kmedia::player::DataOutNetDevice::clientSessions(nullptr, listener, weak_from_this());
}

// In half duplex the window is muted first, so its sound does not reach the microphone once real
// audio flows. The result is that of setFakeSlice alone.
bool BizMediaPlayer::TalkVoiceOn(const DeviceMediaID& id) {
    if (talkMode_.load() == kHalfDuplex) SetRenderMuted(id, true, -1.0f);
    return setFakeSlice(false, kTalkDataId);
}

bool BizMediaPlayer::TalkVoiceOff(const DeviceMediaID& id) {
    if (talkMode_.load() == kHalfDuplex) SetRenderMuted(id, false, -1.0f);
    return setFakeSlice(true, kTalkDataId);
}

// Echo cancellation goes first, while the talk is still running. The reason and the stopped mark
// are both written before stop, so an end reported from then on finds them in place.
void BizMediaPlayer::StopTalk(int32_t reason) {
    if (talkMode_.load() == kFullDuplex) DisableTalkEchoCancel();
    std::shared_ptr<DeviceMediaInstance> talk = GetTalkInstance();
    {
        std::lock_guard<std::mutex> lock(statusMutex_);
        talk->finishReason = reason;
    }
    {
        std::lock_guard<std::mutex> lock(talkEndsMutex_);
        // Makes the next StartTalk count a new talk instead of continuing this one. Without an
        // open talk there is nothing to mark.
        if (openTalks_ > 0) currentTalkStopped_ = true;
    }
    stop(kTalkDataId, true);
    ClearFlags(kFlagTalking);
}

// Consumes one reported end and tells whether it belongs to an earlier talk than the current one.
// With two open talks the first call returns true and leaves 1, the second returns false and
// leaves 0; a further end returns false and the count stays at 0.
bool BizMediaPlayer::TakeTalkEnd() {
    std::lock_guard<std::mutex> lock(talkEndsMutex_);
    const bool earlierTalk = openTalks_ > 1;
    if (openTalks_ > 0) --openTalks_;
    return earlierTalk;
}

int64_t BizMediaPlayer::TalkEchoRender() {
    std::lock_guard<std::mutex> lock(echoMutex_);
    return echoRender_;
}

// The binding is read before echoMutex_ is taken, so bindingsLock and echoMutex_ are not held
// together. Calling it again after the talk moved to another window moves the feed there.
bool BizMediaPlayer::EnableTalkEchoCancel() {
    int64_t handle = 0;
    RenderBinding binding;
    if (!TalkBinding(handle, binding)) return false;
    std::lock_guard<std::mutex> lock(echoMutex_);
    // The feed's callback supplies the window's played sound, and the canceller gets this queue as
    // its reference.
    std::shared_ptr<kmedia::FrameQueue> reference = echoFeed_->start();
    enableEchoCancellation(true, reference, kTalkProgram);
    enableHowlingSuppression(true, kTalkProgram);
    enableNoiseSuppression(true, kTalkProgram);
    auto& renders = kmedia::render::RenderManagerWindows::instance();
    // Drops the earlier window's callback, or two windows would feed one reference.
    if (echoRender_ != 0 && echoRender_ != handle) renders.unregisterAudioDataCallback(echoRender_);
    renders.registerAudioDataCallback(handle, TalkEchoFeed::callbacksOf(echoFeed_));
    // Remembered separately from the talk binding, so StopEchoFeed unregisters the right render
    // even after StartTalk has replaced the binding.
    echoRender_ = handle;
    return true;
}

// Unregistering can wait for a running callback while echoMutex_ is held, so a feed callback must
// not take that mutex. Calling this with nothing registered only stops the feed.
void BizMediaPlayer::StopEchoFeed() {
    std::lock_guard<std::mutex> lock(echoMutex_);
    // The registry holds its lock while a callback runs: once this returns
    // none runs, and none starts.
    if (echoRender_ != 0) kmedia::render::RenderManagerWindows::instance().unregisterAudioDataCallback(echoRender_);
    echoRender_ = 0;
    // Comes after the unregistering, so no callback meets a stopped feed.
    echoFeed_->stop();
}

bool BizMediaPlayer::DisableTalkEchoCancel() {
    int64_t handle = 0;
    RenderBinding binding;
    if (!TalkBinding(handle, binding)) return false;
    // The processing is switched off before its reference feed ends.
    enableEchoCancellation(false, TalkEchoReference(), kTalkProgram);
    enableHowlingSuppression(false, kTalkProgram);
    enableNoiseSuppression(false, kTalkProgram);
    StopEchoFeed();
    return true;
}

// The binding serves only as a check that a talk window exists; its values are not used. Noise
// suppression is also switched by the echo cancel pair, and gain control by EnableTalkVoiceChange,
// so these settings are shared.
bool BizMediaPlayer::EnableTalkNoiseControl() {
    int64_t handle = 0;
    RenderBinding binding;
    if (!TalkBinding(handle, binding)) return false;
    enableNoiseSuppression(true, kTalkProgram);
    enableAutoGainControl(true, kTalkProgram);
    return true;
}

bool BizMediaPlayer::DisableTalkNoiseControl() {
    int64_t handle = 0;
    RenderBinding binding;
    if (!TalkBinding(handle, binding)) return false;
    enableNoiseSuppression(false, kTalkProgram);
    enableAutoGainControl(false, kTalkProgram);
    return true;
}

void BizMediaPlayer::EnableTalkVoiceChange(bool on) {
    enableVoiceChanger(on, kTalkProgram);
    enableAutoGainControl(on, kTalkProgram);
}

}  // namespace kbusiness::media
