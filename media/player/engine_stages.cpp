// What the engine does at each stage operation while the stage itself does
// not exist: there is no decode, processing, render or output stage to wait
// for, so drains and flushes are done at once, render-manager calls go
// nowhere, and requests for outputs and processing fail the way the engine
// answers for something it cannot make. The stages' own code replaces
// these bodies.

#include "media/player/engine.h"
#include "util/log/log.h"

namespace kmedia::player {

namespace {
constexpr const char* kTag = "Engine";
}  // namespace

void Engine::stopInstance(MediaInstance& instance) {
    instance.stopping = true;
    // No stage but the source can be running; the source may finish later.
    instance.stateFlags |= kStageAll & ~kStageSource;
    stopSource(instance);
}

bool Engine::stopSource(MediaInstance& instance) {
    if (instance.stateFlags & kStageSource) return true;
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] [%d] send stop to DataSource", static_cast<void*>(this),
                      instance.dataId);
    if (!instance.source || instance.source->state == DataSource::kStopped || instance.source->stop() == 0) {
        instance.stateFlags |= kStageSource;
        return true;
    }
    // The source reports the end of its stop (onSourceStopped).
    return false;
}

bool Engine::drainDecode(MediaInstance& instance) {
    instance.stateFlags |= kStageDecode;
    return true;
}

bool Engine::drainProcess(MediaInstance& instance) {
    instance.stateFlags |= kStageProcess;
    return true;
}

bool Engine::drainRender(MediaInstance& instance) {
    instance.stateFlags |= kStageRender;
    return true;
}

bool Engine::drainEncode(MediaInstance& instance) {
    instance.stateFlags |= kStageEncode;
    return true;
}

bool Engine::drainDataOut(MediaInstance& instance) {
    instance.stateFlags |= kStageDataOut;
    return true;
}

void Engine::checkTasksFinished(MediaInstance& instance) {
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] [%d]Task Finished", static_cast<void*>(this), instance.dataId);
    instance.stateFlags |= kStageTasks;
}

void Engine::resetStageFlags(MediaInstance& instance) {
    instance.stateFlags = 0;
    for (auto& [id, program] : instance.programs) program->flags = 0;
}

void Engine::flushInstance(MediaInstance& /*instance*/) {}

void Engine::checkFlushFinished(MediaInstance& instance) {
    // Nothing was flushing: the new options are in place once the source took them.
    if (!(instance.stateFlags & kStageSource)) return;
    instance.stateFlags &= ~kStageSource;
    instance.renderFlushing = false;
    for (auto& [id, program] : instance.programs) {
        if (program->state == 3 || program->state == 4) program->state = 2;
    }
}

void Engine::setSpeed(MediaInstance& instance, int32_t num, int32_t den) {
    instance.speedNum = num;
    instance.speedDen = den;
}

void Engine::startProgramRender(MediaInstance& /*instance*/, MediaProgram& /*program*/) {}
void Engine::updateProgramBuffers(MediaInstance& /*instance*/, MediaProgram& /*program*/) {}

void Engine::finishSource(MediaInstance& instance, int32_t /*programId*/, int32_t status, int32_t error) {
    instance.stateFlags |= kStageSource;
    if (status == -1) instance.errorCode = error;
    // Without stages to drain, a source that ended ends its instance.
    if (!instance.stopping && !instance.draining) stopInstance(instance);
}

void Engine::setupProgram(MediaInstance& /*instance*/, MediaProgram& /*program*/, int32_t /*changeType*/) {}

void Engine::removeProgram(MediaInstance& instance, int32_t programId) { instance.programs.erase(programId); }

void Engine::renderSetVolume(int64_t, float) {}
void Engine::renderSetMode(int64_t, int32_t) {}
void Engine::renderResetAvSync(int64_t) {}
void Engine::renderSetAvSyncParams(int64_t, const PlayRateRule&) {}
void Engine::renderEnableAvSyncParams(int64_t, bool) {}
void Engine::renderUnregisterStatistics(int64_t) {}

std::unique_ptr<ProcessContext> Engine::newProcessContext() { return nullptr; }
void Engine::addPanorama(ProcessContext&, const PanoramaParams&) {}
void Engine::addVideoSplice(ProcessContext&, int32_t, const SpliceConfig&) {}
void Engine::setAudioProcessor(bool, int32_t, std::shared_ptr<void>, MediaID) {}
void Engine::setAudioProcessorParams(ProcessContext&, int64_t, int64_t) {}

void Engine::takeSnapshot(MediaInstance& instance, std::shared_ptr<SnapshotRequest>, int64_t handle) {
    // Nothing can take a picture yet: the request fails as a snapshot
    // without a frame does.
    if (listener_) {
        listener_->onSnapshotStatus({0, kErrorMissing, 0, std::string()},
                                    {instance.dataId, instance.programIdOfHandle(handle), handle});
    }
}

void Engine::takeCapture(MediaInstance& instance, std::shared_ptr<kmedia::Frame> target, int32_t, int64_t handle) {
    if (listener_) {
        listener_->onCaptureResult({0, kErrorMissing, std::move(target)},
                                   {instance.dataId, instance.programIdOfHandle(handle), handle});
    }
}

bool Engine::startMultiSnapshot(MediaInstance&, std::shared_ptr<SnapshotSequenceParams>) { return false; }
void Engine::stopMultiSnapshot(MediaInstance&) { removeTimer(kSnapshotTimer); }
void Engine::onSnapshotTimer() {}

std::shared_ptr<DataOut> Engine::createDataOutByUri(const std::string& uri, int32_t /*fileFormat*/) {
    kutil::Log::print(kutil::Log::Error, kTag, "[%p] unsupport dataout uri:%s", static_cast<void*>(this), uri.c_str());
    return nullptr;
}

Engine::Error Engine::setupDataOut(std::shared_ptr<DataOut> /*dataOut*/, int32_t /*forceEncode*/, MediaID key) {
    if (getInstance(key.dataID)->stopping) return kDefer;
    failDataOut(key, kErrorDataOutUri);
    return kFailed;
}

Engine::Error Engine::setupAllDataOut(std::shared_ptr<DataOut> /*dataOut*/, MediaID key) {
    failDataOut(key, kErrorDataOutUri);
    return kFailed;
}

std::shared_ptr<DataSource> Engine::makeFileSource(const std::string&, int32_t) { return nullptr; }
std::shared_ptr<DataSource> Engine::makeRtspSource(const std::string&) { return nullptr; }

}  // namespace kmedia::player
