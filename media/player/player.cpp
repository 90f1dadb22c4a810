// The player facade: its engine, its threads and its commands. The status
// cache is in player_status.cpp.

#include "media/player/player.h"

#include <chrono>

#include "media/avprocess/processor.h"
#include "media/player/data_out_file.h"
#include "media/player/media_master_thread.h"
#include "media/render/render_manager.h"
#include "util/log/log.h"
#include "util/threads/thread_name.h"

namespace kmedia::player {

namespace {
constexpr const char* kTag = "Player";
constexpr int64_t kLongestSleepMs = 86400000;  // one day
}  // namespace

Player::Player(bool independentThread) : independentThread_(independentThread) {
    statusCache_.rehash(8);
    statusCache_.max_load_factor(1.0f);
    createEngine();
    if (independentThread_) {
        std::shared_ptr<kutil::threads::Semaphore> wake = kutil::threads::Semaphore::create();
        std::atomic_store(&wakeEvent_, wake);
        std::lock_guard<std::mutex> lock(engineMutex_);
        engine_->setWakeSemaphore(wake);
    }
}

Player::~Player() { releaseEngine(); }

void Player::createEngine() {
    std::lock_guard<std::mutex> lock(engineMutex_);
    if (engine_) return;
    engine_ = Engine::create(this);
    std::atomic_store(&driverEngine_, engine_);
    if (auto wake = std::atomic_load(&wakeEvent_)) engine_->setWakeSemaphore(wake);
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] player create the player engine, %p", static_cast<void*>(this),
                      static_cast<void*>(engine_.get()));
}

void Player::releaseEngine() {
    std::shared_ptr<Engine> engine;
    {
        std::lock_guard<std::mutex> lock(engineMutex_);
        if (!engine_) return;
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] player delete the player engine, %p",
                          static_cast<void*>(this), static_cast<void*>(engine_.get()));
        engine = std::move(engine_);
        std::atomic_store(&driverEngine_, std::shared_ptr<Engine>());
    }
    // Destroyed outside the mutex: its instances stop their stages.
    engine.reset();
}

// Thread control.

void Player::launch(const std::shared_ptr<Player>& player) {
    if (!player) return;
    if (player->independentThread_) {
        player->startThread();
    } else {
        MediaMasterThread::instance()->startPlayer(player);
    }
}

void Player::startThread() {
    if (!independentThread_) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] player not run independent thread", static_cast<void*>(this));
        return;
    }
    if (thread_ && running_) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] player, already running", static_cast<void*>(this));
        return;
    }
    if (thread_) {
        // The loop ends by itself when the last instance finished. Called
        // from that loop (a status callback that starts again), it simply
        // goes on; otherwise the ended loop is joined and a new one started.
        if (thread_->get_id() == std::this_thread::get_id()) {
            running_ = true;
            return;
        }
        if (thread_->joinable()) thread_->join();
        thread_.reset();
    }
    // Set before the loop starts, so that a finish in its first pass can stop it.
    running_ = true;
    thread_ = std::make_unique<std::thread>([this] { runLoop(); });
}

void Player::stopThread() {
    if (!independentThread_) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] player not run independent thread", static_cast<void*>(this));
        return;
    }
    if (running_.exchange(false)) {
        if (auto wake = std::atomic_load(&wakeEvent_)) wake->notifyOne();
        return;
    }
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] player, already stopped", static_cast<void*>(this));
}

void Player::stopThreadOf(const std::shared_ptr<Player>& player) {
    if (player && player->independentThread_) player->stopThread();
}

void Player::joinThread(const std::shared_ptr<Player>& player) {
    if (player && player->independentThread_) player->joinThread();
}

void Player::joinThread() {
    if (thread_) {
        if (thread_->joinable()) thread_->join();
        thread_.reset();
    }
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] player stopped", static_cast<void*>(this));
}

void Player::runLoop() {
    kutil::threads::setThreadName("Player");
    const std::shared_ptr<kutil::threads::Semaphore> wake = std::atomic_load(&wakeEvent_);
    while (running_) {
        processOnce();
        const int64_t next = std::min(nextWakeTime(), kLongestSleepMs);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(next);
        {
            // Tested outside the semaphore's mutex (the test takes output
            // locks held by notifiers); a post after the count was read
            // cuts the sleep short, so none is lost.
            const uint64_t seen = wake->signalCount();
            if (running_ && isIdle()) wake->waitForSignalAfter(seen, deadline);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool Player::waitStopped(int32_t dataId, uint64_t count) {
    for (uint64_t i = 0; i <= count; ++i) {
        if (isStopped(dataId)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Driver operations.

bool Player::processOnce() {
    std::shared_ptr<Engine> engine = std::atomic_load(&driverEngine_);
    if (!engine) return false;
    engine->runOnce();
    bool finished;
    {
        std::lock_guard<std::mutex> lock(statusMutex_);
        finished = !anyRunning();
    }
    if (finished) engine->clearTimers();
    return finished;
}

bool Player::isIdle() {
    std::shared_ptr<Engine> engine = std::atomic_load(&driverEngine_);
    return !engine || engine->isIdle();
}

int64_t Player::nextWakeTime() {
    std::shared_ptr<Engine> engine = std::atomic_load(&driverEngine_);
    return engine ? engine->nextWakeTime() : Engine::kNoDeadlineMs;
}

void Player::setWakeEvent(std::shared_ptr<kutil::threads::Semaphore> event) {
    std::atomic_store(&wakeEvent_, event);
    std::lock_guard<std::mutex> lock(engineMutex_);
    if (engine_) engine_->setWakeSemaphore(std::move(event));
}

bool Player::stopDataId(int32_t dataId) { return stop(dataId, true); }

// Commands.

bool Player::postLocked(int32_t id, std::function<Engine::Error(Engine&)> handler) {
    if (!engine_) return false;
    Engine* engine = engine_.get();  // the message lives in, and runs on, this engine
    auto message = Engine::PlayerMsg::create(id, [engine, handler = std::move(handler)] { return handler(*engine); });
    return engine->enqueue(std::move(message));
}

bool Player::post(int32_t id, std::function<Engine::Error(Engine&)> handler) {
    std::lock_guard<std::mutex> lock(engineMutex_);
    return postLocked(id, std::move(handler));
}

bool Player::setDataSource(std::shared_ptr<DataSource> source, int32_t mode, int32_t dataId) {
    return post(Engine::kSetDataSource,
                [source, mode, dataId](Engine& e) { return e.handleSetDataSource(source, mode, dataId); });
}

bool Player::setDataSourceUri(const std::string& uri, int32_t fileOption, int32_t mode, int32_t dataId) {
    return post(Engine::kSetDataSourceUri, [uri, fileOption, mode, dataId](Engine& e) {
        return e.handleSetDataSourceUri(uri, fileOption, mode, dataId);
    });
}

bool Player::setDataOut(std::shared_ptr<DataOut> out, int32_t option, int32_t dataId) {
    return post(Engine::kSetDataOut,
                [out, option, dataId](Engine& e) { return e.handleSetDataOut(out, option, {dataId, -1, 0}); });
}

bool Player::setDataOutUri(const std::string& uri, int32_t option, int64_t renderHandle, int32_t dataId) {
    return post(Engine::kSetDataOutUri, [uri, option, renderHandle, dataId](Engine& e) {
        return e.handleSetDataOutUri(uri, option, 1, {dataId, -1, renderHandle});
    });
}

bool Player::setRepeat(bool repeat, int32_t dataId) {
    return post(Engine::kSetRepeat, [repeat, dataId](Engine& e) { return e.handleSetRepeat(repeat ? 1 : 0, dataId); });
}

bool Player::setPlayMode(int32_t mode, int32_t dataId) {
    return post(Engine::kSetPlayMode, [mode, dataId](Engine& e) { return e.handleSetPlayMode(mode, dataId); });
}

bool Player::setPlayRange(const PlayRange& range, int32_t dataId) {
    return post(Engine::kSetPlayRange, [range, dataId](Engine& e) { return e.handleSetPlayRange(range, dataId); });
}

bool Player::setDecodeMode(int32_t mode, int32_t /*ignored*/) {
    return post(Engine::kSetDecodeMode, [mode](Engine& e) { return e.handleSetDecodeMode(mode); });
}

bool Player::setRenderBindings(int32_t dataId, const Bindings& bindings) {
    std::lock_guard<std::mutex> lock(engineMutex_);
    if (!engine_) return false;
    bindings_[dataId] = bindings;
    return postLocked(Engine::kSetRenderBindings,
                      [dataId, bindings](Engine& e) { return e.handleSetRenderBindings(dataId, bindings); });
}

bool Player::setAvSyncMode(int32_t mode, int32_t dataId) {
    return post(Engine::kSetSyncMode, [mode, dataId](Engine& e) { return e.handleSetSyncMode(mode, dataId); });
}

bool Player::updateLifeTime(int32_t dataId) {
    return post(Engine::kUpdateLifeTime, [dataId](Engine& e) { return e.handleUpdateLifeTime(dataId); });
}

bool Player::setStartRule(int32_t rule, int32_t dataId) {
    return post(Engine::kSetReadyRule, [rule, dataId](Engine& e) { return e.handleSetReadyRule(rule, dataId); });
}

bool Player::setPlayRateRule(bool on, std::shared_ptr<PlayRateRule> rule, int32_t dataId) {
    return post(Engine::kSetPlayRateRule,
                [on, rule, dataId](Engine& e) { return e.handleSetPlayRateRule(on, rule, dataId); });
}

bool Player::setAudioFocus(const MediaID& focus) {
    return post(Engine::kSetAudioHandle, [focus](Engine& e) { return e.handleSetAudioHandle(focus); });
}

bool Player::setSpliceConfig(const SpliceConfig& config, int32_t dataId) {
    return post(Engine::kSetEncodeTarget,
                [config, dataId](Engine& e) { return e.handleSetEncodeTarget(config, dataId); });
}

bool Player::setPanorama(int32_t mode, double a, double b, int64_t value, const std::string& text,
                         const MediaID& key) {
    const PanoramaParams params{mode, a, b, value, text};
    return post(Engine::kSetPanorama, [params, key](Engine& e) { return e.handleSetPanorama(params, key); });
}

bool Player::setVideoSplice(int32_t spliceValue, const SpliceConfig& record) {
    return post(Engine::kSetVideoSplice,
                [spliceValue, record](Engine& e) { return e.handleSetVideoSplice(spliceValue, record); });
}

bool Player::setSplice(const SpliceConfig& config, int32_t /*dataId*/) {
    SpliceConfig record;
    for (int i = 0; i + 1 < 9; ++i) record.values[i] = config.values[i + 1];
    return setVideoSplice(config.values[0], record);
}

bool Player::setAllowPlay(bool allow, int32_t dataId) {
    return post(Engine::kSetAllowPlay, [allow, dataId](Engine& e) { return e.handleSetAllowPlay(allow, dataId); });
}

bool Player::setProcessParams(int64_t value0, int64_t value1, const MediaID& key) {
    return post(Engine::kSetAudioProcess,
                [value0, value1, key](Engine& e) { return e.handleSetAudioProcessParams(value0, value1, key); });
}

bool Player::enableAudioProcessor(bool enable, int32_t type, std::shared_ptr<void> reference, const MediaID& key) {
    return post(Engine::kSetAudioProcess, [enable, type, reference, key](Engine& e) {
        return e.handleSetAudioProcess(enable, type, reference, key);
    });
}

bool Player::enableEchoCancellation(bool enable, std::shared_ptr<FrameQueue> reference, const MediaID& key) {
    return enableAudioProcessor(enable, avprocess::Processor::kAudioAEC, std::move(reference), key);
}

bool Player::enableNoiseSuppression(bool enable, const MediaID& key) {
    return enableAudioProcessor(enable, avprocess::Processor::kAudioNS, nullptr, key);
}

bool Player::enableVoiceActivityDetection(bool enable, const MediaID& key) {
    return enableAudioProcessor(enable, avprocess::Processor::kAudioVAD, nullptr, key);
}

bool Player::enableEqualizer(bool enable, const MediaID& key) {
    return enableAudioProcessor(enable, avprocess::Processor::kAudioEQ, nullptr, key);
}

bool Player::enableVoiceChanger(bool enable, const MediaID& key) {
    return enableAudioProcessor(enable, avprocess::Processor::kAudioVC, nullptr, key);
}

bool Player::enableAutoGainControl(bool enable, const MediaID& key) {
    return enableAudioProcessor(enable, avprocess::Processor::kAudioAGC, nullptr, key);
}

bool Player::enableHowlingSuppression(bool enable, const MediaID& key) {
    return enableAudioProcessor(enable, avprocess::Processor::kAudioHS, nullptr, key);
}

bool Player::play(const PlayParams& params, int32_t dataId) {
    const bool posted = post(Engine::kPlay, [params, dataId](Engine& e) { return e.handlePlay(params, dataId); });
    if (params.startTime > 0) setPlayTime(dataId, params.startTime, 0);
    return posted;
}

bool Player::pauseProgram(int64_t renderHandle, int32_t dataId) {
    return post(Engine::kPause, [renderHandle, dataId](Engine& e) { return e.handlePause(renderHandle, dataId); });
}

bool Player::resumeProgram(int64_t renderHandle, int32_t dataId) {
    return post(Engine::kResume, [renderHandle, dataId](Engine& e) { return e.handleResume(renderHandle, dataId); });
}

bool Player::setVolume(float volume, int64_t renderHandle, int32_t dataId) {
    return post(Engine::kSetVolume, [volume, renderHandle, dataId](Engine& e) {
        return e.handleSetVolume(volume, renderHandle, dataId);
    });
}

bool Player::setVolumeQuiet(float volume, int64_t renderHandle, int32_t dataId) {
    return post(Engine::kSetRenderVolume, [volume, renderHandle, dataId](Engine& e) {
        return e.handleSetRenderVolume(volume, renderHandle, dataId);
    });
}

bool Player::reapplyVolume(int64_t renderHandle, int32_t dataId) {
    // Read on the engine's thread, in the order of the messages: every
    // volume message before this one has reported into the cache by then.
    return post(Engine::kSetVolume, [this, renderHandle, dataId](Engine& e) {
        return e.handleSetVolume(getVolume(dataId, renderHandle), renderHandle, dataId);
    });
}

bool Player::setProgramFlag(bool value, int32_t dataId) {
    return post(Engine::kSetAudioExcluded,
                [value, dataId](Engine& e) { return e.handleSetAudioExcluded(value, dataId); });
}

bool Player::stopRecord(int64_t renderHandle, int32_t dataId) {
    return post(Engine::kStopRecord,
                [renderHandle, dataId](Engine& e) { return e.handleStopRecord(renderHandle, dataId); });
}

bool Player::snapshot(std::shared_ptr<SnapshotRequest> request, int64_t renderHandle, int32_t dataId) {
    return post(Engine::kSnapshot, [request, renderHandle, dataId](Engine& e) {
        return e.handleSnapshot(request, renderHandle, dataId);
    });
}

bool Player::snapshot(const SnapshotRequest& request, int64_t renderHandle, int32_t dataId) {
    return snapshot(std::make_shared<SnapshotRequest>(request), renderHandle, dataId);
}

bool Player::captureFrame(std::shared_ptr<kmedia::Frame> target, int32_t mode, int64_t renderHandle, int32_t dataId) {
    return post(Engine::kCaptureFrame, [target, mode, renderHandle, dataId](Engine& e) {
        return e.handleCaptureFrame(target, mode, renderHandle, dataId);
    });
}

bool Player::changePlayParams(const PlayOptions& options, int32_t dataId) {
    const bool posted = post(Engine::kChangePlayOptions,
                             [options, dataId](Engine& e) { return e.handleChangePlayOptions(options, dataId); });
    if (options.startTime > 0) setPlayTime(dataId, options.startTime, 0);
    return posted;
}

bool Player::changeStreamType(int32_t streamType, int32_t dataId) {
    return post(Engine::kChangeResolution,
                [streamType, dataId](Engine& e) { return e.handleChangeResolution(streamType, dataId); });
}

bool Player::changeChannels(const std::vector<int32_t>& add, const std::vector<int32_t>& remove, int32_t dataId) {
    return post(Engine::kChangeChannel,
                [add, remove, dataId](Engine& e) { return e.handleChangeChannel(add, remove, dataId); });
}

bool Player::setFakeSlice(bool value, int32_t dataId) {
    return post(Engine::kSetFakeSlice, [value, dataId](Engine& e) { return e.handleSetFakeSlice(value, dataId); });
}

bool Player::switchToRelay(int64_t renderHandle) {
    return post(Engine::kSwitchConnection, [renderHandle](Engine& e) { return e.handleSwitchConnection(renderHandle); });
}

bool Player::stop(int32_t dataId, bool immediately) {
    return post(Engine::kStop, [dataId, immediately](Engine& e) { return e.handleStop(dataId, immediately); });
}

bool Player::setVideoQueueSize(int32_t dataId, int32_t value) {
    if (value <= 0) return false;
    return post(Engine::kSetFrameQueueSize,
                [dataId, value](Engine& e) { return e.handleSetFrameQueueSize(value, dataId); });
}

bool Player::startSnapshotSequence(int32_t dataId, std::shared_ptr<SnapshotSequenceParams> params) {
    return post(Engine::kStartMultiSnapshot,
                [dataId, params](Engine& e) { return e.handleStartMultiSnapshot(params, dataId); });
}

bool Player::startSnapshotSequence(int32_t dataId, const SnapshotSequenceParams& params) {
    return startSnapshotSequence(dataId, std::make_shared<SnapshotSequenceParams>(params));
}

bool Player::stopSnapshotSequence(int32_t dataId) {
    return post(Engine::kStopMultiSnapshot, [dataId](Engine& e) { return e.handleStopMultiSnapshot(dataId); });
}

bool Player::setSequenceTaskLimit(int32_t dataId, int32_t value) {
    if (value <= 0) return false;
    return post(Engine::kSetEncodeFrameQueueSize,
                [dataId, value](Engine& e) { return e.handleSetEncodeFrameQueueSize(value, dataId); });
}

bool Player::setAuxRenderBindings(int32_t dataId, const Bindings& bindings) {
    return post(Engine::kSetAuxRenderBindings,
                [dataId, bindings](Engine& e) { return e.handleSetAuxRenderBindings(dataId, bindings); });
}

bool Player::setAudioFrequencyCallback(Encode::AudioFrequencyCallback callback, int32_t dataId, int32_t programId) {
    return post(Engine::kSetAudioDataCallback, [callback, dataId, programId](Engine& e) {
        return e.handleSetAudioDataCallback(callback, {dataId, programId});
    });
}

bool Player::postRecord(const std::string& uri, int32_t option, const MediaID& target, const PlayParams& params) {
    std::lock_guard<std::mutex> lock(engineMutex_);
    const bool first = postLocked(Engine::kSetDataOutUri, [uri, option, target](Engine& e) {
        return e.handleSetDataOutUri(uri, option, 1, target);
    });
    const int32_t dataId = target.dataID;
    const bool second =
        postLocked(Engine::kPlay, [params, dataId](Engine& e) { return e.handlePlay(params, dataId); });
    return first && second;
}

bool Player::postOutput(std::shared_ptr<DataOut> out, const MediaID& target) {
    std::lock_guard<std::mutex> lock(engineMutex_);
    const bool first = postLocked(Engine::kSetDataOut,
                                  [out, target](Engine& e) { return e.handleSetDataOut(out, 1, target); });
    const int32_t dataId = target.dataID;
    const bool second =
        postLocked(Engine::kPlay, [dataId](Engine& e) { return e.handlePlay(PlayParams(), dataId); });
    return first && second;
}

bool Player::recordToUri(const std::string& uri, int32_t option, int32_t dataId) {
    return postRecord(uri, option, {dataId, -1, 0}, PlayParams());
}

bool Player::recordRangeToUri(const std::string& uri, int32_t option, int32_t dataId, int64_t startTime,
                              int64_t endTime) {
    PlayParams params;
    params.startTime = startTime;
    params.endTime = endTime;
    return postRecord(uri, option, {dataId, -1, 0}, params);
}

bool Player::recordAllToUri(const std::string& uri, int32_t option) {
    return postRecord(uri, option, {kAllDataIds, 0, 0}, PlayParams());
}

bool Player::recordTalkToUri(const std::string& uri, int32_t option) {
    return postRecord(uri, option, {kTalkCaptureDataId, -1, 0}, PlayParams());
}

bool Player::sendTalk(std::shared_ptr<DataOut> out) { return postOutput(std::move(out), {kTalkCaptureDataId, -1, 0}); }

bool Player::attachOutputAndPlay(std::shared_ptr<DataOut> out, int32_t dataId) {
    return postOutput(std::move(out), {dataId, -1, 0});
}

bool Player::recordToFile(const std::string& path, int64_t startTime, int64_t endTime, bool append,
                          int32_t dataId) {
    auto file = std::make_shared<DataOutFile>(path, DataOut::kFormatMP4);
    // Set up on the caller's thread: the file is opened (or, to append,
    // its recording restored) before the engine ever sees the output.
    if (!file->openDirect(startTime, endTime, append)) return false;
    const MediaID target{dataId, -1, 0};
    PlayParams params;
    params.startTime = startTime;
    params.endTime = endTime;
    std::lock_guard<std::mutex> lock(engineMutex_);
    std::shared_ptr<DataOut> out = std::move(file);
    if (!postLocked(Engine::kSetDataOut, [out, target](Engine& e) { return e.handleSetDataOut(out, 1, target); }))
        return false;
    return postLocked(Engine::kPlay, [params, dataId](Engine& e) { return e.handlePlay(params, dataId); });
}

void Player::setErrorHandler(std::function<void(int32_t)> onError) {
    std::lock_guard<std::mutex> lock(engineMutex_);
    if (engine_) engine_->setErrorHandler(std::move(onError));
}

// Direct render operations.

bool Player::withRender(const std::function<void(RenderManager&)>& call) {
    std::lock_guard<std::mutex> lock(engineMutex_);
    if (!engine_) return false;
    call(engine_->renderManager());
    return true;
}

void Player::reportRender(int32_t value, int64_t handle, int32_t dataId) {
    // engineMutex_ is held: the bindings copy is read under it.
    int32_t programId = handle == 0 ? -1 : -2;
    auto bound = bindings_.find(dataId);
    if (handle != 0 && bound != bindings_.end()) {
        for (const auto& [id, h] : bound->second) {
            if (h == handle) programId = id;
        }
    }
    onRenderResult(value, {dataId, programId, handle});
}

bool Player::zoom(const render::ZoomRect* rect, int64_t handle, int32_t dataId) {
    return withRender([&](RenderManager& m) {
        reportRender(rect ? m.zoom(handle, *rect) : -1, handle, dataId);
    });
}

bool Player::cancelZoom(int64_t handle, int32_t dataId) {
    return withRender([&](RenderManager& m) {
        m.cancelZoom(handle);
        reportRender(0, handle, dataId);
    });
}

bool Player::mouseEvent(const render::MouseEventInfo* event, int64_t handle, int32_t dataId) {
    return withRender([&](RenderManager& m) {
        reportRender(event ? m.mouseEvent(handle, *event) : -1, handle, dataId);
    });
}

bool Player::queryRender(int64_t value, int64_t handle, int32_t dataId) {
    return withRender([&](RenderManager& m) {
        reportRender(m.getRenderState(handle, static_cast<int32_t>(value)), handle, dataId);
    });
}

bool Player::setCruise(bool on, int64_t handle) {
    return withRender([&](RenderManager& m) { m.setCruise(handle, on ? 1 : 0); });
}

bool Player::paint(int64_t handle) {
    return withRender([&](RenderManager& m) { m.onPaint(handle); });
}

bool Player::resize(int64_t handle) {
    return withRender([&](RenderManager& m) { m.onSize(handle); });
}

bool Player::setDisplayMode(std::shared_ptr<render::DisplayParam> mode, int64_t handle, int32_t value) {
    if (!mode) return false;
    return withRender([&](RenderManager& m) {
        kutil::Log::print(kutil::Log::Debug, "Engine", "[%p] set display mode:%d:%d", static_cast<void*>(this), value,
                          mode->displayMode);
        m.setDisplayParam(handle, mode);
    });
}

bool Player::setDisplayModeEx(std::shared_ptr<render::DisplayInfo> mode, int64_t handle, int32_t value) {
    if (!mode) return false;
    return withRender([&](RenderManager& m) {
        kutil::Log::print(kutil::Log::Debug, "Engine", "[%p] set display mode:%d:%d", static_cast<void*>(this), value,
                          mode->type);
        m.setDisplayInfo(handle, mode);
    });
}

bool Player::setScaleMode(int32_t mode, double ratio, int64_t handle, int32_t /*logValue*/) {
    return withRender([&](RenderManager& m) {
        kutil::Log::print(kutil::Log::Debug, "Engine", "[%p] set scale mode:%d", static_cast<void*>(this), mode);
        m.setScaleMode(handle, mode, ratio);
    });
}

bool Player::setTransformType(int32_t type, int64_t handle, int32_t value) {
    return withRender([&](RenderManager& m) {
        kutil::Log::print(kutil::Log::Debug, "Engine", "[%p] set Transform type:%d:%d", static_cast<void*>(this), type,
                          value);
        m.setTransformType(handle, type);
    });
}

bool Player::getDisplayParam(int64_t handle, render::DisplayParam& out) {
    return withRender([&](RenderManager& m) { m.getDisplayParam(handle, out); });
}

}  // namespace kmedia::player
