#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "media/player/engine.h"
#include "media/player/player_status.h"
#include "media/render/display/display_records.h"

namespace kmedia::player {

// The one object through which the client drives a media pipeline. A player
// owns one Engine; every command becomes one message on the engine's queue
// and runs later on the thread that drives the player: its own thread
// ("Player") or the media master thread. The engine's reports fill the
// player's status cache and reach one status callback.
//
// Threads: commands and queries from any thread; the driver operations
// (processOnce, isIdle, nextWakeTime) and the StatusListener callbacks on the
// driving thread (onRenderResult also on the caller of a direct render
// operation, the seeding operations on their caller). engineMutex_ guards
// the engine pointer, every post and the bindings copy; statusMutex_ the
// cache. Lock order: engineMutex_ before statusMutex_; the status callback
// and onSourceFinished run with neither held, except event 9, which a
// direct render operation reports under engineMutex_.
class Player : public Engine::StatusListener, public std::enable_shared_from_this<Player> {
public:
    using StatusType = PlayerStatusType;
    using StatusCallback = std::function<void(StatusType type, const MediaID& key, void* userData)>;
    using Bindings = MediaInstance::Bindings;

    explicit Player(bool independentThread);
    ~Player() override;
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Engine::StatusListener.
    void onMediaStatus(const StatusReport& report, const MediaID& key) override;
    void onProgramStatus(const StatusReport& report, const MediaID& key) override;
    void onRecordStatus(const RecordReport& report, const MediaID& key) override;
    void onSnapshotStatus(const SnapshotStatus& status, const MediaID& key) override;
    void onPlayTime(int64_t timeMs, int64_t value, const MediaID& key) override;
    void onRecordProgress(int64_t progress, const MediaID& key) override;
    void onVolume(float volume, const MediaID& key) override;
    void onEncodeVolume(float volume, const MediaID& key) override;
    void onSourceState(int32_t state, const MediaID& key) override;
    void onSourceTraffic(int64_t totalBytes, int64_t deltaBytes, double bytesPerSecond, const MediaID& key) override;
    void onRenderResult(int32_t value, const MediaID& key) override;
    void onCaptureResult(const CaptureStatus& status, const MediaID& key) override;
    void onAudioFormat(const AudioFormat& format, const MediaID& key) override;
    void onRecordFile(const std::string& path, const MediaID& key) override;
    void onProgramNotice(const MediaID& key) override;
    void onSnapshotSequence(const SequenceReport& report, const MediaID& key) override;

    // Driver operations.
    virtual bool processOnce();
    virtual bool isIdle();
    virtual int64_t nextWakeTime();
    virtual void setWakeEvent(std::shared_ptr<kutil::threads::Semaphore> event);
    std::shared_ptr<kutil::threads::Semaphore> wakeEvent() const { return std::atomic_load(&wakeEvent_); }
    virtual bool stopDataId(int32_t dataId);
    // Called, with no lock held, when an instance reports status 0; for the
    // business players.
    virtual void onSourceFinished(int32_t /*dataId*/, int32_t /*reason*/) {}

    // Engine life.
    void createEngine();
    void releaseEngine();

    // Thread control.
    static void launch(const std::shared_ptr<Player>& player);
    void startThread();
    void stopThread();
    static void stopThreadOf(const std::shared_ptr<Player>& player);
    static void joinThread(const std::shared_ptr<Player>& player);
    void joinThread();
    // Up to count + 1 looks at isStopped, 1 ms apart.
    bool waitStopped(int32_t dataId, uint64_t count);
    bool independentThread() const { return independentThread_; }

    // Commands: true when the message was queued.
    bool setDataSource(std::shared_ptr<DataSource> source, int32_t mode, int32_t dataId);
    bool setDataSourceUri(const std::string& uri, int32_t fileOption, int32_t mode, int32_t dataId);
    bool setDataOut(std::shared_ptr<DataOut> out, int32_t option, int32_t dataId);
    bool setDataOutUri(const std::string& uri, int32_t option, int64_t renderHandle, int32_t dataId);
    bool setRepeat(bool repeat, int32_t dataId);
    bool setPlayMode(int32_t mode, int32_t dataId);
    // Message 32: the range a later play without times of its own plays.
    bool setPlayRange(const PlayRange& range, int32_t dataId);
    bool setDecodeMode(int32_t mode, int32_t ignored);
    bool setRenderBindings(int32_t dataId, const Bindings& bindings);
    bool setAvSyncMode(int32_t mode, int32_t dataId);
    bool setStartRule(int32_t rule, int32_t dataId);
    bool setPlayRateRule(bool on, std::shared_ptr<PlayRateRule> rule, int32_t dataId);
    bool setAudioFocus(const MediaID& focus);
    bool setSpliceConfig(const SpliceConfig& config, int32_t dataId);
    // Message 13: panorama processing for the program of `key` (its window
    // when the key names one), configured with the values in this order.
    bool setPanorama(int32_t mode, double a, double b, int64_t value, const std::string& text, const MediaID& key);
    // Joins the pictures of every data id into one (`spliceValue` of them,
    // fitted into the record's width and height when both are set) for the
    // output of every data id; the record's video and audio codecs become
    // the encode target.
    bool setVideoSplice(int32_t spliceValue, const SpliceConfig& record);
    // The same splice given as one nine-value record: value 0 the number of
    // pictures joined, values 1 to 8 the encode-target record's first eight.
    // The data id is carried but not used: the splice is engine-wide.
    bool setSplice(const SpliceConfig& config, int32_t dataId);
    bool setAllowPlay(bool allow, int32_t dataId);
    bool setProcessParams(int64_t value0, int64_t value1, const MediaID& key);
    // Audio processors of a program, switched on or off. The echo
    // canceller's reference is the queue the render fills with the audio
    // it plays.
    bool enableEchoCancellation(bool enable, std::shared_ptr<FrameQueue> reference, const MediaID& key);
    bool enableNoiseSuppression(bool enable, const MediaID& key);
    bool enableVoiceActivityDetection(bool enable, const MediaID& key);
    bool enableEqualizer(bool enable, const MediaID& key);
    bool enableVoiceChanger(bool enable, const MediaID& key);
    bool enableAutoGainControl(bool enable, const MediaID& key);
    bool enableHowlingSuppression(bool enable, const MediaID& key);
    bool play(const PlayParams& params, int32_t dataId);
    bool pauseProgram(int64_t renderHandle, int32_t dataId);
    bool resumeProgram(int64_t renderHandle, int32_t dataId);
    bool setVolume(float volume, int64_t renderHandle, int32_t dataId);
    bool setVolumeQuiet(float volume, int64_t renderHandle, int32_t dataId);
    // Sets the window's volume again to what the player holds for it when
    // the message runs (getVolume then): a volume set just before is never
    // undone by a value read earlier on another thread.
    bool reapplyVolume(int64_t renderHandle, int32_t dataId);
    bool setProgramFlag(bool value, int32_t dataId);
    bool stopRecord(int64_t renderHandle, int32_t dataId);
    bool snapshot(std::shared_ptr<SnapshotRequest> request, int64_t renderHandle, int32_t dataId);
    bool snapshot(const SnapshotRequest& request, int64_t renderHandle, int32_t dataId);
    bool captureFrame(std::shared_ptr<kmedia::Frame> target, int32_t mode, int64_t renderHandle, int32_t dataId);
    bool changePlayParams(const PlayOptions& options, int32_t dataId);
    // Message 27: the source switches to another stream (resolution).
    bool changeStreamType(int32_t streamType, int32_t dataId);
    // Message 28: channels to add to and to remove from a running play.
    bool changeChannels(const std::vector<int32_t>& add, const std::vector<int32_t>& remove, int32_t dataId);
    bool setFakeSlice(bool value, int32_t dataId);
    bool switchToRelay(int64_t renderHandle);
    // Message 38: the source keeps its relay session alive.
    bool updateLifeTime(int32_t dataId);
    bool stop(int32_t dataId, bool immediately);
    bool setVideoQueueSize(int32_t dataId, int32_t value);
    bool startSnapshotSequence(int32_t dataId, std::shared_ptr<SnapshotSequenceParams> params);
    bool startSnapshotSequence(int32_t dataId, const SnapshotSequenceParams& params);
    bool stopSnapshotSequence(int32_t dataId);
    bool setSequenceTaskLimit(int32_t dataId, int32_t value);
    bool setAuxRenderBindings(int32_t dataId, const Bindings& bindings);
    bool setAudioFrequencyCallback(Encode::AudioFrequencyCallback callback, int32_t dataId, int32_t programId);
    // Two messages under one hold of the engine mutex; true when both were queued.
    bool recordToUri(const std::string& uri, int32_t option, int32_t dataId);
    bool recordRangeToUri(const std::string& uri, int32_t option, int32_t dataId, int64_t startTime, int64_t endTime);
    bool recordAllToUri(const std::string& uri, int32_t option);
    bool recordTalkToUri(const std::string& uri, int32_t option);
    bool sendTalk(std::shared_ptr<DataOut> out);
    bool attachOutputAndPlay(std::shared_ptr<DataOut> out, int32_t dataId);
    // A direct MP4 recording of [startTime, endTime] into `path` (a file
    // path or a "file://" URI): false with nothing posted when the file
    // cannot be set up (with `append`, when there is no recording of that
    // path to continue); else the output (message 2) and, once it is
    // queued, the play of the range (message 17). True when both were queued.
    bool recordToFile(const std::string& path, int64_t startTime, int64_t endTime, bool append, int32_t dataId);
    void setErrorHandler(std::function<void(int32_t)> onError);

    // Direct render operations, on the caller's thread.
    bool zoom(const render::ZoomRect* rect, int64_t handle, int32_t dataId);
    bool cancelZoom(int64_t handle, int32_t dataId);
    bool mouseEvent(const render::MouseEventInfo* event, int64_t handle, int32_t dataId);
    bool queryRender(int64_t value, int64_t handle, int32_t dataId);
    bool setCruise(bool on, int64_t handle);
    bool paint(int64_t handle);
    bool resize(int64_t handle);
    bool setDisplayMode(std::shared_ptr<render::DisplayParam> mode, int64_t handle, int32_t value);
    bool setDisplayModeEx(std::shared_ptr<render::DisplayInfo> mode, int64_t handle, int32_t value);
    bool setScaleMode(int32_t mode, double ratio, int64_t handle, int32_t logValue);
    bool setTransformType(int32_t type, int64_t handle, int32_t value);
    bool getDisplayParam(int64_t handle, render::DisplayParam& out);

    // Owner operations on the status cache.
    void setStatusCallback(StatusCallback callback, void* userData);
    void notifyFinished(int32_t status, int32_t dataId, int32_t reason);
    void notifyStatus(int32_t status, const MediaID& key, int32_t reason);
    void setPlayTime(int32_t dataId, int64_t timeMs, int64_t value);
    void clearStatus();

    // Queries (copies, defaults when absent).
    StatusReport getStatus(int32_t dataId);
    int32_t getSourceState(int32_t dataId);
    int64_t getPlayTime(int32_t dataId);
    int64_t getPlayTimeValue(int32_t dataId);
    int64_t getReceivedBytes(int32_t dataId);
    int64_t getReceivedBytesDelta(int32_t dataId);
    double getReceiveRate(int32_t dataId);
    // The summed receive rate of every media instance, as their last traffic events gave it.
    virtual double getDataRate();
    // One data id's receive rate; kAllDataIds gives the sum above.
    double getDataRate(int32_t dataId) { return dataId == kAllDataIds ? getDataRate() : getReceiveRate(dataId); }
    SequenceStatus getSequenceStatus(int32_t dataId);
    AllStatus getAllStatus(int32_t dataId, int64_t renderHandle);
    StatusReport findProgram(const MediaID& key);
    StatusReport getProgramStatusById(int32_t dataId, int32_t programId);
    float getVolume(int32_t dataId, int64_t renderHandle);
    RecordReport getRecordStatus(int32_t dataId, int64_t renderHandle);
    int64_t getRecordProgress(int32_t dataId, int64_t renderHandle);
    SnapshotStatus getSnapshotStatus(int32_t dataId, int64_t renderHandle);
    CaptureStatus getCaptureResult(int32_t dataId, int64_t renderHandle);
    AudioFormat getAudioFormat(int32_t dataId, int64_t renderHandle);
    bool isStopped(int32_t dataId);

private:
    // Posts under engineMutex_; false without an engine or when the queue is full.
    bool post(int32_t id, std::function<Engine::Error(Engine&)> handler);
    // Message 16 in its switch form: one processor type on or off.
    bool enableAudioProcessor(bool enable, int32_t type, std::shared_ptr<void> reference, const MediaID& key);
    bool postLocked(int32_t id, std::function<Engine::Error(Engine&)> handler);
    bool postRecord(const std::string& uri, int32_t option, const MediaID& target, const PlayParams& params);
    bool postOutput(std::shared_ptr<DataOut> out, const MediaID& target);
    // Runs a render manager call for a handle under engineMutex_; false without an engine.
    bool withRender(const std::function<void(RenderManager&)>& call);
    void reportRender(int32_t value, int64_t handle, int32_t dataId);
    void runLoop();
    void emitStatus(StatusType type, const MediaID& key);

    // Status cache lookups (statusMutex_ held).
    MediaStatus* findEntry(int32_t dataId);
    MediaStatus& entryOf(int32_t dataId);
    ProgramStatus* findProgramIn(MediaStatus& entry, const MediaID& key);
    ProgramStatus& programOf(const MediaID& key);
    const ProgramStatus* programBy(int32_t dataId, int32_t programId, int64_t handle);
    bool anyRunning() const;

    std::unique_ptr<std::thread> thread_;
    std::atomic<bool> running_{false};
    StatusCallback statusCallback_;  // set before launch
    void* userData_ = nullptr;
    const bool independentThread_;
    std::shared_ptr<kutil::threads::Semaphore> wakeEvent_;

    // Guards engine_, every post and bindings_.
    std::mutex engineMutex_;
    std::shared_ptr<Engine> engine_;
    // The same engine for the driver, which asks it while holding the wake
    // event's mutex and so must not take engineMutex_ (posts take that
    // mutex, then the wake event's). Atomic shared_ptr access.
    std::shared_ptr<Engine> driverEngine_;
    // The first binding list as last posted, for the direct render reports.
    std::unordered_map<int32_t, Bindings> bindings_;

    mutable std::mutex statusMutex_;
    std::unordered_map<int32_t, MediaStatus> statusCache_;
};

}  // namespace kmedia::player
