#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "business/media/biz_start_args.h"
#include "business/media/dev_media_file_info.h"
#include "business/media/device_biz_delegate.h"
#include "business/media/device_media_id.h"
#include "business/media/device_display_info.h"
#include "business/media/device_media_instance.h"
#include "business/media/playback_params.h"
#include "business/media/player_all_status.h"
#include "business/media/snapshot_args.h"
#include "business/media/talk_echo_feed.h"
#include "media/player/data_out_net_device.h"
#include "media/player/player.h"
#include "media/transport/session_param.h"
#include "util/id_generator.h"

namespace kbusiness::media {

// The business form of the engine's Player, held by every play window and
// the window controller. A list of DeviceMediaID items becomes one engine
// media instance (a data id) whose programs are bound to the items' render
// handles and windows; the variants build the session and the data source
// (CreateDataSource); engine events come back as status bits per render
// handle, handed to one status callback, with a status snapshot to read.
//
// Threads: Start, Stop and the queries on the GUI thread or the owner's
// workers; the engine's listener callbacks, PlayerStatusCallback and
// PostProgramEvent on the engine's callback thread. Lock order: the status
// mutex or a callback mutex before the instance-map mutex, which comes
// before an instance's bindings lock. The status callback runs under its
// mutex, so callbacks never overlap each other or a set or clear of the
// callback, and none runs after ClearStatusCallback returns; a callback
// must not set or clear its own callback.
class BizMediaPlayer : public kmedia::player::Player {
public:
    using StatusCallback = std::function<void(int32_t statusType, bool isTalk, const DeviceMediaID& item,
                                              BizMediaPlayer* player, void* user)>;
    using FinishCallback = std::function<void(const DevMediaFileInfo& info)>;

    // Play types, the low five bits of the option word.
    static constexpr uint32_t kPlayTypeMask = 0x1F;
    static constexpr int32_t kPreview = 1;
    static constexpr int32_t kDevicePlayback = 2;
    static constexpr int32_t kCloudPlayback = 4;
    static constexpr int32_t kOpenPlayback = 16;
    static constexpr int32_t kTalkSession = 4096;  // session type of a talk
    // Flags of the option word.
    static constexpr uint32_t kFlagRecorderTalk = 0x8;
    static constexpr uint32_t kFlagTalking = 0x1000;
    static constexpr uint32_t kFlagConnectKind4 = 0x2000;
    static constexpr uint32_t kFlagSynchronised = 0x4000;

    static constexpr int32_t kTalkDataId = 0xE0001;
    static constexpr int32_t kIncomingTalkDataId = 0xF0001;
    // Data ids up to here are ordinary instances.
    static constexpr int32_t kLastOrdinaryDataId = 0xE0000;

    // Status bits.
    static constexpr uint32_t kBitInstanceStatus = 0x1;
    static constexpr uint32_t kBitProgramStatus = 0x2;
    static constexpr uint32_t kBitSnapshot = 0x4;
    static constexpr uint32_t kBitRecord = 0x8;
    static constexpr uint32_t kBitResolution = 0x10;
    static constexpr uint32_t kBitPlayTime = 0x20;
    static constexpr uint32_t kBitProgramTime = 0x40;
    static constexpr uint32_t kBitVolume = 0x80;
    static constexpr uint32_t kBitTalkVolume = 0x100;
    static constexpr uint32_t kBitSourceState = 0x200;
    static constexpr uint32_t kBitTransfer = 0x400;
    static constexpr uint32_t kBitLensMask = 0x800;
    static constexpr uint32_t kBitConnectKind = 0x1000;
    static constexpr uint32_t kBitRenderInfo = 0x2000;
    static constexpr uint32_t kBitEngineNotice = 0x4000;
    static constexpr uint32_t kBitDetectionRegion = 0x20000;
    static constexpr uint32_t kBitMotorStatus = 0x40000;
    static constexpr uint32_t kBitInstanceMessage = 0x80000;
    static constexpr uint32_t kBitPlaybackRefused = 0x100000;
    static constexpr uint32_t kBitRenderStatus = 0x200000;

    explicit BizMediaPlayer(bool independentThread = true);
    ~BizMediaPlayer() override;

    // Engine::StatusListener: the media-instance status (OnFinish).
    void onMediaStatus(const kmedia::player::StatusReport& report, const kmedia::player::MediaID& key) override;
    void onSourceFinished(int32_t dataID, int32_t reason) override;

    // 0; -600801 for an empty list, a vanished instance or a player not
    // held by a shared pointer; -600813 when the instance still runs.
    virtual int32_t Start(const std::vector<DeviceMediaID>& items, std::shared_ptr<BizStartArgs> startArgs);
    virtual void Stop(const std::vector<DeviceMediaID>& items, int32_t reason);
    virtual bool Seek(int64_t time) = 0;
    virtual bool UpdateLifeTime() { return false; }
    virtual void SetPlaybackTime(int64_t start, int64_t end);
    virtual bool UpdateEventTypes(const std::string& deviceID, const std::vector<int32_t>& eventTypes,
                                  bool exclude);
    virtual bool CheckPlaybackParams(const std::string& deviceID);
    virtual std::shared_ptr<kmedia::transport::SessionParam> BuildSessionParam(
        const std::vector<DeviceMediaID>& items, int32_t dataID, int32_t sessionType);
    virtual void FillSessionParam(int32_t sessionType, int32_t dataID, kmedia::transport::SessionParam& session);
    virtual void CreateDataSource(const std::vector<DeviceMediaID>& items, int32_t dataID, int32_t playType) = 0;
    virtual int32_t GetTryType(const DeviceMediaInfo& info, int32_t sessionType);
    virtual void ApplyDisplayInfo(int32_t dataID, const std::vector<DeviceMediaID>& items);
    virtual bool IsPlayEnabled(const kmedia::player::PlayParams& params, const std::string& deviceID);
    virtual bool NeedRenderStatistics(int32_t dataID);
    virtual void OnSourceState10(int32_t /*dataID*/) {}
    virtual void SetStatisticsType(int32_t dataID, int32_t kind);

    int32_t FindDataId(const DeviceMediaID& item);
    std::shared_ptr<DeviceMediaInstance> GetInstance(int32_t dataID);
    DeviceMediaID MakeDeviceMediaID(int32_t dataID, int64_t renderHandle);
    // The talk instance, made on first use.
    std::shared_ptr<DeviceMediaInstance> GetTalkInstance();

    virtual void SetStatusCallback(StatusCallback callback, void* user);
    virtual void ClearStatusCallback();
    void SetFinishCallback(FinishCallback callback);
    void ClearFinishCallback();
    void PostProgramEvent(int32_t dataID, int64_t renderHandle, uint32_t bit);
    // A device session told its type: a talk session (type 3) reports the
    // talk instance playing, which plays it; other types change nothing.
    // For the variants' NetDeviceClient::BusinessListener::onPlayType.
    void OnSessionPlayType(int32_t sessionType);

    // Snapshots, recordings and their file results. False for an id
    // without a media instance (logged) or when the engine took nothing.
    virtual bool Snapshot(const DeviceMediaID& id, const SnapshotArgs& args);
    virtual bool StartRecord(const DeviceMediaID& id, int32_t recordType);
    virtual bool StopRecord(const DeviceMediaID& id);
    // Stops every running recording of the instance; false without it.
    bool StopProgramRecords(int32_t dataID);
    int32_t LastRecordType() const { return lastRecordType_.load(); }
    // Set when a stream change stopped a recording, for the variant that
    // starts it again on the new stream.
    bool RecordInterrupted() const { return recordInterrupted_.load(); }
    void SetRecordInterrupted(bool value) { recordInterrupted_.store(value); }

    // Playback control.
    void SetPlaybackParams(const std::string& deviceID, std::shared_ptr<PlaybackParams> params);
    std::shared_ptr<PlaybackParams> GetPlaybackParams(const std::string& deviceID);
    kmedia::player::PlayParams BuildPlayParams(const std::string& deviceID);
    virtual bool Pause(const DeviceMediaID& id);
    virtual bool Resume(const DeviceMediaID& id);
    virtual bool SetSpeed(const std::string& deviceID, int32_t numerator, int32_t denominator);
    // Start's result; -600801 without an instance or bindings.
    int32_t Restart(int32_t dataID);
    virtual bool ChangeStreamType(const DeviceMediaID& id, int32_t streamType);
    virtual bool UpdateChannels(const DeviceMediaID& id, const std::vector<int32_t>& add,
                        const std::vector<int32_t>& remove);

    // Audio.
    virtual bool SetVolume(const DeviceMediaID& id, float volume, bool renderOnly);
    // A volume of -1 when muting keeps the engine's volume of the program.
    virtual void SetRenderMuted(const DeviceMediaID& id, bool mute, float volume);
    void SetAudioPermission(bool allowed);

    // Render window operations: -1 for an id no instance plays (the render
    // is not touched) or a player without an engine. Paint and size give 1
    // when the render manager got the request; the others 0.
    virtual int32_t OnWindowPaint(const DeviceMediaID& id);
    virtual int32_t OnWindowSize(const DeviceMediaID& id);
    virtual int32_t CancelZoom(const DeviceMediaID& id);
    virtual int32_t MouseEvent(const DeviceMediaID& id, const kmedia::render::MouseEventInfo& event);
    virtual int32_t SetCruise(const DeviceMediaID& id, bool on);
    virtual int32_t SetRenderValue(const DeviceMediaID& id, int64_t value);
    virtual int32_t SetScaleMode(const DeviceMediaID& id, int32_t mode, double ratio);
    virtual int32_t GetDisplayParam(const DeviceMediaID& id, kmedia::render::DisplayParam& out);
    virtual int32_t SetDisplayParam(const DeviceMediaID& id, const kmedia::render::DisplayParam& param);

    // Two-way talk: the microphone to the device of `id` as the talk
    // instance, while the window's own picture and sound keep playing.
    // Mode 0 half duplex (the window is muted while the user speaks, silence
    // is sent otherwise), 2 full duplex with the played sound as the echo
    // canceller's reference. GUI thread.
    virtual void StartTalk(const DeviceMediaID& id, int32_t talkMode, bool enableVoiceChange);
    virtual void StopTalk(int32_t reason);
    // The engine's answer to the fake-slice request.
    virtual bool TalkVoiceOn(const DeviceMediaID& id);
    virtual bool TalkVoiceOff(const DeviceMediaID& id);
    // The talk's microphone source and device output; nothing without a session.
    virtual void SetupTalk(const DeviceMediaID& id, std::shared_ptr<kmedia::transport::SessionParam> session);
    // The microphone's rate for a channel whose window plays `preSampleRate`
    // (below 1: unknown).
    virtual int32_t ChooseTalkSampleRate(const std::string& deviceID, int32_t channel, int32_t preSampleRate);
    // False while the talk instance has no binding.
    virtual bool EnableTalkEchoCancel();
    virtual bool DisableTalkEchoCancel();
    virtual bool EnableTalkNoiseControl();
    virtual bool DisableTalkNoiseControl();
    virtual void EnableTalkVoiceChange(bool on);
    // G.711 mu-law (211) at 16 kHz, A-law (210) at every other rate.
    static int32_t TalkCodecForRate(int32_t sampleRate);
    // The output format for a device's talk-protocol version text: RTP (2)
    // from "2.0" on, compared on the first three characters, else TS (0).
    static int32_t TalkOutputKind(const std::string& talkVersion);
    // The echo canceller's reference while echo cancelling is on, else null.
    std::shared_ptr<kmedia::FrameQueue> TalkEchoReference() const { return echoFeed_->queue(); }
    const TalkEchoFeed& TalkEchoFeedState() const { return *echoFeed_; }
    static constexpr int32_t kDefaultTalkSampleRate = 16000;
    virtual bool OpenSound(const DeviceMediaID& id);
    virtual bool CloseSound(const DeviceMediaID& id);
    // True for the recorder-talk player, which runs a talk as a player of its own.
    virtual bool IsNVRTalkPlayer() const { return false; }
    // Whether the player still runs a program; the base keeps no such state.
    virtual bool QueryProgramState() { return false; }
    // Waits, at most kProgramGoneWaitMs, until no media instance plays the
    // id; true when none does.
    static constexpr int64_t kProgramGoneWaitMs = 3000;
    virtual bool WaitProgramGone(const DeviceMediaID& id);

    // Status snapshots.
    virtual PlayerAllStatus GetPlayerAllStatus(const DeviceMediaID& item, bool clearBits);
    virtual TalkStatus GetTalkStatus(bool clearBits);
    virtual int64_t GetCurrentPlayTime(const DeviceMediaID& item);
    virtual intptr_t GetTransferValue(const DeviceMediaID& item);

    // Statistics collectors (empty when switched off, for a local device or
    // an unknown instance).
    std::shared_ptr<KernelDataCollector> GetKernelDataCollector(int32_t dataID);
    std::shared_ptr<LogDataCollect> GetLogDataCollect(int32_t dataID);
    std::shared_ptr<LogDataCollect> GetLogDataCollectByRender(int64_t renderHandle);

    // Program id of a channel under a play type: -1 for a negative channel;
    // 1 for cloud-storage playback, channel + 1 for device playback, else -1.
    static int32_t ProgramIDForChannel(int32_t channelID, int32_t playType);

    // Status codes of the windows.
    static int32_t finishReasonFromError(int32_t errorCode, bool deviceOffline);
    static int32_t recordStatusFromError(int32_t errorCode);
    static int32_t snapshotStatusFromError(int32_t errorCode);
    static void fillSessionFromPlayInfo(const DeviceMediaInfo& info, kmedia::transport::SessionParam& session);
    static void fillSessionPermission(const AudioPermissionInfo& permission,
                                      kmedia::transport::SessionParam& session);

    // Set by the owner.
    // The option word: the play type in the low five bits and the flags
    // above. The owner writes it before the first Start, the talk operations
    // and the variants later; readers take it without a lock.
    std::atomic<uint32_t> flags{0};
    // The GUI's business delegate, set before the first Start; it outlives
    // the player.
    DeviceBizDelegate* delegate = nullptr;
    void SetFlags(uint32_t value) { flags.store(value); }
    void AddFlags(uint32_t bits) { flags.fetch_or(bits); }
    // The pages' name for ORing bits into the option word.
    void addOptions(uint32_t bits) { AddFlags(bits); }
    void ClearFlags(uint32_t bits) { flags.fetch_and(~bits); }
    uint32_t Flags() const { return flags.load(); }
    int32_t PlayType() const { return static_cast<int32_t>(flags.load() & kPlayTypeMask); }
    void SetDelegate(DeviceBizDelegate* value) { delegate = value; }
    void SetKernelStatistics(bool on) { kernelStatistics_.store(on); }
    void SetLogStatistics(bool on) { logStatistics_.store(on); }
    void SetPlaybackContext(int64_t value) { playbackContext_.store(value); }
    bool AudioPermission() const { return audioPermission_.load(); }
    int32_t TalkMode() const { return talkMode_.load(); }
    void SetTalkMode(int32_t mode) { talkMode_.store(mode); }
    // How the user logged in: 1 public cloud, 2 management server, 0 not set.
    static constexpr int32_t kLoginCloud = 1;
    static constexpr int32_t kLoginServer = 2;
    // Written by the owner before the first Start, like the option word.
    std::atomic<int32_t> loginKind{0};
    void SetLoginKind(int32_t kind) { loginKind.store(kind); }
    int32_t LoginKind() const { return loginKind.load(); }
    // The render whose played sound feeds the echo reference; 0 none.
    int64_t TalkEchoRender();

protected:
    // The engine's status callback: an engine event to a status bit.
    void PlayerStatusCallback(int32_t event, const kmedia::player::MediaID& key);
    bool PrepareInstance(const std::vector<DeviceMediaID>& items, int32_t playType, int32_t& dataID);
    void ApplyStartArgs(int32_t dataID, int32_t playType, const std::shared_ptr<BizStartArgs>& startArgs);
    // The items' render and window bindings, and the synchronisation master.
    void BindPrograms(const std::vector<DeviceMediaID>& items, int32_t dataID, int32_t playType,
                      const std::shared_ptr<Player>& self);
    // Work after the programs are set up and before they play: last-frame
    // snapshots and preview audio processing, filled in by those features.
    virtual void AfterStart(int32_t playType, const std::vector<DeviceMediaID>& items);
    void SetupRenderStatistics(int32_t dataID);
    // Keeps the first number of the render's display parameters.
    void KeepDisplayValue(int32_t dataID, int64_t renderHandle);
    void ReportInstanceStatus(int32_t dataID, int32_t status, int32_t reason);
    void ReportProgramStatus(const kmedia::player::MediaID& key, int32_t status, int32_t reason);
    // The next ordinary data id: never 0 nor a talk instance's id.
    int32_t NextDataId();
    // The data ids of the instances, copied under the instance-map mutex.
    std::vector<int32_t> DataIds();
    // The stream type of an instance; -1 when unset or without the instance.
    int32_t InstanceStreamType(int32_t dataID);
    // For the variants: the mutex of the instances' snapshot values
    // (stream type, lens mask, region, motor status, connect kind), and the
    // one of the stored playback parameters' members.
    std::mutex& StatusMutex() { return statusMutex_; }
    std::mutex& PlaybackParamsMutex() { return playbackParamsMutex_; }
    int64_t startTime() const { return startTime_.load(); }
    int64_t endTime() const { return endTime_.load(); }
    int64_t playbackContext() const { return playbackContext_.load(); }
    // Engine events 3 and 4: file results, renames and bits.
    void OnRecordEvent(const kmedia::player::MediaID& key);
    void OnSnapshotEvent(const kmedia::player::MediaID& key);
    // type 1 record, 2 snapshot, 3 last frame; the path as the engine reports it.
    void DeliverFileResult(int32_t type, int32_t dataID, int64_t renderHandle, int32_t engineCode,
                           const std::string& path);

    // The talk instance's render handle, channel and window; false without a binding.
    bool TalkBinding(int64_t& renderHandle, RenderBinding& binding);
    // Unregisters the echo feed's render callbacks, if registered.
    void StopEchoFeed();
    // The sessions of the talk's device output: clients that tell this
    // player's business listener (a variant that is one), held weakly.
    virtual kmedia::player::DataOutNetDevice::SessionFactory TalkSessionFactory();

private:
    std::shared_ptr<DeviceMediaInstance> GetInstanceLocked(int32_t dataID);  // instanceMutex_ held
    template <typename Collector>
    std::shared_ptr<Collector> CollectorOf(int32_t dataID, bool enabled,
                                           std::shared_ptr<Collector> DeviceMediaInstance::*member);
    int32_t StateFromProgram(int32_t programStatus, int32_t reason, int32_t playType, PlayerAllStatus& out) const;
    bool DeviceOffline(const DeviceMediaID& item);
    // Counts an end of the talk instance; true when it ends a talk stopped
    // before the current one started.
    bool TakeTalkEnd();

    kutil::IdGenerator dataIds_{0};

    // The status words of every instance and the snapshots.
    std::mutex statusMutex_;
    // Held while the status callback runs.
    std::mutex statusCallbackMutex_;
    StatusCallback statusCallback_;
    void* statusUser_ = nullptr;
    // Held while the finish callback runs.
    std::mutex finishCallbackMutex_;
    FinishCallback finishCallback_;

    std::atomic<bool> audioPermission_{true};
    std::atomic<int64_t> startTime_{-1};
    std::atomic<int64_t> endTime_{-1};
    std::atomic<int64_t> playbackContext_{0};
    std::atomic<int32_t> talkMode_{-1};
    // Set once the running talk was played; cleared when a talk starts or ends.
    std::atomic<bool> talkPlaying_{false};
    // The talks handed to the engine whose end it has not reported yet, and
    // whether the current one, the last of them, was stopped. The engine
    // starts a talk only once the one stopped before it is gone, so while
    // more than one is open the end it reports is that of a stopped talk,
    // not the current one's.
    std::mutex talkEndsMutex_;
    int32_t openTalks_ = 0;
    bool currentTalkStopped_ = false;
    std::atomic<bool> kernelStatistics_{true};
    std::atomic<bool> logStatistics_{true};
    std::atomic<int32_t> lastRecordType_{-1};
    std::atomic<bool> recordInterrupted_{false};

    // The playback parameters per device: filled on the GUI thread, read
    // on engine threads too when a variant builds its play block.
    std::mutex playbackParamsMutex_;
    std::unordered_map<std::string, std::shared_ptr<PlaybackParams>> playbackParams_;

    // The echo canceller's reference as the render's audio callbacks fill
    // it; shared with those callbacks, so that none touches a gone player.
    const std::shared_ptr<TalkEchoFeed> echoFeed_ = std::make_shared<TalkEchoFeed>();
    // Guards echoRender_: the render handle whose audio callbacks feed the
    // reference (0 none), so that disabling unregisters exactly that one.
    std::mutex echoMutex_;
    int64_t echoRender_ = 0;

    // Guards instances_, talkInstance_ and syncMarker_.
    std::mutex instanceMutex_;
    std::unordered_map<int32_t, std::shared_ptr<DeviceMediaInstance>> instances_;
    std::shared_ptr<DeviceMediaInstance> talkInstance_;
    // Set on the first synchronised start; weak, so that the player does
    // not keep itself alive.
    std::weak_ptr<kmedia::player::Player> syncMarker_;
};

}  // namespace kbusiness::media
