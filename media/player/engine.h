#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "media/common/frame.h"
#include "media/player/data_out.h"
#include "media/player/data_out_program.h"
#include "media/player/data_source.h"
#include "media/player/decode.h"
#include "media/player/encode.h"
#include "media/player/engine_status_listener.h"
#include "media/player/media_id.h"
#include "media/player/media_info.h"
#include "media/player/media_instance.h"
#include "media/player/message_inbox.h"
#include "media/player/play_params.h"
#include "media/player/process_context.h"
#include "util/container/callback_message.h"
#include "util/container/link_queue.h"
#include "util/threads/semaphore.h"

namespace kmedia::player {

class RenderManager;

// The four panorama values and the text of message 13, passed on to the
// panorama processor in this order.
struct PanoramaParams {
    int32_t value0 = 0;
    double value1 = 0;
    double value2 = 0;
    int64_t value3 = 0;
    std::string text;
};

// The per-player media pipeline. The player changes it only by posting
// messages (enqueue); the thread that drives the player runs them, every
// stage's step, the callbacks that render threads and tasks post back, and
// the timers, all in runOnce. So every record of the engine is touched by
// that one thread only.
//
// The stage operations (decode, processing, render, outputs, snapshots)
// are protected virtual members: engine_stages.cpp holds what the engine
// does while a stage does not exist yet, and the stages' own code replaces
// those bodies.
//
// Threads: enqueue and postCallback from any thread; setWakeSemaphore on the
// driving thread or before it starts; everything else on the driving thread.
class Engine : public DataSource::StatusListener,
               public Decode::StatusListener,
               public Encode::StatusListener,
               public DataOut::StatusListener,
               public ProcessContext::StatusListener,
               public std::enable_shared_from_this<Engine> {
public:
    using StatusListener = EngineStatusListener;

    // A handler's answer to the message loop.
    enum Error : int32_t {
        kContinue = -3,  // done; go on with the next message
        kDefer = -2,     // the instance is stopping: stay at the head, end the pass
        kFailed = -1,    // done; end the pass
        kEndPass = 0,    // done, and the stages run before the next message
    };

    enum PlayerMsgId : int32_t {
        kSetDataSource = 0,
        kSetDataSourceUri = 1,
        kSetDataOut = 2,
        kSetDataOutUri = 3,
        kSetRepeat = 4,
        kSetPlayMode = 5,
        kSetDecodeMode = 6,
        kSetRenderBindings = 7,
        kSetSyncMode = 8,
        kSetReadyRule = 9,
        kSetPlayRateRule = 10,
        kSetAudioHandle = 11,
        kSetEncodeTarget = 12,
        kSetPanorama = 13,
        kSetVideoSplice = 14,
        kSetAllowPlay = 15,
        kSetAudioProcess = 16,
        kPlay = 17,
        kPause = 18,
        kResume = 19,
        kSetVolume = 20,
        kSetRenderVolume = 21,
        kSetAudioExcluded = 22,
        kStopRecord = 23,
        kSnapshot = 24,
        kCaptureFrame = 25,
        kChangePlayOptions = 26,
        kChangeResolution = 27,
        kChangeChannel = 28,
        kSetFakeSlice = 29,
        kSwitchConnection = 30,
        kStop = 31,
        kSetPlayRange = 32,
        kSetFrameQueueSize = 33,
        kStartMultiSnapshot = 34,
        kStopMultiSnapshot = 35,
        kSetEncodeFrameQueueSize = 36,
        kSetAuxRenderBindings = 37,
        kUpdateLifeTime = 38,
        kSetAudioDataCallback = 39,
    };

    struct PlayerMsg {
        int32_t id = -1;  // for the log only
        std::function<Error()> handler;
        static std::shared_ptr<PlayerMsg> create(int32_t id, std::function<Error()> handler);

        // The inbox's links while the message is queued.
        std::atomic<PlayerMsg*> inboxNext{nullptr};
        std::shared_ptr<PlayerMsg> inboxSelf;
    };

    enum TimerKind : int32_t {
        kTimerPeriodic = 0,
        kTimerOnce = 1,  // any other kind fires at every check once due
    };
    struct EngineTimer {
        int32_t id;
        int32_t kind;
        int64_t lastFireMs;
        int64_t intervalMs;
    };
    static constexpr int32_t kTrafficTimer = 1;
    static constexpr int32_t kSnapshotTimer = 2;
    static constexpr int64_t kTrafficIntervalMs = 1000;
    static constexpr int64_t kTimerCheckMs = 10;
    static constexpr int64_t kNoDeadlineMs = 2147483647;
    // How long the stages of a stopping or draining instance may take to
    // report their end; then the instance is released without them.
    static constexpr int64_t kStageAnswerMs = 10000;

    // Error codes the engine reports.
    static constexpr int32_t kErrorMissing = -600801;      // no data out given; a failed record or snapshot
    static constexpr int32_t kErrorSourceUri = -600827;    // no source could be made from a URI
    static constexpr int32_t kErrorDataOutUri = -600828;   // no output could be made from a URI
    static constexpr int32_t kErrorProcess = -600822;      // a process context failed
    static constexpr int32_t kErrorSourceState6 = -600712;
    static constexpr int32_t kErrorSourceState7 = -600715;

    using CallbackQueue = kutil::container::LinkQueue<std::shared_ptr<kutil::container::CallbackMessage>>;

    // The engine in shared ownership (stages and posters hold it weakly).
    static std::shared_ptr<Engine> create(StatusListener* listener);
    explicit Engine(StatusListener* listener);  // through create()
    ~Engine() override;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Any thread.
    bool enqueue(std::shared_ptr<PlayerMsg> message);
    // Posts work to the driving thread from a render thread or a task,
    // holding the engine weakly; nothing when the engine is gone. `what`
    // names the report in the log line of a failed post.
    static bool postCallback(const std::weak_ptr<Engine>& engine, std::function<void()> work, const char* what);

    // The driving thread's wake-up. Safe against concurrent posts. A post
    // signals it only when it finds nothing else waiting to be run, so the
    // driver must test isIdle() with the semaphore's mutex held before it
    // waits (as it must anyway not to miss a post between test and wait).
    void setWakeSemaphore(std::shared_ptr<kutil::threads::Semaphore> wake);
    void setErrorHandler(std::function<void(int32_t)> onError) { onError_ = std::move(onError); }

    // The driving thread.
    void runOnce();
    bool isIdle();
    int64_t nextWakeTime();
    void setTimer(int32_t id, int32_t kind, int64_t intervalMs, bool resetNow);
    void removeTimer(int32_t id);
    void clearTimers() { timers_.clear(); }
    const std::vector<EngineTimer>& timers() const { return timers_; }

    // Posting operations (any thread): each queues the message of its id
    // with copies of its arguments; false when the queue refused it.
    bool setDataSource(std::shared_ptr<DataSource> source, int32_t role, int32_t dataId);
    bool setDataSourceUri(const std::string& uri, int32_t fileMode, int32_t role, int32_t dataId);
    bool setDataOut(std::shared_ptr<DataOut> dataOut, int32_t forceEncode, MediaID key);
    bool setDataOutUri(const std::string& uri, int32_t fileMode, int32_t forceEncode, MediaID key);
    bool setRepeat(bool repeat, int32_t dataId);
    bool setPlayMode(int32_t mode, int32_t dataId);
    bool setDecodeMode(int32_t mode);
    bool setRenderBindings(int32_t dataId, const MediaInstance::Bindings& bindings);
    bool setSyncMode(int32_t mode, int32_t dataId);
    bool setReadyRule(int32_t rule, int32_t dataId);
    bool setPlayRateRule(bool enable, std::shared_ptr<PlayRateRule> rule, int32_t dataId);
    bool setAudioHandle(MediaID focus);
    bool setEncodeTarget(const SpliceConfig& target, int32_t dataId);
    bool setPanorama(int32_t value0, double value1, double value2, int64_t value3, const std::string& text,
                     MediaID key);
    bool setVideoSplice(const SpliceConfig& record, int32_t spliceValue);
    bool setAllowPlay(bool allow, int32_t dataId);
    bool enableEchoCancellation(bool enable, std::shared_ptr<void> reference, MediaID key);
    bool enableNoiseSuppression(bool enable, MediaID key);
    bool enableVoiceActivityDetection(bool enable, MediaID key);
    bool enableEqualizer(bool enable, MediaID key);
    bool enableVoiceChange(bool enable, MediaID key);
    bool enableAutoGainControl(bool enable, MediaID key);
    bool enableHowlingSuppression(bool enable, MediaID key);
    bool setAudioProcessorParams(int64_t value0, int64_t value1, MediaID key);
    bool play(const PlayParams& params, int32_t dataId);
    bool pause(int64_t renderHandle, int32_t dataId);
    bool resume(int64_t renderHandle, int32_t dataId);
    bool setVolume(float volume, int64_t renderHandle, int32_t dataId);
    bool setRenderVolume(float volume, int64_t renderHandle, int32_t dataId);
    bool setAudioExcluded(bool excluded, int32_t dataId);
    bool stopRecord(int64_t renderHandle, int32_t dataId);
    bool snapshot(std::shared_ptr<SnapshotRequest> request, int64_t renderHandle, int32_t dataId);
    bool captureFrame(std::shared_ptr<kmedia::Frame> target, int32_t mode, int64_t renderHandle, int32_t dataId);
    bool changePlayOptions(const PlayOptions& options, int32_t dataId);
    bool changeResolution(int32_t resolution, int32_t dataId);
    bool changeChannels(const std::vector<int32_t>& first, const std::vector<int32_t>& second, int32_t dataId);
    bool setFakeSlice(bool fakeSlice, int32_t dataId);
    bool switchConnection(int64_t renderHandle);
    bool stop(int32_t dataId, bool immediately);
    bool setFrameQueueSize(int32_t dataId, int32_t n);
    bool startMultiSnapshot(int32_t dataId, std::shared_ptr<SnapshotSequenceParams> plan);
    bool stopMultiSnapshot(int32_t dataId);
    bool setEncodeFrameQueueSize(int32_t dataId, int32_t n);
    bool setAuxRenderBindings(int32_t dataId, const MediaInstance::Bindings& bindings);
    bool updateLifeTime(int32_t dataId);
    bool setAudioDataCallback(Encode::AudioFrequencyCallback callback, int32_t dataId, int32_t programId);

    MediaInstance* getInstance(int32_t dataId);
    MediaInstance* findInstance(int32_t dataId) const;
    const std::map<int32_t, std::unique_ptr<MediaInstance>>& instances() const { return instances_; }
    MediaID findMediaID(int64_t renderHandle) const;
    DataOutProgram* findDataOutProgram(ProgramKey key);
    DataOutProgram* getDataOutProgram(ProgramKey key);
    ProcessContext* findProcessContext(ProgramKey key);
    ProcessContext* setupProcessContext(ProgramKey key);
    // Stops and destroys the context of exactly this key, if any: a
    // program removed while its instance goes on takes its processing
    // with it.
    void removeProcessContext(ProgramKey key);
    // A source for the URI's scheme, matched at the start of the text only;
    // empty when the scheme has no source.
    std::shared_ptr<DataSource> createDataSourceByUri(const std::string& uri, int32_t fileFormat);
    // Binds a source to its instance: buffer, ids, wake event, listener.
    void attachDataSource(MediaInstance& instance, std::shared_ptr<DataSource> source);
    // An output for the URI's scheme ("file://"); empty for any other.
    virtual std::shared_ptr<DataOut> createDataOutByUri(const std::string& uri, int32_t fileFormat);
    // Attaches an output to one program (by render handle when it is not
    // 0) or, with setupAllDataOut, to the programs of every data id; a
    // target that already has one is refused with kFailed.
    virtual Error setupDataOut(std::shared_ptr<DataOut> dataOut, int32_t forceEncode, MediaID key);
    virtual Error setupAllDataOut(std::shared_ptr<DataOut> dataOut, MediaID key);
    // The output cache of a program whose media was announced (change 1)
    // or changed (2) in an instance that plays with playFlag set.
    void setupOutputCache(MediaInstance& instance, MediaProgram& program, int32_t changeType);

    int32_t decodeMode() const { return decodeMode_; }
    const SpliceConfig& spliceConfig() const { return spliceConfig_; }
    bool audioFocusSet() const { return audioFocusSet_; }
    const MediaID& audioFocus() const { return audioFocus_; }
    StatusListener* listener() const { return listener_; }

    // The message table: one handler per message id, run by the dispatch
    // step; the player's posting operations wrap each in a PlayerMsg.
    Error handleSetDataSource(std::shared_ptr<DataSource> source, int32_t mode, int32_t dataId);
    Error handleSetDataSourceUri(const std::string& uri, int32_t fileFormat, int32_t mode, int32_t dataId);
    Error handleSetDataOut(std::shared_ptr<DataOut> dataOut, int32_t forceEncode, MediaID key);
    Error handleSetDataOutUri(const std::string& uri, int32_t fileFormat, int32_t forceEncode, MediaID key);
    Error handleSetRepeat(int32_t repeat, int32_t dataId);
    Error handleSetPlayMode(int32_t mode, int32_t dataId);
    Error handleSetPlayRange(const PlayRange& range, int32_t dataId);
    Error handleSetDecodeMode(int32_t mode);
    Error handleSetRenderBindings(int32_t dataId, const MediaInstance::Bindings& bindings);
    Error handleSetSyncMode(int32_t mode, int32_t dataId);
    Error handleSetReadyRule(int32_t rule, int32_t dataId);
    Error handleSetPlayRateRule(bool enable, std::shared_ptr<PlayRateRule> rule, int32_t dataId);
    Error handleSetAudioHandle(MediaID focus);
    Error handleSetEncodeTarget(const SpliceConfig& target, int32_t dataId);
    Error handleSetPanorama(const PanoramaParams& params, MediaID key);
    Error handleSetVideoSplice(int32_t spliceValue, const SpliceConfig& record);
    Error handleSetAllowPlay(bool allow, int32_t dataId);
    Error handleSetAudioProcess(bool enable, int32_t type, std::shared_ptr<void> reference, MediaID key);
    Error handleSetAudioProcessParams(int64_t value0, int64_t value1, MediaID key);
    Error handlePlay(const PlayParams& params, int32_t dataId);
    Error handlePause(int64_t renderHandle, int32_t dataId);
    Error handleResume(int64_t renderHandle, int32_t dataId);
    Error handleSetVolume(float volume, int64_t renderHandle, int32_t dataId);
    Error handleSetRenderVolume(float volume, int64_t renderHandle, int32_t dataId);
    Error handleSetAudioExcluded(bool excluded, int32_t dataId);
    // Ends the recording of `renderHandle`'s program. `endCode` is the code
    // the output already ended with by itself: when negative, that is the
    // status reported, not what tearing the ended output down answers. A
    // stop asked for (no end code) reports the stop's own failure, if any.
    Error handleStopRecord(int64_t renderHandle, int32_t dataId, int32_t endCode = 0);
    Error handleSnapshot(std::shared_ptr<SnapshotRequest> request, int64_t renderHandle, int32_t dataId);
    Error handleCaptureFrame(std::shared_ptr<kmedia::Frame> target, int32_t mode, int64_t renderHandle,
                             int32_t dataId);
    Error handleChangePlayOptions(const PlayOptions& options, int32_t dataId);
    Error handleChangeResolution(int32_t resolution, int32_t dataId);
    Error handleChangeChannel(const std::vector<int32_t>& first, const std::vector<int32_t>& second, int32_t dataId);
    Error handleSetFakeSlice(bool fakeSlice, int32_t dataId);
    Error handleSwitchConnection(int64_t renderHandle);
    Error handleStop(int32_t dataId, bool immediately);
    Error handleSetFrameQueueSize(int32_t n, int32_t dataId);
    Error handleStartMultiSnapshot(std::shared_ptr<SnapshotSequenceParams> plan, int32_t dataId);
    Error handleStopMultiSnapshot(int32_t dataId);
    Error handleSetEncodeFrameQueueSize(int32_t n, int32_t dataId);
    Error handleSetAuxRenderBindings(int32_t dataId, const MediaInstance::Bindings& bindings);
    Error handleUpdateLifeTime(int32_t dataId);
    Error handleSetAudioDataCallback(Encode::AudioFrequencyCallback callback, ProgramKey key);

    // DataSource::StatusListener.
    void onSourceStopped(int32_t dataId) override;
    void onSourceStatus(int32_t dataId, int32_t programId, int32_t status, int32_t error) override;
    void onMediaChanged(int32_t dataId, int32_t programId, int32_t changeType, const MediaInfo* info) override;
    void onSourceReservedA(int32_t, int32_t) override {}
    void onSourceNotify(int32_t dataId, int64_t value) override;

    // Decode::StatusListener.
    void onStreamStatus(int32_t dataId, int32_t programId, int status) override;
    void onDecodeFinished(int32_t dataId, int32_t programId, int result) override;
    void onStreamEnd(int32_t dataId, int32_t programId, int mediaType) override;
    void onDecodeFlushed(int32_t dataId, int32_t programId, void* unused) override;
    void onAudioFormatChanged(int32_t dataId, int32_t programId, const kmedia::codec::AudioFormat* format) override;
    void onTimestampReset(int32_t dataId, int32_t programId, int mediaType, int64_t pts) override;
    int getDisplay(int32_t dataId, int32_t programId, std::shared_ptr<render::Display>* display) override;

    // DataOut::StatusListener.
    void onDataOutFinished(int32_t dataId, int32_t programId, int32_t code) override;
    void onDataOutProgress(int32_t dataId, int32_t programId, int64_t durationMs) override;
    void onFileCompleted(int32_t dataId, int32_t programId, const std::string& completedUri,
                         const std::string& nextUri) override;
    void onDataOutState(int32_t dataId, int32_t state) override;
    // Decode::StatusListener: a played program's frames for its recording.
    void onInputFrame(int32_t dataId, int32_t programId, int mediaType, const Decode::InputFrame* frame) override;

    // ProcessContext::StatusListener.
    void onMediaProcessFinish(int32_t dataId, int32_t programIndex, int32_t reason) override;
    void onMediaProcessStopped(int32_t dataId, int32_t programIndex, int32_t kind) override;
    void onMediaProcessFlushed(int32_t dataId, int32_t programIndex) override;

    // DataSource::StatusListener and Decode::StatusListener: the frames
    // that first-frame tasks and counted sequences take.
    void onRawFrame(int32_t dataId, int32_t programId, int32_t flag, kmedia::Frame* frame) override;
    void onFrameDecoded(int32_t dataId, int32_t programId, int mediaType, Frame* frame) override;

    // Snapshots and captures (engine_snapshots.cpp), on the driving thread.
    // The last frame of the program's video queue on the render or the
    // decoder side, as a new frame over the same pixel data; empty when the
    // program, the queue or a frame is missing.
    std::shared_ptr<kmedia::Frame> grabLastFrame(const MediaID& ids, bool renderSide);
    // Tasks whose results come back to this engine's driving thread.
    std::shared_ptr<SnapshotTask> createSnapshotTask(const SnapshotRequest& request, const MediaID& ids);
    std::shared_ptr<CaptureFrameTask> createCaptureFrameTask(std::shared_ptr<kmedia::Frame> target,
                                                             const MediaID& ids);
    // Gives the armed first-frame task its frame and submits it; it stays
    // armed when there is no frame or the pool refuses it.
    void runFirstFrameTask(MediaInstance& instance, kmedia::Frame* frame);
    // One image of the instance's sequence; false without a sequence, at
    // the in-flight limit or when the pool refuses it.
    bool takeMultiSnapshot(MediaInstance& instance, std::shared_ptr<kmedia::Frame> frame, const MediaID& ids);
    // The task's result was handled: it leaves the lists, and the stop or
    // drain that waits for it may finish.
    void onTaskFinished(uint32_t taskId, int32_t dataId);

    // What the render threads report, run on the driving thread.
    void onRenderSnapshotFinished(int64_t handle, bool succeeded, const std::string& path, int32_t kind);
    void onRenderFinished(int64_t handle);
    void onRenderFlushed(int64_t handle);
    void onRenderedFrame(int64_t handle, int64_t pts);
    void onRenderPlayTime(int64_t handle, int64_t timeMs, int64_t value);

    // The render manager the engine drives: the process-wide one unless a
    // test gave another (before the first program).
    void setRenderManager(RenderManager* manager) { renderManager_.store(manager); }
    RenderManager& renderManager();

protected:
    // Stage operations (engine_stages.cpp until the stages land).
    virtual void stopInstance(MediaInstance& instance);
    virtual bool stopSource(MediaInstance& instance);
    virtual bool drainDecode(MediaInstance& instance);
    virtual bool drainProcess(MediaInstance& instance);
    virtual bool drainRender(MediaInstance& instance);
    virtual bool drainEncode(MediaInstance& instance);
    virtual bool drainDataOut(MediaInstance& instance);
    virtual void checkTasksFinished(MediaInstance& instance);
    virtual void resetStageFlags(MediaInstance& instance);
    virtual void flushInstance(MediaInstance& instance);
    virtual void checkFlushFinished(MediaInstance& instance);
    // The process stage is done when every context of the instance's data
    // id (and the splicing one) has both sides done.
    void checkProcessReady(MediaInstance& instance);
    virtual void setSpeed(MediaInstance& instance, int32_t num, int32_t den);
    virtual void startProgramRender(MediaInstance& instance, MediaProgram& program);
    // Paused by the pause message or by its source: its buffers filling up
    // do not play it, only its resume does.
    static bool isPaused(const MediaProgram& program);
    virtual void updateProgramBuffers(MediaInstance& instance, MediaProgram& program);
    virtual void finishSource(MediaInstance& instance, int32_t programId, int32_t status, int32_t error);
    virtual void setupProgram(MediaInstance& instance, MediaProgram& program, int32_t changeType);
    virtual void removeProgram(MediaInstance& instance, int32_t programId);
    // Render manager calls for a render handle.
    virtual void renderSetVolume(int64_t handle, float volume);
    // -2: a render took mode 4 or 5 and reports its end later.
    virtual int32_t renderSetMode(int64_t handle, int32_t mode);
    virtual void renderResetAvSync(int64_t handle);
    virtual void renderSetAvSyncParams(int64_t handle, const PlayRateRule& rule);
    virtual void renderEnableAvSyncParams(int64_t handle, bool enable);
    virtual void renderUnregisterStatistics(int64_t handle);
    // Processing.
    virtual std::unique_ptr<ProcessContext> newProcessContext();
    virtual void addPanorama(ProcessContext& context, const PanoramaParams& params);
    virtual void addVideoSplice(ProcessContext& context, int32_t spliceValue, const SpliceConfig& record);
    virtual void setAudioProcessor(bool enable, int32_t type, std::shared_ptr<void> reference, MediaID key);
    virtual void setAudioProcessorParams(ProcessContext& context, int64_t value0, int64_t value1);
    // The converter that uncompressed pictures (codec 103) pass on their way
    // to the render; false, with the instance failed, when it cannot be made.
    bool setupRawVideoProcessing(MediaInstance& instance, MediaProgram& program);
    // The render of a program reads its audio from the processing chain
    // while the program's context holds an audio processor, else from the
    // decoder; `updateRender` tells a render that already plays it.
    void routeProgramAudio(MediaInstance& instance, int32_t programId, bool updateRender);
    // The encoder of {dataId, programId} reads `processed`, or its own audio
    // queue again when null.
    void routeEncoderAudio(int32_t dataId, int32_t programId, std::shared_ptr<FrameQueue> processed);
    static bool hasAudioProcessors(const ProcessContext& context);
    // Snapshots and captures.
    virtual void takeSnapshot(MediaInstance& instance, std::shared_ptr<SnapshotRequest> request, int64_t handle);
    virtual void takeCapture(MediaInstance& instance, std::shared_ptr<kmedia::Frame> target, int32_t mode,
                             int64_t handle);
    virtual bool startMultiSnapshot(MediaInstance& instance, std::shared_ptr<SnapshotSequenceParams> plan);
    virtual void stopMultiSnapshot(MediaInstance& instance);
    virtual void onSnapshotTimer();
    // Hands a task to the media pool: ThreadPool::kQueued or its refusal.
    virtual int submitTask(const std::shared_ptr<kutil::threads::ThreadPoolTask>& task);
    // Outputs and sources.
    // The output path of a program (engine_outputs.cpp). linkDataOut is
    // false when the output failed and is gone.
    bool linkDataOut(MediaInstance& instance, MediaProgram& program, DataOutProgram& output);
    // The scaler in front of an output's encoder; false when it cannot be made.
    bool setupOutputScaling(DataOutProgram& output, const MediaInfo& target);
    // Links a played program's recording that was asked for before the
    // program's stream was known.
    void linkWaitingDataOut(MediaInstance& instance, MediaProgram& program);
    void setupDataOutProgram(MediaInstance& instance, MediaProgram& program, int32_t changeType);
    // The programs of every data id joined into one picture by the splice
    // context and encoded for the output of every data id; the sound of
    // the first program that has some goes with it.
    void setupSpliceEncode(MediaInstance& instance, MediaProgram& program);
    // A stream kind that appears in a program after its output was linked
    // gets its decode and encode branch when its codec changes.
    void addTranscodeStream(MediaInstance& instance, MediaProgram& program);
    // The encode target with the source's values put in where it asks for them.
    MediaInfo resolveOutputParams(const MediaProgram& program) const;
    // Removes a failed output: a playing instance goes on, any other stops with `error`.
    void failOutput(MediaInstance& instance, DataOutProgram& output, int32_t error);
    void recordRawFrame(int32_t dataId, int32_t programId, const Frame& frame);
    // The talk microphone's frames through the output's encode stage to its DataOut.
    void setupTalkEncode(MediaInstance& instance, MediaProgram& program);
    // Decodes the kinds whose codec changes and re-encodes them through the
    // output's encode stage; the other kind passes through.
    void setupTranscode(MediaInstance& instance, MediaProgram& program, DataOutProgram& output, const MediaInfo& target,
                        bool video, bool audio);
    // Hands copies of what the context's picture chain makes to the
    // encoder's input, stamped at the frame rate when it is above 0.
    void installFramePacing(ProcessContext& context, DataOutProgram& output,
                            const std::shared_ptr<FrameQueue>& encoderInput, int32_t frameRate);
    void checkEncodeDataOutFinished(MediaInstance& instance);
    // Stops the output's data out (not gracefully), reports the recording's
    // end for `ids` and removes the output: the status is `endCode` when
    // negative, else the stop's own failure, else 0.
    void endRecording(DataOutProgram& output, int32_t endCode, const MediaID& ids);
    // Ends and removes the output of a program removed while its instance
    // goes on; its report carries the failure the output ended with, if any.
    void removeProgramOutput(MediaInstance& instance, int32_t programId);
    // Encode::StatusListener.
    void onEncodeFinished(int32_t dataId, int32_t programId, int32_t code) override;
    // The level of the sound an output encodes (a talk's microphone), for
    // the player's level meter.
    void onAudioLevel(int32_t dataId, int32_t programId, float level) override;
    void stopEncodeAndDataOut(MediaInstance& instance);
    // A seek: the cache forgets the old position and progress counts anew.
    void flushProgramOutputs(MediaInstance& instance, MediaProgram& program);
    int64_t handleOf(int32_t dataId, int32_t programId);
    virtual std::shared_ptr<DataSource> makeFileSource(const std::string& uri, int32_t fileFormat);
    virtual std::shared_ptr<DataSource> makeRtspSource(const std::string& uri);

    // Stage set-up and the drain chain.
    void addRenderProgram(MediaInstance& instance, MediaProgram& program, bool audioExcluded);
    bool isAudioExcluded(const MediaInstance& instance, int64_t handle) const;
    void checkDecodeRenderFinished(MediaInstance& instance);
    // An instance whose pictures have ended tells the splice so; true while
    // the programs of another instance are still decoding.
    bool spliceWaitsForOthers(MediaInstance& instance, ProcessContext& context);
    // Runs the drain from `fromStage` (1 decode ... 5 data out, 6 the tasks alone).
    void continueDrain(MediaInstance& instance, int32_t fromStage);
    // Buffering and flow control of a playing program.
    void updateBufferDuration(MediaProgram& program, bool audio);
    bool isStreamBufferReady(MediaProgram& program, bool audio, int32_t thresholdMs);
    void liveFlowControl(MediaInstance& instance, MediaProgram& program);
    void playbackFlowControl(MediaInstance& instance, MediaProgram& program);

    // Shared by the handlers.
    // The failure of an output request: record status for a playing
    // instance, an instance stop with `error` otherwise.
    void failDataOut(MediaID key, int32_t error);
    void reportMedia(int32_t dataId, int32_t status, int32_t reason);
    void reportProgram(const MediaID& id, int32_t status, int32_t reason);
    void releaseInstance(MediaInstance& instance);
    void onTimer(int32_t id);
    void reportTraffic();
    // Task results, on the driving thread.
    void onSnapshotResult(const MediaID& ids, const SnapshotStatus& result, uint32_t taskId);
    void onCaptureFrameResult(const MediaID& ids, const CaptureStatus& result, uint32_t taskId);
    void onSequenceImage(const MediaID& ids, const SnapshotStatus& result, uint32_t taskId);
    // The step counter of an image-count sequence: takes the picked frame
    // when this one is due, and counts back when it could not be taken.
    void countSequenceFrame(MediaInstance& instance, const MediaID& ids,
                            const std::function<std::shared_ptr<kmedia::Frame>()>& pick);
    // Thumbnail instances decode without rendering.
    void setupDecodeOnlyProgram(MediaInstance& instance, MediaProgram& program);
    // The program's decode stage, made for its instance and this engine's
    // decode mode and wake event when it has none yet.
    Decode& makeDecodeStage(MediaInstance& instance, MediaProgram& program);
    // Steady-clock milliseconds.
    virtual int64_t nowMs() const;

    StatusListener* listener_;  // the player; not owned, may be null
    // Not owned; the process-wide one when null. Atomic: the player's direct
    // render calls read it on their callers' threads while the driving
    // thread may pick the process-wide one for the first time.
    std::atomic<RenderManager*> renderManager_{nullptr};
    // Handles of the programs this engine gave to the render manager and has
    // not told to stop (mode 4 or 5): the renders it stops when it goes. A
    // handle told to stop is left alone then, as its render ends by itself
    // and the handle may by then play another player's program. Touched by
    // the driving thread, and by the destructor, as is the next set.
    std::unordered_set<int64_t> renderHandlesPlaying_;
    // Handles given to the render manager whose end the engine has not
    // heard yet: the renders it waits for when it goes.
    std::unordered_set<int64_t> renderHandlesHeld_;
    std::shared_ptr<kutil::threads::Semaphore> wakeEvent_;
    int32_t decodeMode_ = 0;
    SpliceConfig spliceConfig_;
    bool audioFocusSet_ = false;
    MediaID audioFocus_;
    std::map<int32_t, std::unique_ptr<MediaInstance>> instances_;
    std::unordered_map<ProgramKey, std::unique_ptr<DataOutProgram>, ProgramKeyHash> dataOutPrograms_;
    std::unordered_map<ProgramKey, std::unique_ptr<ProcessContext>, ProgramKeyHash> processContexts_;

private:
    void dispatchMessages();
    void runCallbacks();
    void runTimers();
    void removeFinishedInstances();
    // Stops the renders of the programs still playing when the engine goes,
    // so that they leave their handles.
    void releaseRenders();
    template <typename Map>
    static typename Map::mapped_type::element_type* findKeyed(Map& map, ProgramKey key, bool* rekeyed);

    // Signals the wake semaphore when `unrun` was 0 before this post.
    void signalPosted(std::atomic<int64_t>& unrun);

    // Player commands: any thread posts, the driving thread takes them in
    // order. `held_` (driving thread only) is the head message that a
    // stopping instance holds back; it runs before anything newer.
    std::unique_ptr<MessageInbox<PlayerMsg>> messages_;
    std::shared_ptr<PlayerMsg> held_;
    // Results of render threads and tasks; posters hold it weakly.
    std::shared_ptr<CallbackQueue> callbacks_;
    // Set by isIdle() before it looks at the inbox, cleared by runOnce():
    // a message post signals the driver only while it may be about to wait.
    std::atomic<bool> driverMayWait_{false};
    // Callbacks not yet taken by the driving thread: only the post that
    // finds none outstanding needs to wake the driver. Posters may count
    // after the driver took their callback, so it can dip below 0 a moment.
    std::atomic<int64_t> unrunCallbacks_{0};
    // Read by posters, replaced by setWakeSemaphore: atomic shared_ptr access.
    std::shared_ptr<kutil::threads::Semaphore> wakeForPosts_;
    uint64_t progressMark() const;
    uint64_t progressMarkOf(const MediaInstance& instance) const;
    uint64_t lastProgressMark_ = 0;
    bool progressed_ = false;  // the last pass moved source bytes or queued frames
    int64_t lastTimerCheckMs_ = -1;
    std::vector<EngineTimer> timers_;
    std::function<void(int32_t)> onError_;
};

}  // namespace kmedia::player
