// The engine's posting operations: each wraps its message's handler, with
// copies of the arguments, in a PlayerMsg for the driving thread.

#include "media/avprocess/processor.h"
#include "media/player/engine.h"

namespace kmedia::player {

namespace {
// The message runs on the engine that queued it, so it may hold it plainly.
template <typename Handler>
bool postTo(Engine* engine, int32_t id, Handler handler) {
    return engine->enqueue(Engine::PlayerMsg::create(id, std::move(handler)));
}
}  // namespace

bool Engine::setDataSource(std::shared_ptr<DataSource> source, int32_t role, int32_t dataId) {
    return postTo(this, kSetDataSource,
                  [this, source, role, dataId] { return handleSetDataSource(source, role, dataId); });
}

bool Engine::setDataSourceUri(const std::string& uri, int32_t fileMode, int32_t role, int32_t dataId) {
    return postTo(this, kSetDataSourceUri,
                  [this, uri, fileMode, role, dataId] { return handleSetDataSourceUri(uri, fileMode, role, dataId); });
}

bool Engine::setDataOut(std::shared_ptr<DataOut> dataOut, int32_t forceEncode, MediaID key) {
    return postTo(this, kSetDataOut,
                  [this, dataOut, forceEncode, key] { return handleSetDataOut(dataOut, forceEncode, key); });
}

bool Engine::setDataOutUri(const std::string& uri, int32_t fileMode, int32_t forceEncode, MediaID key) {
    return postTo(this, kSetDataOutUri, [this, uri, fileMode, forceEncode, key] {
        return handleSetDataOutUri(uri, fileMode, forceEncode, key);
    });
}

bool Engine::setRepeat(bool repeat, int32_t dataId) {
    return postTo(this, kSetRepeat, [this, repeat, dataId] { return handleSetRepeat(repeat ? 1 : 0, dataId); });
}

bool Engine::setPlayMode(int32_t mode, int32_t dataId) {
    return postTo(this, kSetPlayMode, [this, mode, dataId] { return handleSetPlayMode(mode, dataId); });
}

bool Engine::setDecodeMode(int32_t mode) {
    return postTo(this, kSetDecodeMode, [this, mode] { return handleSetDecodeMode(mode); });
}

bool Engine::setRenderBindings(int32_t dataId, const MediaInstance::Bindings& bindings) {
    return postTo(this, kSetRenderBindings,
                  [this, dataId, bindings] { return handleSetRenderBindings(dataId, bindings); });
}

bool Engine::setSyncMode(int32_t mode, int32_t dataId) {
    return postTo(this, kSetSyncMode, [this, mode, dataId] { return handleSetSyncMode(mode, dataId); });
}

bool Engine::setReadyRule(int32_t rule, int32_t dataId) {
    return postTo(this, kSetReadyRule, [this, rule, dataId] { return handleSetReadyRule(rule, dataId); });
}

bool Engine::setPlayRateRule(bool enable, std::shared_ptr<PlayRateRule> rule, int32_t dataId) {
    return postTo(this, kSetPlayRateRule,
                  [this, enable, rule, dataId] { return handleSetPlayRateRule(enable, rule, dataId); });
}

bool Engine::setAudioHandle(MediaID focus) {
    return postTo(this, kSetAudioHandle, [this, focus] { return handleSetAudioHandle(focus); });
}

bool Engine::setEncodeTarget(const SpliceConfig& target, int32_t dataId) {
    return postTo(this, kSetEncodeTarget, [this, target, dataId] { return handleSetEncodeTarget(target, dataId); });
}

bool Engine::setPanorama(int32_t value0, double value1, double value2, int64_t value3, const std::string& text,
                         MediaID key) {
    const PanoramaParams params{value0, value1, value2, value3, text};
    return postTo(this, kSetPanorama, [this, params, key] { return handleSetPanorama(params, key); });
}

bool Engine::setVideoSplice(const SpliceConfig& record, int32_t spliceValue) {
    return postTo(this, kSetVideoSplice,
                  [this, spliceValue, record] { return handleSetVideoSplice(spliceValue, record); });
}

bool Engine::setAllowPlay(bool allow, int32_t dataId) {
    return postTo(this, kSetAllowPlay, [this, allow, dataId] { return handleSetAllowPlay(allow, dataId); });
}

bool Engine::enableEchoCancellation(bool enable, std::shared_ptr<void> reference, MediaID key) {
    return postTo(this, kSetAudioProcess, [this, enable, reference, key] {
        return handleSetAudioProcess(enable, avprocess::Processor::kAudioAEC, reference, key);
    });
}

bool Engine::enableNoiseSuppression(bool enable, MediaID key) {
    return postTo(this, kSetAudioProcess, [this, enable, key] {
        return handleSetAudioProcess(enable, avprocess::Processor::kAudioNS, nullptr, key);
    });
}

bool Engine::enableVoiceActivityDetection(bool enable, MediaID key) {
    return postTo(this, kSetAudioProcess, [this, enable, key] {
        return handleSetAudioProcess(enable, avprocess::Processor::kAudioVAD, nullptr, key);
    });
}

bool Engine::enableEqualizer(bool enable, MediaID key) {
    return postTo(this, kSetAudioProcess, [this, enable, key] {
        return handleSetAudioProcess(enable, avprocess::Processor::kAudioEQ, nullptr, key);
    });
}

bool Engine::enableVoiceChange(bool enable, MediaID key) {
    return postTo(this, kSetAudioProcess, [this, enable, key] {
        return handleSetAudioProcess(enable, avprocess::Processor::kAudioVC, nullptr, key);
    });
}

bool Engine::enableAutoGainControl(bool enable, MediaID key) {
    return postTo(this, kSetAudioProcess, [this, enable, key] {
        return handleSetAudioProcess(enable, avprocess::Processor::kAudioAGC, nullptr, key);
    });
}

bool Engine::enableHowlingSuppression(bool enable, MediaID key) {
    return postTo(this, kSetAudioProcess, [this, enable, key] {
        return handleSetAudioProcess(enable, avprocess::Processor::kAudioHS, nullptr, key);
    });
}

bool Engine::setAudioProcessorParams(int64_t value0, int64_t value1, MediaID key) {
    return postTo(this, kSetAudioProcess,
                  [this, value0, value1, key] { return handleSetAudioProcessParams(value0, value1, key); });
}

bool Engine::play(const PlayParams& params, int32_t dataId) {
    return postTo(this, kPlay, [this, params, dataId] { return handlePlay(params, dataId); });
}

bool Engine::pause(int64_t renderHandle, int32_t dataId) {
    return postTo(this, kPause, [this, renderHandle, dataId] { return handlePause(renderHandle, dataId); });
}

bool Engine::resume(int64_t renderHandle, int32_t dataId) {
    return postTo(this, kResume, [this, renderHandle, dataId] { return handleResume(renderHandle, dataId); });
}

bool Engine::setVolume(float volume, int64_t renderHandle, int32_t dataId) {
    return postTo(this, kSetVolume,
                  [this, volume, renderHandle, dataId] { return handleSetVolume(volume, renderHandle, dataId); });
}

bool Engine::setRenderVolume(float volume, int64_t renderHandle, int32_t dataId) {
    return postTo(this, kSetRenderVolume, [this, volume, renderHandle, dataId] {
        return handleSetRenderVolume(volume, renderHandle, dataId);
    });
}

bool Engine::setAudioExcluded(bool excluded, int32_t dataId) {
    return postTo(this, kSetAudioExcluded,
                  [this, excluded, dataId] { return handleSetAudioExcluded(excluded, dataId); });
}

bool Engine::stopRecord(int64_t renderHandle, int32_t dataId) {
    return postTo(this, kStopRecord, [this, renderHandle, dataId] { return handleStopRecord(renderHandle, dataId); });
}

bool Engine::snapshot(std::shared_ptr<SnapshotRequest> request, int64_t renderHandle, int32_t dataId) {
    return postTo(this, kSnapshot,
                  [this, request, renderHandle, dataId] { return handleSnapshot(request, renderHandle, dataId); });
}

bool Engine::captureFrame(std::shared_ptr<kmedia::Frame> target, int32_t mode, int64_t renderHandle,
                          int32_t dataId) {
    return postTo(this, kCaptureFrame, [this, target, mode, renderHandle, dataId] {
        return handleCaptureFrame(target, mode, renderHandle, dataId);
    });
}

bool Engine::changePlayOptions(const PlayOptions& options, int32_t dataId) {
    return postTo(this, kChangePlayOptions,
                  [this, options, dataId] { return handleChangePlayOptions(options, dataId); });
}

bool Engine::changeResolution(int32_t resolution, int32_t dataId) {
    return postTo(this, kChangeResolution,
                  [this, resolution, dataId] { return handleChangeResolution(resolution, dataId); });
}

bool Engine::changeChannels(const std::vector<int32_t>& first, const std::vector<int32_t>& second, int32_t dataId) {
    return postTo(this, kChangeChannel,
                  [this, first, second, dataId] { return handleChangeChannel(first, second, dataId); });
}

bool Engine::setFakeSlice(bool fakeSlice, int32_t dataId) {
    return postTo(this, kSetFakeSlice, [this, fakeSlice, dataId] { return handleSetFakeSlice(fakeSlice, dataId); });
}

bool Engine::switchConnection(int64_t renderHandle) {
    return postTo(this, kSwitchConnection, [this, renderHandle] { return handleSwitchConnection(renderHandle); });
}

bool Engine::stop(int32_t dataId, bool immediately) {
    return postTo(this, kStop, [this, dataId, immediately] { return handleStop(dataId, immediately); });
}

bool Engine::setFrameQueueSize(int32_t dataId, int32_t n) {
    return postTo(this, kSetFrameQueueSize, [this, dataId, n] { return handleSetFrameQueueSize(n, dataId); });
}

bool Engine::startMultiSnapshot(int32_t dataId, std::shared_ptr<SnapshotSequenceParams> plan) {
    return postTo(this, kStartMultiSnapshot, [this, dataId, plan] { return handleStartMultiSnapshot(plan, dataId); });
}

bool Engine::stopMultiSnapshot(int32_t dataId) {
    return postTo(this, kStopMultiSnapshot, [this, dataId] { return handleStopMultiSnapshot(dataId); });
}

bool Engine::setEncodeFrameQueueSize(int32_t dataId, int32_t n) {
    return postTo(this, kSetEncodeFrameQueueSize,
                  [this, dataId, n] { return handleSetEncodeFrameQueueSize(n, dataId); });
}

bool Engine::setAuxRenderBindings(int32_t dataId, const MediaInstance::Bindings& bindings) {
    return postTo(this, kSetAuxRenderBindings,
                  [this, dataId, bindings] { return handleSetAuxRenderBindings(dataId, bindings); });
}

bool Engine::updateLifeTime(int32_t dataId) {
    return postTo(this, kUpdateLifeTime, [this, dataId] { return handleUpdateLifeTime(dataId); });
}

bool Engine::setAudioDataCallback(Encode::AudioFrequencyCallback callback, int32_t dataId, int32_t programId) {
    return postTo(this, kSetAudioDataCallback, [this, callback, dataId, programId] {
        return handleSetAudioDataCallback(callback, {dataId, programId});
    });
}

}  // namespace kmedia::player
