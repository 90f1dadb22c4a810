// The stages behind a played program: decode and render set-up when the
// source announces a program's media, the stage reports, the immediate
// stop, the drain chain and the flush, and the processors the engine puts
// into its process contexts. Outputs are made beside it (engine_outputs);
// a processor that is not built in fails the way the engine answers for
// something it cannot make.

#include "media/player/engine.h"

#include <chrono>
#include <thread>

#include "media/avprocess/audio_processor.h"
#include "media/avprocess/create_processor.h"
#include "media/avprocess/video_panorama.h"
#include "media/avprocess/video_pixel_format_convert.h"
#include "media/avprocess/video_splice.h"
#include "media/player/data_source_file.h"
#include "media/player/data_source_rtsp.h"
#include "media/render/render_manager.h"
#include "util/log/log.h"

namespace kmedia::player {

namespace {
constexpr const char* kTag = "Engine";
constexpr int32_t kErrorNoRenderHandle = -600826;  // a played program without a render window
constexpr int32_t kErrorDecoderEnded = -600829;    // a decoder ended while its instance plays
constexpr int32_t kProgramComplete = kStageDecode | kStageRender;
// How long a going engine waits for the renders it stopped to end.
constexpr int64_t kRenderReleaseMs = 2000;

void* self(const Engine* engine) { return const_cast<Engine*>(engine); }

// A process context that `instance`'s stages count on: its own, or the
// shared splice, unless an instance other than `instance` is draining the
// splice: that stop carries the other drain to its end, so a flush of
// `instance`, or a new count of its stages, must leave it and its done flags alone.
bool ownContext(const std::map<int32_t, std::unique_ptr<MediaInstance>>& instances, const MediaInstance& instance,
                const ProgramKey& key, const ProcessContext& context) {
    if (key.dataId != kAllDataIds) return key.dataId == instance.dataId;
    if (!context.stopping) return true;
    for (const auto& [dataId, other] : instances) {
        if (other.get() != &instance && other->draining) return false;
    }
    return true;
}
}  // namespace

RenderManager& Engine::renderManager() {
    RenderManager* manager = renderManager_.load();
    if (!manager) {
        // Every thread that finds none picks the same process-wide one.
        RenderManager* expected = nullptr;
        manager = &render::RenderManagerWindows::instance();
        if (!renderManager_.compare_exchange_strong(expected, manager)) manager = expected;
    }
    return *manager;
}

// The native window a program draws into: the window bound beside its
// render handle, else the handle itself (owners that bind no window use
// their window as the handle).
static render::NativeWindow windowOf(MediaInstance& instance, const MediaProgram& program) {
    const int64_t window = instance.auxHandleOfProgram(program.programId);
    return static_cast<render::NativeWindow>(window != 0 ? window : program.renderHandle);
}

bool Engine::isAudioExcluded(const MediaInstance& instance, int64_t handle) const {
    return instance.programFlag != 0 || (audioFocusSet_ && audioFocus_.pRenderHandle != handle) ||
           instance.speedNum != instance.speedDen;
}

void Engine::setupProgram(MediaInstance& instance, MediaProgram& program, int32_t changeType) {
    if (instance.mode == kModeDecodeOnly && instance.dataId == kThumbnailDataId && changeType == 1) {
        setupDecodeOnlyProgram(instance, program);
        return;
    }
    if (instance.mode == kModeDecodeOnly) {
        setupDataOutProgram(instance, program, changeType);
        return;
    }
    if (instance.mode != kModePlay) return;
    if (program.renderHandle == 0) program.renderHandle = instance.handleOfProgram(program.programId);
    if (program.renderHandle == 0) {
        instance.errorCode = kErrorNoRenderHandle;
        stopInstance(instance);
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] set render handle first", self(this));
        return;
    }
    auto videoEs = program.esQueue(0);
    auto audioEs = program.esQueue(1);
    const bool excluded = isAudioExcluded(instance, program.renderHandle);
    auto videoFrames = program.frameQueue(false, false);
    auto audioFrames = program.frameQueue(true, false);
    routeProgramAudio(instance, program.programId, false);
    if (changeType == 1) {
        if (program.mediaInfo.videoCodec == codec::kRawVideo && !setupRawVideoProcessing(instance, program)) return;
        addRenderProgram(instance, program, excluded);
        if (!program.decodeStage && program.mediaInfo.videoCodec != codec::kRawVideo) {
            makeDecodeStage(instance, program).setLiveDropEnabled(instance.playMode == 1);
        }
        program.state = 1;
        setSpeed(instance, instance.speedNum, instance.speedDen);
    } else {
        render::RenderProgram info;
        info.window = windowOf(instance, program);
        info.handle = program.renderHandle;
        info.audioInput = excluded ? nullptr : program.frameQueue(true, true);
        info.videoInput = program.frameQueue(false, true);
        renderManager().updateProgram(info);
        if (info.audioInput) renderSetVolume(program.renderHandle, program.volume);
    }
    if (program.decodeStage) {
        program.decodeStage->applyMediaInfo(program.mediaInfo);
        program.decodeStage->setOutputQueues(videoFrames, audioFrames);
        program.decodeStage->setInputQueues(videoEs, audioEs);
        program.decodeStage->setAudioDisabled(excluded);
        if (instance.source) instance.source->setProgramQueues(program.programId, videoEs, audioEs);
    } else if (instance.source) {
        instance.source->setFrameQueues(videoFrames, nullptr);
    }
    // A render that takes a frame makes room for the decoder: wake the engine.
    for (const auto& queue : {program.frameQueue(false, true), program.frameQueue(true, true)}) {
        if (queue) queue->setWriteEvent(wakeEvent_);
    }
}

void Engine::addRenderProgram(MediaInstance& instance, MediaProgram& program, bool audioExcluded) {
    const int64_t handle = program.renderHandle;
    std::weak_ptr<Engine> weak = weak_from_this();
    RenderStatusCallbacks callbacks;
    // Each runs on a render thread and only hands its event to the driving thread.
    callbacks.onPlayTime = [weak](int64_t h, int64_t timeMs, int64_t value) {
        postCallback(weak, [weak, h, timeMs, value] {
            if (auto engine = weak.lock()) engine->onRenderPlayTime(h, timeMs, value);
        }, "render update play time");
    };
    callbacks.onPlayPTS = [weak](int64_t h, int64_t pts) {
        postCallback(weak, [weak, h, pts] {
            if (auto engine = weak.lock()) engine->onRenderedFrame(h, pts);
        }, "render update play pts");
    };
    callbacks.onFlushed = [weak](int64_t h) {
        postCallback(weak, [weak, h] {
            if (auto engine = weak.lock()) engine->onRenderFlushed(h);
        }, "render flush");
    };
    callbacks.onSnapshotFinished = [weak](int64_t h, bool succeeded, const std::string& path, int32_t kind) {
        postCallback(weak, [weak, h, succeeded, path, kind] {
            if (auto engine = weak.lock()) engine->onRenderSnapshotFinished(h, succeeded, path, kind);
        }, "render snapshot finished");
    };
    callbacks.onFinished = [weak](int64_t h) {
        postCallback(weak, [weak, h] {
            if (auto engine = weak.lock()) engine->onRenderFinished(h);
        }, "render finished");
    };
    RenderManager& manager = renderManager();
    manager.registerStatusCallback(handle, callbacks);
    render::RenderProgram info;
    info.window = windowOf(instance, program);
    info.handle = handle;
    info.audioInput = audioExcluded ? nullptr : program.frameQueue(true, true);
    info.videoInput = program.frameQueue(false, true);
    renderHandlesPlaying_.insert(handle);
    renderHandlesHeld_.insert(handle);
    manager.addProgram(info);
    // A volume set before the render existed (a window muted at its start).
    if (info.audioInput && program.volume != 1.0f) renderSetVolume(handle, program.volume);
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] add render program, handle:%lld", self(this),
                      static_cast<long long>(handle));
    if (instance.source && instance.source->firstPts() >= 0) {
        const int64_t pts = instance.source->firstPts();
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] setFirstPlayPTS:%lld", self(this), static_cast<long long>(pts));
        manager.setFirstPlayPTS(handle, pts);
    }
    if (instance.renderParamsOn) {
        renderSetAvSyncParams(handle, instance.renderParams);
        renderEnableAvSyncParams(handle, true);
    }
    manager.setSyncMode(handle, instance.avSyncMode, 0);
}

void Engine::removeProgram(MediaInstance& instance, int32_t programId) {
    MediaProgram* program = instance.getProgram(programId, false);
    // Its recording ends now: left open, the file would stay unfinished
    // until the whole play ends, and the program, back, could not be
    // recorded again.
    removeProgramOutput(instance, programId);
    // The renders go first; the program stays until they report their end.
    if (program && instance.mode == kModePlay && program->renderHandle != 0 &&
        renderSetMode(program->renderHandle, 4) == -2) {
        if (instance.source) instance.source->setProgramQueues(programId, nullptr, nullptr);
        return;
    }
    if (instance.source) instance.source->setProgramQueues(programId, nullptr, nullptr);
    if (program && program->renderHandle != 0) renderManager().unregisterStatusCallback(program->renderHandle);
    instance.programs.erase(programId);
    removeProcessContext({instance.dataId, programId});
}

void Engine::releaseRenders() {
    if (renderHandlesHeld_.empty()) return;
    // Left playing, these renders would keep their windows' handles in the
    // process-wide manager for good, and the next program played into such
    // a window (a grid's cell reused) would play nothing.
    RenderManager& manager = renderManager();
    for (const int64_t handle : renderHandlesPlaying_) manager.removeProgram(handle);
    // They are let go once they have reported their end. Until then the
    // report would reach whoever registers for the handle next, and a new
    // program there would be taken for this engine's and ended; a render
    // that does not end in time is left to end by itself.
    const int64_t deadline = nowMs() + kRenderReleaseMs;
    for (const int64_t handle : renderHandlesHeld_) {
        while (manager.holdsRenders(handle) && nowMs() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    renderHandlesPlaying_.clear();
    renderHandlesHeld_.clear();
}

// Render manager calls.

void Engine::renderSetVolume(int64_t handle, float volume) { renderManager().setVolume(handle, volume); }
int32_t Engine::renderSetMode(int64_t handle, int32_t mode) {
    if (mode == 4 || mode == 5) renderHandlesPlaying_.erase(handle);
    return renderManager().setRenderMode(handle, mode);
}
void Engine::renderResetAvSync(int64_t handle) { renderManager().resetBufferState(handle); }
void Engine::renderSetAvSyncParams(int64_t handle, const PlayRateRule& rule) {
    renderManager().setPlayRateRule(handle, rule);
}
void Engine::renderEnableAvSyncParams(int64_t handle, bool enable) { renderManager().enableStatistics(handle, enable); }
void Engine::renderUnregisterStatistics(int64_t handle) {
    // The instance is released: neither the player's statistics nor the
    // engine's status callbacks are wanted any more.
    renderManager().unregisterStatisticsCallback(handle);
    renderManager().unregisterStatusCallback(handle);
}

// Decode::StatusListener.

void Engine::onStreamStatus(int32_t dataId, int32_t programId, int status) {
    onSourceStatus(dataId, programId, status, 0);
}

void Engine::onDecodeFinished(int32_t dataId, int32_t programId, int /*result*/) {
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] [%d][%d]Decode Finished", self(this), dataId, programId);
    MediaInstance* instance = findInstance(dataId);
    MediaProgram* program = instance ? instance->getProgram(programId, false) : nullptr;
    if (!program) return;
    if (instance->draining) {
        program->flags |= kStageDecode;
        checkDecodeRenderFinished(*instance);
        continueDrain(*instance, 2);
    } else if (instance->stopping) {
        program->flags |= kStageDecode;
        checkDecodeRenderFinished(*instance);
    } else {
        instance->errorCode = kErrorDecoderEnded;
        stopInstance(*instance);
    }
}

// Tells the render of a played program that a stream of it has ended.
static void markStreamEnd(Engine& engine, int32_t dataId, int32_t programId, int mediaType) {
    MediaInstance* instance = engine.findInstance(dataId);
    if (!instance || instance->mode != kModePlay) return;
    MediaProgram* program = instance->getProgram(programId, false);
    if (program && program->renderHandle != 0) {
        engine.renderManager().setStreamEnd(program->renderHandle, mediaType != 0);
    }
}

void Engine::onStreamEnd(int32_t dataId, int32_t programId, int mediaType) {
    // The decoder's last frame of a kind that a processing chain works on is
    // not the render's last one: the chain still holds frames and passes the
    // end on itself once it has put them out (onMediaProcessStopped). Marked
    // now, the render would count the stream as over at its first empty
    // queue and drop what the chain still delivers. A chain the render does
    // not read (its processors all taken out) leaves the end to the decoder.
    const bool audio = mediaType != 0;
    const ProcessContext* context = findProcessContext({dataId, programId});
    MediaInstance* instance = findInstance(dataId);
    MediaProgram* program = instance ? instance->getProgram(programId, false) : nullptr;
    if (context && program && context->dataId == dataId &&
        context->isRunning(audio ? ProcessContext::kAudio : ProcessContext::kVideo)) {
        const auto& decoded = audio ? program->audioFrameQueue : program->videoFrameQueue;
        const auto& rendered = audio ? program->audioRenderQueue : program->videoRenderQueue;
        if (rendered && rendered != decoded) return;
    }
    markStreamEnd(*this, dataId, programId, mediaType);
}

void Engine::onDecodeFlushed(int32_t dataId, int32_t programId, void* /*unused*/) {
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] [%d][%d]Decode Flushed", self(this), dataId, programId);
    MediaInstance* instance = findInstance(dataId);
    if (!instance) return;
    MediaProgram* program = instance->getProgram(programId, false);
    if (instance->renderFlushing && program) {
        program->flags |= kStageDecode;
        checkDecodeRenderFinished(*instance);
    }
    checkFlushFinished(*instance);
}

void Engine::onAudioFormatChanged(int32_t dataId, int32_t programId, const kmedia::codec::AudioFormat* format) {
    if (!listener_ || !format) return;
    MediaInstance* instance = findInstance(dataId);
    const int64_t handle = instance ? instance->handleOfProgram(programId) : 0;
    listener_->onAudioFormat({format->codec, format->sampleRate, format->channels, format->bitsPerSample},
                             {dataId, programId, handle});
}

void Engine::onTimestampReset(int32_t dataId, int32_t programId, int mediaType, int64_t pts) {
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] [%d][%d]reset avsyc 4 pending pts, is video:%d", self(this),
                      dataId, programId, mediaType == 0 ? 1 : 0);
    MediaInstance* instance = findInstance(dataId);
    MediaProgram* program = instance ? instance->getProgram(programId, false) : nullptr;
    if (program && program->renderHandle != 0) {
        renderManager().setPendingPTS(program->renderHandle, mediaType != 0, pts);
    }
}

int Engine::getDisplay(int32_t dataId, int32_t programId, std::shared_ptr<render::Display>* display) {
    MediaInstance* instance = findInstance(dataId);
    if (!instance || instance->mode != kModePlay) return -1;
    MediaProgram* program = instance->getProgram(programId, false);
    std::shared_ptr<render::Display> found =
        program && program->renderHandle != 0 ? renderManager().getDisplay(program->renderHandle) : nullptr;
    if (display) *display = found;
    return found ? 0 : -2;
}

// Render reports.

void Engine::onRenderPlayTime(int64_t handle, int64_t timeMs, int64_t value) {
    const MediaID id = findMediaID(handle);
    if (listener_) listener_->onPlayTime(timeMs, value, id);
    MediaInstance* instance = findInstance(id.dataID);
    if (instance && instance->mode == kModePlay && instance->playMode == 2 && instance->source &&
        !instance->draining) {
        instance->source->onRenderTime(timeMs);
    }
}

void Engine::onRenderFlushed(int64_t handle) {
    const MediaID id = findMediaID(handle);
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] render[%d][%d] flushed:", self(this), id.dataID, id.programID);
    MediaInstance* instance = findInstance(id.dataID);
    if (!instance) return;
    if (instance->renderFlushing) {
        if (MediaProgram* program = instance->getProgram(id.programID, false)) program->flags |= kStageRender;
        checkDecodeRenderFinished(*instance);
    }
    checkFlushFinished(*instance);
}

void Engine::onRenderFinished(int64_t handle) {
    renderHandlesHeld_.erase(handle);
    const MediaID id = findMediaID(handle);
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] render[%d][%d] finished:", self(this), id.dataID, id.programID);
    MediaInstance* instance = findInstance(id.dataID);
    if (!instance) {
        renderManager().unregisterStatusCallback(handle);
        return;
    }
    MediaProgram* program = instance->getProgram(id.programID, false);
    if (instance->stopping || instance->draining) {
        if (program) program->flags |= kStageRender;
        checkDecodeRenderFinished(*instance);
        if (instance->draining) continueDrain(*instance, 4);
        return;
    }
    // The program was removed while its instance plays on.
    renderManager().unregisterStatusCallback(handle);
    if (!program) return;
    instance->programs.erase(id.programID);
    // Only now that the render has let go of the chain's output.
    removeProcessContext({id.dataID, id.programID});
    kutil::Log::print(kutil::Log::Debug, kTag, "Remove program[%d][%d]", id.dataID, id.programID);
}

// Stop, drain and flush.

void Engine::checkDecodeRenderFinished(MediaInstance& instance) {
    for (const auto& [id, program] : instance.programs) {
        if (program->flags != kProgramComplete) return;
    }
    if ((instance.stateFlags & kProgramComplete) == kProgramComplete) return;
    instance.stateFlags |= kProgramComplete;
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] [%d]Decode & Render Finished", self(this), instance.dataId);
}

void Engine::stopInstance(MediaInstance& instance) {
    if (instance.stopping) return;
    if (instance.renderFlushing || instance.draining) {
        instance.renderFlushing = false;
        instance.draining = false;
        resetStageFlags(instance);
    }
    instance.stopping = true;
    // Queued tasks are not run: a cancelled snapshot reports that it
    // failed, a cancelled capture reports nothing.
    for (auto& task : instance.tasks) task->cancelled = true;
    instance.tasks.clear();
    checkTasksFinished(instance);
    stopSource(instance);
    for (auto& [id, program] : instance.programs) {
        if (!(program->flags & kStageDecode)) {
            if (!program->decodeStage || program->decodeStage->releaseDecoders() != -2) {
                program->flags |= kStageDecode;
                kutil::Log::print(kutil::Log::Debug, kTag, "[%p] [%d] Decoder stopped", self(this), instance.dataId);
            }
        }
        if (program->flags & kStageRender) continue;
        if (instance.mode == kModePlay && program->renderHandle != 0) {
            kutil::Log::print(kutil::Log::Debug, kTag, "[%p] [%d] send stop to Render, program ID:%d", self(this),
                              instance.dataId, program->programId);
            if (renderSetMode(program->renderHandle, 4) == -2) continue;
        }
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] [%d] Render stopped, program ID:%d", self(this),
                          instance.dataId, program->programId);
        program->flags |= kStageRender;
    }
    checkDecodeRenderFinished(instance);
    if (!(instance.stateFlags & kStageProcess)) {
        for (auto& [key, context] : processContexts_) {
            if (key.dataId == kAllDataIds || key.dataId == instance.dataId) context->abort();
        }
        instance.stateFlags |= kStageProcess;
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] [%d] MediaProcess stopped", self(this), instance.dataId);
    }
    stopEncodeAndDataOut(instance);
}

bool Engine::stopSource(MediaInstance& instance) {
    if (instance.stateFlags & kStageSource) return true;
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] [%d] send stop to DataSource", self(this), instance.dataId);
    if (!instance.source || instance.source->state == DataSource::kStopped || instance.source->stop() != -1) {
        instance.stateFlags |= kStageSource;
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] [%d] DataSource stopped", self(this), instance.dataId);
        return true;
    }
    // The source reports the end of its stop (onSourceStopped).
    return false;
}

bool Engine::drainDecode(MediaInstance& instance) {
    bool pending = false;
    for (auto& [id, program] : instance.programs) {
        if (program->flags & kStageDecode) continue;
        if (program->decodeStage) {
            kutil::Log::print(kutil::Log::Debug, kTag, "[%p] send drain to decode [%d][%d]", self(this),
                              instance.dataId, program->programId);
            if (program->decodeStage->requestDrain() == -2) {
                pending = true;
                continue;
            }
        }
        program->flags |= kStageDecode;
    }
    if (instance.programs.empty()) {
        instance.stateFlags |= kProgramComplete;
    } else {
        checkDecodeRenderFinished(instance);
    }
    if (!pending) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] Decode ready [%d][%d]", self(this), instance.dataId, -1);
    }
    return !pending;
}

bool Engine::drainProcess(MediaInstance& instance) {
    if (instance.stateFlags & kStageProcess) return true;
    bool pending = false;
    for (auto& [key, context] : processContexts_) {
        if (key.dataId != kAllDataIds && key.dataId != instance.dataId) continue;
        // Asked again, a chain that finished its stop would only report its
        // end again.
        if (context->stopping && context->audioDone && context->videoDone) continue;
        if (context->spliceMode == 1 && spliceWaitsForOthers(instance, *context)) {
            pending = true;
            continue;
        }
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] send stop until finish to process [%d][%d]", self(this),
                          instance.dataId, -1);
        // A context still running reports its end through onMediaProcessFinish.
        if (context->stopUntilFinish() == ProcessContext::kPending) {
            pending = true;
        } else {
            context->audioDone = true;
            context->videoDone = true;
        }
    }
    if (pending) return false;
    instance.stateFlags |= kStageProcess;
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] av process ready[%d][%d]", self(this), instance.dataId, -1);
    return true;
}

bool Engine::spliceWaitsForOthers(MediaInstance& instance, ProcessContext& context) {
    // This instance's pictures have all been given to the splice, which
    // goes on with their last one beside the others until those end too.
    for (auto& [id, program] : instance.programs) {
        if (program->videoFrameQueue) context.notifyInputFinished(ProcessContext::kVideo, program->videoFrameQueue);
    }
    for (auto& [dataId, other] : instances_) {
        if (other.get() == &instance) continue;
        // A flush leaves the decoders emptied, not finished: they decode
        // again once the seek or the switch is done.
        if (other->renderFlushing && !other->programs.empty()) return true;
        for (auto& [id, program] : other->programs) {
            if (!(program->flags & kStageDecode)) return true;
        }
    }
    return false;
}

bool Engine::drainRender(MediaInstance& instance) {
    bool pending = false;
    for (auto& [id, program] : instance.programs) {
        if (program->flags & kStageRender) continue;
        // A render plays out only what its decoder has finished giving it.
        if (!(program->flags & kStageDecode)) {
            pending = true;
            continue;
        }
        if (program->renderDrainSent) {
            pending = true;
            continue;
        }
        if (instance.mode == kModePlay && program->renderHandle != 0) {
            program->renderDrainSent = true;
            kutil::Log::print(kutil::Log::Debug, kTag, "[%p] send stop until finish to render [%d][%d]", self(this),
                              instance.dataId, program->programId);
            if (renderSetMode(program->renderHandle, 5) == -2) {
                pending = true;
                continue;
            }
        }
        program->flags |= kStageRender;
    }
    if (instance.programs.empty()) {
        instance.stateFlags |= kProgramComplete;
    } else {
        checkDecodeRenderFinished(instance);
    }
    if (!pending) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] render ready[%d][%d]", self(this), instance.dataId, -1);
    }
    return !pending;
}

void Engine::continueDrain(MediaInstance& instance, int32_t fromStage) {
    bool done = true;
    if (done && fromStage <= 1) done = drainDecode(instance);
    if (done && fromStage <= 2) done = drainProcess(instance);
    if (done && fromStage <= 3) done = drainRender(instance);
    if (done && fromStage <= 4) done = drainEncode(instance);
    if (done && fromStage <= 5) done = drainDataOut(instance);
    if (done) checkTasksFinished(instance);
}

void Engine::resetStageFlags(MediaInstance& instance) {
    instance.stateFlags = 0;
    for (auto& [id, program] : instance.programs) {
        program->flags = 0;
        program->renderDrainSent = false;
    }
    for (auto& [key, output] : dataOutPrograms_) {
        if (output->dataId == kAllDataIds || output->dataId == instance.dataId) output->flags = 0;
    }
    // Left set, a chain that ended an earlier flush or drain would count as
    // done with the next one at once.
    for (auto& [key, context] : processContexts_) {
        if (!ownContext(instances_, instance, key, *context)) continue;
        context->audioDone = false;
        context->videoDone = false;
    }
}

void Engine::finishSource(MediaInstance& instance, int32_t /*programId*/, int32_t status, int32_t error) {
    if (instance.stopping) {
        instance.stateFlags |= kStageSource;
        return;
    }
    instance.errorCode = status == 2 ? 1 : error;
    if (status != 2) {
        stopInstance(instance);
        // Sources that together feed one output (a splice of several
        // channels into one file) fail together: what the others still give
        // cannot make the output whole.
        if (instance.mode == kModeDecodeOnly && dataOutPrograms_.size() == 1 && instances_.size() > 1) {
            std::vector<MediaInstance*> others;
            for (auto& [id, other] : instances_) {
                if (other.get() != &instance && other->mode == kModeDecodeOnly && !other->stopping) {
                    others.push_back(other.get());
                }
            }
            for (MediaInstance* other : others) {
                other->errorCode = instance.errorCode;
                stopInstance(*other);
            }
        }
        return;
    }
    // The end of the stream: what is queued plays out, then the instance ends.
    if (!instance.draining) {
        resetStageFlags(instance);
        instance.renderFlushing = false;
        instance.draining = true;
    }
    instance.stateFlags |= kStageSource;
    continueDrain(instance, 1);
}

void Engine::flushInstance(MediaInstance& instance) {
    instance.renderFlushing = true;
    instance.stateFlags |= kStageTasks | kStageDataOut | kStageEncode;
    if (instance.programs.empty()) {
        instance.stateFlags |= kStageDecode | kStageProcess | kStageRender;
        return;
    }
    for (auto& [id, program] : instance.programs) {
        program->ready = false;
        program->firstDecodedPts[0] = program->firstDecodedPts[1] = -1;
        flushProgramOutputs(instance, *program);
        if (!(program->flags & kStageDecode)) {
            if (!program->decodeStage || program->decodeStage->flush() != -2) program->flags |= kStageDecode;
        }
        if (!(program->flags & kStageRender)) {
            if (instance.mode == kModePlay && program->renderHandle != 0) {
                renderManager().flush(program->renderHandle);  // ends with onRenderFlushed
            } else {
                program->flags |= kStageRender;
            }
        }
    }
    // The chains still hold frames decoded before the seek or the switch;
    // the process stage is done when each has reported its flush
    // (onMediaProcessFlushed).
    for (auto& [key, context] : processContexts_) {
        if (ownContext(instances_, instance, key, *context)) context->flush();
    }
    checkDecodeRenderFinished(instance);
    checkProcessReady(instance);
}

void Engine::checkProcessReady(MediaInstance& instance) {
    for (const auto& [key, context] : processContexts_) {
        if (!ownContext(instances_, instance, key, *context)) continue;
        if (!context->audioDone || !context->videoDone) return;
    }
    if (instance.stateFlags & kStageProcess) return;
    instance.stateFlags |= kStageProcess;
    kutil::Log::print(kutil::Log::Debug, kTag, "[[%p] [%d] Process Ready", self(this), instance.dataId);
}

void Engine::checkFlushFinished(MediaInstance& instance) {
    if (!instance.renderFlushing || instance.stateFlags != kStageAll) return;
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] Flush[%d] finished", self(this), instance.dataId);
    instance.renderFlushing = false;
    resetStageFlags(instance);
    bool resumeSource = instance.playMode != 1;
    for (auto& [id, program] : instance.programs) {
        if (program->state == 3 || program->state == 4) {
            renderResetAvSync(program->renderHandle);
            renderSetMode(program->renderHandle, 1);
            reportProgram({instance.dataId, program->programId, program->renderHandle}, 2, 0);
            program->state = 2;
        } else if (program->state == 2) {
            resumeSource = false;
        }
    }
    if (instance.playState == 3) {
        reportMedia(instance.dataId, 2, 0);
        instance.playState = 2;
    }
    if (resumeSource && instance.source) instance.source->resume();
}

void Engine::setSpeed(MediaInstance& instance, int32_t num, int32_t den) {
    if (num == 0 || den == 0) return;
    const bool wasNormal = instance.speedNum == instance.speedDen;
    const bool isNormal = num == den;
    instance.speedNum = num;
    instance.speedDen = den;
    const float factor = static_cast<float>(num) / static_cast<float>(den);
    const bool sourceSpeed = instance.source && instance.source->supportsSpeed(num, den) && num > den;
    const float decodeFactor = sourceSpeed ? factor : 1.0f;
    const float renderFactor = sourceSpeed ? 1.0f : factor;
    for (auto& [id, program] : instance.programs) {
        const int64_t handle = program->renderHandle;
        if (program->decodeStage) {
            program->decodeStage->setSpeed(decodeFactor);
            program->decodeStage->setAudioDisabled(isAudioExcluded(instance, handle));
        }
        if (instance.mode != kModePlay || handle == 0) continue;
        const bool mayHear = instance.programFlag == 0 && (!audioFocusSet_ || audioFocus_.pRenderHandle == handle);
        if (mayHear && wasNormal != isNormal) {
            // Audio is heard only at normal speed.
            render::RenderProgram info;
            info.window = windowOf(instance, *program);
            info.handle = handle;
            info.audioInput = isNormal ? program->frameQueue(true, true) : nullptr;
            info.videoInput = program->frameQueue(false, true);
            for (const auto& queue : {info.audioInput, info.videoInput}) {
                if (queue) queue->setWriteEvent(wakeEvent_);
            }
            // Away from normal speed no render read the audio queue and the
            // decoder added nothing: what it still holds is older than the
            // picture, and would be heard out of place. Once the render that
            // last read it is let go, the engine takes the consumer's side to
            // empty it; a render still held (speed changed back before it
            // was let go) is the consumer, and its end empties the queue.
            if (info.audioInput && !renderManager().holdsAudioRender(handle)) info.audioInput->dropQueued();
            renderManager().updateProgram(info);
            if (isNormal) renderSetVolume(handle, program->volume);
        }
        renderManager().setSpeed(handle, renderFactor);
    }
}

// Processing. Audio processors come from the factory, video processors
// from their constructors; a request whose processor cannot be made fails
// as a failed process context does.

std::unique_ptr<ProcessContext> Engine::newProcessContext() { return std::make_unique<ProcessContext>(this); }

void Engine::addPanorama(ProcessContext& context, const PanoramaParams& params) {
    // Image count, overlap percent, k1, k2 and the save path, in message order.
    auto panorama = std::make_shared<avprocess::VideoPanorama>();
    panorama->setConfig(params.value0, params.value1, params.value2, static_cast<double>(params.value3), params.text);
    if (context.addProcessor(std::move(panorama)) < 0) {
        onMediaProcessFinish(context.dataId, context.programIndex, -1);
    }
}

void Engine::addVideoSplice(ProcessContext& context, int32_t spliceValue, const SpliceConfig& record) {
    // The record has the layout of an encode target: value 1 the width, 2 the height.
    context.spliceMode = 1;
    context.videoInputCount = 2;
    auto splice = std::make_shared<avprocess::VideoSplice>(spliceValue, record.values[2], record.values[1]);
    if (context.addProcessor(std::move(splice)) < 0) {
        onMediaProcessFinish(context.dataId, context.programIndex, -1);
    }
}

void Engine::setAudioProcessor(bool enable, int32_t type, std::shared_ptr<void> reference, MediaID key) {
    MediaInstance* instance = findInstance(key.dataID);
    const int32_t programId =
        instance && key.pRenderHandle != 0 ? instance->programIdOfHandle(key.pRenderHandle) : key.programID;
    // An instance that only feeds an output (the talk microphone, a
    // conversion) processes the sound on its way to the encoder, not to a render.
    const bool toEncoder = instance && instance->mode == kModeDecodeOnly;
    if (!enable) {
        ProcessContext* context = findProcessContext({key.dataID, programId});
        if (!context) return;
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p]remove one audio processor:%d", self(this), type);
        context->removeProcessor(type);
        if (toEncoder) {
            // A chain left without processors still counts as running, but
            // passes nothing on: the encoder must read the sound itself again.
            if (!hasAudioProcessors(*context)) routeEncoderAudio(key.dataID, programId, nullptr);
        } else if (instance) {
            routeProgramAudio(*instance, programId, true);
        }
        return;
    }
    ProcessContext* context = setupProcessContext({key.dataID, programId});
    if (!context) return;
    std::shared_ptr<avprocess::Processor> processor = avprocess::createProcessor(type);
    // The echo canceller's far end: the audio being played, as the render
    // hands it over.
    if (processor && type == avprocess::Processor::kAudioAEC) {
        processor->setReferenceQueue(std::static_pointer_cast<FrameQueue>(reference));
    }
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p]Enable one audio processor:%d[%p]", self(this), type,
                      static_cast<void*>(processor.get()));
    if (toEncoder && processor) {
        // The suppressor's talk mode, which expects the echo canceller's
        // left-over before it.
        if (type == avprocess::Processor::kAudioHS) {
            if (auto* audio = dynamic_cast<avprocess::AudioProcessor*>(processor.get())) audio->configure(0, 1);
        }
        context->pathKind = 1;
        DataOutProgram* output = getDataOutProgram({key.dataID, programId});
        if (context->inputs(ProcessContext::kAudio).empty()) {
            auto input = key.dataID == kTalkCaptureDataId ? output->rawAudioQueue() : output->frameQueue(true);
            context->setInputs(ProcessContext::kAudio, {input});
        }
        MediaProgram* program = instance->getProgram(programId, false);
        if (program && program->mediaInfo.sampleRate > 0) context->setOutputSampleRate(program->mediaInfo.sampleRate);
        routeEncoderAudio(key.dataID, programId, context->outputQueue(ProcessContext::kAudio, true));
    }
    if (context->addProcessor(std::move(processor)) < 0) {
        onMediaProcessFinish(context->dataId, context->programIndex, -1);
        return;
    }
    if (instance && !toEncoder) routeProgramAudio(*instance, programId, true);
}

void Engine::routeEncoderAudio(int32_t dataId, int32_t programId, std::shared_ptr<FrameQueue> processed) {
    DataOutProgram* output = findDataOutProgram({dataId, programId});
    if (!output || !output->encode) return;
    if (!processed) processed = dataId == kTalkCaptureDataId ? output->rawAudioQueue() : output->frameQueue(true);
    output->encode->setInputQueue(true, std::move(processed));
}

bool Engine::hasAudioProcessors(const ProcessContext& context) {
    if (!context.pending(ProcessContext::kAudio).empty()) return true;
    const auto& manager = context.manager(ProcessContext::kAudio);
    if (!manager) return false;
    for (int32_t t = avprocess::Processor::kAudioAEC; t < avprocess::Processor::kNoType; ++t) {
        if (manager->findProcessor(t)) return true;
    }
    return false;
}

void Engine::routeProgramAudio(MediaInstance& instance, int32_t programId, bool updateRender) {
    MediaProgram* program = instance.getProgram(programId, false);
    if (!program) return;
    auto decoded = program->frameQueue(true, false);
    if (!decoded) return;
    ProcessContext* context = findProcessContext({instance.dataId, programId});
    std::shared_ptr<FrameQueue> render = decoded;
    if (context && hasAudioProcessors(*context)) {
        // Decoded audio wakes the engine, whose pass runs the audio chain.
        decoded->setReadEvent(wakeEvent_);
        if (context->inputs(ProcessContext::kAudio).empty()) context->setInputs(ProcessContext::kAudio, {decoded});
        context->activatePending(ProcessContext::kAudio);
        if (auto output = context->outputQueue(ProcessContext::kAudio, true)) render = output;
    }
    if (program->audioRenderQueue == render) return;
    program->audioRenderQueue = render;
    render->setWriteEvent(wakeEvent_);
    if (!updateRender || program->renderHandle == 0 || isAudioExcluded(instance, program->renderHandle)) return;
    render::RenderProgram info;
    info.window = windowOf(instance, *program);
    info.handle = program->renderHandle;
    info.audioInput = render;
    info.videoInput = program->frameQueue(false, true);
    renderManager().updateProgram(info);
}

void Engine::setAudioProcessorParams(ProcessContext& context, int64_t value0, int64_t value1) {
    // The record names the processor and the value of its first parameter
    // (the suppressor's automatic schedule, which follows the PTZ motor).
    ProcessorConfig config;
    config.type = static_cast<int32_t>(value0);
    config.value = static_cast<int32_t>(value1);
    context.configureProcessor(config);
}

bool Engine::setupRawVideoProcessing(MediaInstance& instance, MediaProgram& program) {
    // The source's pictures reach the render as planar 4:2:0 (format code
    // 10) through a pixel-format converter.
    ProcessContext* context = setupProcessContext({instance.dataId, program.programId});
    if (!context) return false;
    context->videoInputCount = 1;
    if (context->addProcessor(std::make_shared<avprocess::VideoPixelFormatConvert>(format::kYUV420P)) < 0) {
        onMediaProcessFinish(context->dataId, context->programIndex, -1);
        return false;
    }
    // The source writes the decoder-side queue; the render reads the
    // converter's output. A new picture wakes the engine, which wakes the chain.
    if (auto decoded = program.frameQueue(false, false)) {
        decoded->setReadEvent(wakeEvent_);
        context->setInputs(ProcessContext::kVideo, {decoded});
        program.videoRenderQueue = context->outputQueue(ProcessContext::kVideo, true);
        context->activatePending(ProcessContext::kVideo);
    }
    return true;
}

void Engine::onMediaProcessFinish(int32_t dataId, int32_t programId, int32_t reason) {
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] MediaProcessFinish[%d][%d], finish reason:%d", self(this), dataId,
                      programId, reason);
    std::vector<MediaInstance*> matching;
    for (auto& [id, instance] : instances_) {
        if (dataId == kAllDataIds || id == dataId) matching.push_back(instance.get());
    }
    for (MediaInstance* instance : matching) {
        if (instance->draining) {
            if (instance->errorCode >= 0 && reason < 0) instance->errorCode = kErrorProcess;
            continueDrain(*instance, 2);
        } else if (reason < 0) {
            // A failed chain is what the play ends with, also when a stop
            // (of any cause) is already under way.
            instance->errorCode = kErrorProcess;
            stopInstance(*instance);
        }
    }
}

void Engine::onMediaProcessStopped(int32_t dataId, int32_t programId, int32_t mediaType) {
    if (dataId == kAllDataIds) return;
    markStreamEnd(*this, dataId, programId, mediaType);
}

void Engine::onMediaProcessFlushed(int32_t dataId, int32_t programId) {
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] process[%d][%d] flushed:", self(this), dataId, programId);
    for (auto& [id, instance] : instances_) {
        if ((dataId != kAllDataIds && id != dataId) || !instance->renderFlushing) continue;
        checkProcessReady(*instance);
        checkFlushFinished(*instance);
    }
}

std::shared_ptr<DataSource> Engine::makeFileSource(const std::string& uri, int32_t fileFormat) {
    return std::make_shared<DataSourceFile>(uri, fileFormat);
}

// Sources made by URI leave pause, resume and seeks to the engine (no server control).
std::shared_ptr<DataSource> Engine::makeRtspSource(const std::string& uri) {
    return std::make_shared<DataSourceRTSP>(uri, false);
}

Decode& Engine::makeDecodeStage(MediaInstance& instance, MediaProgram& program) {
    if (!program.decodeStage) {
        program.decodeStage = std::make_unique<Decode>(this, decodeMode_ == 0);
        program.decodeStage->setIds(instance.dataId, program.programId);
        program.decodeStage->setWakeEvent(wakeEvent_);
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] Setup DecodeEngine:%p", self(this),
                          static_cast<void*>(program.decodeStage.get()));
    }
    return *program.decodeStage;
}

}  // namespace kmedia::player
