// The engine's message table: what each message does on the driving thread
// and what it answers to the message loop.

#include "media/player/engine.h"
#include "util/log/log.h"

namespace kmedia::player {

namespace {
// Applies messages to media instances, their programs and a few engine-wide settings, and returns
// a code that tells the loop how to go on. Most handlers find or make their instance by data id
// and return kDefer while it is stopping, before they change anything. Settings are stored for
// later steps to read, while pause, resume and stop also act on the source and the renders at
// once. handlePlay and handleStop instead walk the existing instances, and the option and
// resolution changes flush the instance before they finish.
constexpr const char* kTag = "Engine";
}  // namespace

// A handler that defers first finds (or makes) its instance and waits while
// that instance is stopping.
#define HALVO_ENGINE_INSTANCE_OR_DEFER(instance, dataId) \
    MediaInstance* instance = getInstance(dataId);       \
    if (instance->stopping) return kDefer

// Decides how far a failed output reaches: a playing instance only has the failure reported,
// another one is stopped with it.
void Engine::failDataOut(MediaID key, int32_t error) {
    MediaInstance* instance = getInstance(key.dataID);
    if (instance->mode == kModePlay) {
        // A playing instance goes on playing; only the recording failed.
        if (listener_) listener_->onRecordStatus({false, error, std::string()}, key);
        return;
    }
    // A missing output leaves the stored error code as it was; the other errors replace it before
    // the stop begins.
    if (error != kErrorMissing) instance->errorCode = error;
    stopInstance(*instance);
}

Engine::Error Engine::handleSetDataSource(std::shared_ptr<DataSource> source, int32_t mode, int32_t dataId) {
    // May create the instance, so a message for an unknown data id is kept and not refused. A
    // kDefer return happens before anything is changed, so the handler can later run from its
    // start; keep this line ahead of side effects.
    HALVO_ENGINE_INSTANCE_OR_DEFER(instance, dataId);
    if (!source) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] Setup datasource failed, with empty datasource",
                          static_cast<void*>(this));
        stopInstance(*instance);
        return kFailed;
    }
    // Stored before the source is attached, so that whatever attaching sets off already finds the
    // new mode.
    instance->mode = mode;
    attachDataSource(*instance, std::move(source));
    return kContinue;
}

Engine::Error Engine::handleSetDataSourceUri(const std::string& uri, int32_t fileFormat, int32_t mode,
                                             int32_t dataId) {
    // Comes before the source is created, so that a deferred message does not open one only to
    // drop it.
    HALVO_ENGINE_INSTANCE_OR_DEFER(instance, dataId);
    std::shared_ptr<DataSource> source = createDataSourceByUri(uri, fileFormat);
    if (!source) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] Setup datasource failed:%s", static_cast<void*>(this),
                          uri.c_str());
        instance->errorCode = kErrorSourceUri;
        stopInstance(*instance);
        return kFailed;
    }
    instance->mode = mode;
    attachDataSource(*instance, std::move(source));
    return kContinue;
}

Engine::Error Engine::handleSetDataOut(std::shared_ptr<DataOut> dataOut, int32_t forceEncode, MediaID key) {
    if (!dataOut) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] Setup dataout with empty dataout", static_cast<void*>(this));
        failDataOut(key, kErrorMissing);
        return kFailed;
    }
    // kAllDataIds is not the id of one instance, so it must not reach setupDataOut, which works on
    // a single key.
    if (key.dataID == kAllDataIds) return setupAllDataOut(std::move(dataOut), key);
    return setupDataOut(std::move(dataOut), forceEncode, key);
}

Engine::Error Engine::handleSetDataOutUri(const std::string& uri, int32_t fileFormat, int32_t forceEncode,
                                          MediaID key) {
    std::shared_ptr<DataOut> dataOut = createDataOutByUri(uri, fileFormat);
    if (!dataOut) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] Setup dataout failed:%s", static_cast<void*>(this),
                          uri.c_str());
        failDataOut(key, kErrorDataOutUri);
        return kFailed;
    }
    // The output is known to exist here, so the empty check in handleSetDataOut passes and only
    // the choice between one and all instances is left to it.
    return handleSetDataOut(std::move(dataOut), forceEncode, key);
}

Engine::Error Engine::handleSetRepeat(int32_t repeat, int32_t dataId) {
    HALVO_ENGINE_INSTANCE_OR_DEFER(instance, dataId);
    // The count is not stored in the instance: without a source the message has no effect.
    if (instance->source) instance->source->setRepeat(repeat);
    return kContinue;
}

// Sets the limits that the ready test and flow control compare buffered milliseconds with. Sending
// it again puts shortageMs back to 30, also after startProgramRender has raised it to 1000.
Engine::Error Engine::handleSetPlayMode(int32_t mode, int32_t dataId) {
    HALVO_ENGINE_INSTANCE_OR_DEFER(instance, dataId);
    instance->playMode = mode;
    instance->shortageMs = 30;
    if (mode == 1) {
        instance->normalMs = 500;
        instance->overflowMs = 1000;
    } else {
        // The largest 32-bit value: buffered durations are capped at it and overflow asks for
        // more, so the limit is never passed. normalMs is left alone, as only live control reads
        // it.
        instance->overflowMs = 2147483647;
    }
    return kContinue;
}

Engine::Error Engine::handleSetPlayRange(const PlayRange& range, int32_t dataId) {
    HALVO_ENGINE_INSTANCE_OR_DEFER(instance, dataId);
    // Only remembered here; handlePlay uses it when the play message brings no times of its own.
    instance->playRange = range;
    instance->hasPlayRange = true;
    return kContinue;
}

Engine::Error Engine::handleSetDecodeMode(int32_t mode) {
    // Belongs to the engine, not to one instance, so there is no instance to wait for.
    decodeMode_ = mode;
    return kContinue;
}

Engine::Error Engine::handleSetRenderBindings(int32_t dataId, const MediaInstance::Bindings& bindings) {
    HALVO_ENGINE_INSTANCE_OR_DEFER(instance, dataId);
    // The caller may hand in the instance's own map, and then there is nothing to copy.
    if (&instance->renderBindings != &bindings) instance->renderBindings = bindings;
    return kContinue;
}

Engine::Error Engine::handleSetSyncMode(int32_t mode, int32_t dataId) {
    HALVO_ENGINE_INSTANCE_OR_DEFER(instance, dataId);
    instance->avSyncMode = mode;
    return kContinue;
}

Engine::Error Engine::handleSetReadyRule(int32_t rule, int32_t dataId) {
    HALVO_ENGINE_INSTANCE_OR_DEFER(instance, dataId);
    // Read at the next ready test: 1 asks for video, 0 for either stream, another value for every
    // stream present. A program that is already ready is not tested again until its mark is
    // cleared.
    instance->startRule = rule;
    return kContinue;
}

Engine::Error Engine::handleSetPlayRateRule(bool enable, std::shared_ptr<PlayRateRule> rule, int32_t dataId) {
    HALVO_ENGINE_INSTANCE_OR_DEFER(instance, dataId);
    instance->renderParamsOn = enable;
    // Turning the rule off, or on without a new rule, keeps the stored parameters, so a later
    // enable can use them again.
    if (enable && rule) instance->renderParams = *rule;
    for (auto& [programId, program] : instance->programs) {
        // The parameters go to the render before they are enabled, so that it does not start
        // working with older ones.
        if (enable) renderSetAvSyncParams(program->renderHandle, instance->renderParams);
        renderEnableAvSyncParams(program->renderHandle, enable);
    }
    return kContinue;
}

Engine::Error Engine::handleSetAudioHandle(MediaID focus) {
    audioFocusSet_ = true;
    audioFocus_ = focus;
    return kContinue;
}

Engine::Error Engine::handleSetEncodeTarget(const SpliceConfig& target, int32_t dataId) {
    // Looked up only for the wait on a stopping instance; the target itself is stored once for the
    // whole engine.
    HALVO_ENGINE_INSTANCE_OR_DEFER(instance, dataId);
    (void)instance;
    spliceConfig_ = target;
    return kContinue;
}

Engine::Error Engine::handleSetPanorama(const PanoramaParams& params, MediaID key) {
    HALVO_ENGINE_INSTANCE_OR_DEFER(instance, key.dataID);
    // A render handle, when given, takes precedence over the program id in the key; with handle 0
    // the key's own program id is used.
    const int32_t programId =
        key.pRenderHandle != 0 ? instance->programIdOfHandle(key.pRenderHandle) : key.programID;
    if (ProcessContext* context = setupProcessContext({key.dataID, programId})) addPanorama(*context, params);
    return kContinue;
}

Engine::Error Engine::handleSetVideoSplice(int32_t spliceValue, const SpliceConfig& record) {
    // Only these two values pass into the stored configuration, so the rest of what
    // handleSetEncodeTarget stored stays. The splice step itself gets the whole record.
    spliceConfig_.values[0] = record.values[0];
    spliceConfig_.values[5] = record.values[5];
    if (ProcessContext* context = setupProcessContext({kAllDataIds, -1})) {
        addVideoSplice(*context, spliceValue, record);
    }
    // Sources are switched even if no process context could be set up above.
    for (auto& [dataId, instance] : instances_) {
        if (instance->source) instance->source->setSpliceMode(1);
    }
    return kContinue;
}

// Allowing starts the programs that passed the ready test while playing was held back; those not
// ready yet are started by updateProgramBuffers. Taking the permission back stops no render that
// already runs, it only holds back later starts.
Engine::Error Engine::handleSetAllowPlay(bool allow, int32_t dataId) {
    HALVO_ENGINE_INSTANCE_OR_DEFER(instance, dataId);
    if (instance->mode != kModePlay) return kContinue;
    instance->allowPlay = allow ? 1 : 0;
    if (allow) {
        for (auto& [programId, program] : instance->programs) {
            if (!program->ready) continue;
            if (isPaused(*program)) {
                program->ready = false;  // started once it plays on
            } else {
                startProgramRender(*instance, *program);
            }
        }
    }
    return kContinue;
}

Engine::Error Engine::handleSetAudioProcess(bool enable, int32_t type, std::shared_ptr<void> reference,
                                            MediaID key) {
    HALVO_ENGINE_INSTANCE_OR_DEFER(instance, key.dataID);
    (void)instance;
    setAudioProcessor(enable, type, std::move(reference), key);
    return kContinue;
}

Engine::Error Engine::handleSetAudioProcessParams(int64_t value0, int64_t value1, MediaID key) {
    HALVO_ENGINE_INSTANCE_OR_DEFER(instance, key.dataID);
    const int32_t programId =
        key.pRenderHandle != 0 ? instance->programIdOfHandle(key.pRenderHandle) : key.programID;
    // Looks for an existing context and makes none: without one the values are dropped, so the
    // processor has to be set up first.
    if (ProcessContext* context = findProcessContext({key.dataID, programId})) {
        setAudioProcessorParams(*context, value0, value1);
    }
    return kContinue;
}

Engine::Error Engine::handlePlay(const PlayParams& params, int32_t dataId) {
    // Neither creates instances nor waits for stopping ones.
    for (auto& [id, instance] : instances_) {
        if (dataId != kAllDataIds && id != dataId) continue;
        instance->playFlag = params.flag;
        instance->playState = 2;
        // A copy for each instance, as the stored range differs between them and must not carry
        // over to the next one in the loop.
        PlayParams played = params;
        // The stored range fills in only if both times are -1. With a range of 1000 to 5000 and a
        // start of 2000 in the message, the message's own times stand.
        if (instance->hasPlayRange && played.startTime == -1 && played.endTime == -1) {
            played.startTime = instance->playRange.startTime;
            played.endTime = instance->playRange.endTime;
        }
        if (instance->source) {
            instance->source->playParams = played;
            instance->source->play(&played);
        }
        if (params.hasSpeed()) setSpeed(*instance, params.speedNum, params.speedDen);
        reportMedia(id, 2, 0);
        setTimer(kTrafficTimer, kTimerPeriodic, kTrafficIntervalMs, false);
    }
    return kContinue;
}

// Pauses one program, and the source as well when no program of the instance plays on. With two
// programs playing, the first pause sets its render to mode 3 and leaves the source running; the
// second pauses the source, sets mode 2 and reports the whole medium as paused.
Engine::Error Engine::handlePause(int64_t renderHandle, int32_t dataId) {
    HALVO_ENGINE_INSTANCE_OR_DEFER(instance, dataId);
    MediaProgram* program = instance->programByHandle(renderHandle);
    if (!program) return kContinue;
    program->state = 3;
    // In live mode this starts out false and stays so: the source runs on and only the program's
    // render is paused.
    bool allPaused = instance->playMode != 1;
    for (auto& [id, other] : instance->programs) {
        // Has to run after the program's own state was set to 3, or that program would count as
        // still playing.
        if (other->state == 2) allPaused = false;
    }
    if (allPaused && instance->source) {
        instance->source->pause();
        instance->playState = 3;
    }
    if (instance->mode == kModePlay) {
        for (const auto& [id, handle] : instance->renderBindings) {
            // The bindings list the instance's renders; those of other programs are left as they
            // are.
            if (handle != program->renderHandle) continue;
            if (allPaused) {
                renderResetAvSync(handle);
                renderSetMode(handle, 2);
            } else {
                renderSetMode(handle, 3);
            }
        }
    }
    reportProgram({dataId, program->programId, renderHandle}, 3, 0);
    if (allPaused) reportMedia(dataId, 3, 0);
    return kContinue;
}

Engine::Error Engine::handleResume(int64_t renderHandle, int32_t dataId) {
    HALVO_ENGINE_INSTANCE_OR_DEFER(instance, dataId);
    MediaProgram* program = instance->programByHandle(renderHandle);
    if (!program) return kContinue;
    // Here the flag tells whether everything was paused before this message, which is when the
    // source has to be resumed. The program itself is left out of the count, so a repeated resume
    // of the only playing program resumes the source again.
    bool allPaused = instance->playMode != 1;
    for (auto& [id, other] : instance->programs) {
        if (other.get() != program && other->state == 2) allPaused = false;
    }
    program->state = 2;
    if (allPaused && instance->source) instance->source->resume();
    instance->playState = 2;
    if (instance->mode == kModePlay) {
        // A render already told to play out its last pictures is told so
        // again: plain play would never report its end.
        const int32_t mode = instance->draining && program->renderDrainSent ? 5 : 1;
        for (const auto& [id, handle] : instance->renderBindings) {
            if (handle != program->renderHandle) continue;
            // The clocks stood still or drifted during the pause, so sync is cleared before the
            // render runs on.
            renderResetAvSync(handle);
            renderSetMode(handle, mode);
        }
    }
    reportProgram({dataId, program->programId, renderHandle}, 2, 0);
    if (allPaused) reportMedia(dataId, 2, 0);
    return kContinue;
}

// Keeps the volume besides setting it, and reports it to the listener. handleSetRenderVolume only
// passes it to the render, so the program's stored value stays.
Engine::Error Engine::handleSetVolume(float volume, int64_t renderHandle, int32_t dataId) {
    HALVO_ENGINE_INSTANCE_OR_DEFER(instance, dataId);
    if (MediaProgram* program = instance->programByHandle(renderHandle)) {
        program->volume = volume;
    } else if (renderHandle != 0) {
        // No program has this handle yet, so the volume is kept under the handle. Handle 0 names
        // no particular render and is not remembered.
        instance->pendingVolumes[renderHandle] = volume;
    }
    renderSetVolume(renderHandle, volume);
    if (listener_) listener_->onVolume(volume, {dataId, instance->programIdOfHandle(renderHandle), renderHandle});
    return kContinue;
}

Engine::Error Engine::handleSetRenderVolume(float volume, int64_t renderHandle, int32_t dataId) {
    HALVO_ENGINE_INSTANCE_OR_DEFER(instance, dataId);
    (void)instance;
    renderSetVolume(renderHandle, volume);
    return kContinue;
}

Engine::Error Engine::handleSetAudioExcluded(bool excluded, int32_t dataId) {
    HALVO_ENGINE_INSTANCE_OR_DEFER(instance, dataId);
    instance->programFlag = excluded ? 1 : 0;
    return kContinue;
}

Engine::Error Engine::handleStopRecord(int64_t renderHandle, int32_t dataId, int32_t endCode) {
    HALVO_ENGINE_INSTANCE_OR_DEFER(instance, dataId);
    const int32_t programId = instance->programIdOfHandle(renderHandle);
    MediaProgram* program = instance->getProgram(programId, false);
    // Done before the output is looked up, so the cache lets go of its record outputs even if
    // there is no recording to end.
    if (program && program->outputCache) program->outputCache->detachRecordOutputs();
    const ProgramKey key{dataId, programId};
    DataOutProgram* output = findDataOutProgram(key);
    if (!output || !output->dataOut) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] RecordStop failed, not found target dataout",
                          static_cast<void*>(this));
        return kContinue;
    }
    endRecording(*output, endCode, {dataId, programId, renderHandle});
    return kContinue;
}

Engine::Error Engine::handleSnapshot(std::shared_ptr<SnapshotRequest> request, int64_t renderHandle,
                                     int32_t dataId) {
    HALVO_ENGINE_INSTANCE_OR_DEFER(instance, dataId);
    takeSnapshot(*instance, std::move(request), renderHandle);
    return kContinue;
}

Engine::Error Engine::handleCaptureFrame(std::shared_ptr<kmedia::Frame> target, int32_t mode, int64_t renderHandle,
                                         int32_t dataId) {
    HALVO_ENGINE_INSTANCE_OR_DEFER(instance, dataId);
    takeCapture(*instance, std::move(target), mode, renderHandle);
    return kContinue;
}

Engine::Error Engine::handleChangePlayOptions(const PlayOptions& options, int32_t dataId) {
    HALVO_ENGINE_INSTANCE_OR_DEFER(instance, dataId);
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] [%d] change play options", static_cast<void*>(this), dataId);
    // A drain can be called off only while no program has kStageDecode set. Once one has, the
    // message is dropped and playing runs to its end; otherwise the stage flags are cleared and
    // the instance plays on with the new options.
    if (instance->draining) {
        for (auto& [id, program] : instance->programs) {
            if (program->flags & kStageDecode) {
                kutil::Log::print(kutil::Log::Debug, kTag, "[%p] play finish soon ignore play options",
                                  static_cast<void*>(this));
                return kEndPass;
            }
        }
        resetStageFlags(*instance);
        instance->draining = false;
    }
    // Set ahead of the flush, so that what is filled in afterwards already counts at the new
    // speed.
    if (options.hasSpeed()) setSpeed(*instance, options.speedNum, options.speedDen);
    flushInstance(*instance);
    // A result of -1 is the only case in which kStageSource is not set here. Without a source
    // there is nothing to change, and the flag is set at once. Either way checkFlushFinished comes
    // last, after the flag.
    if (!instance->source || instance->source->changePlayOptions(&options) != -1) {
        instance->stateFlags |= kStageSource;
    }
    checkFlushFinished(*instance);
    return kEndPass;
}

Engine::Error Engine::handleChangeResolution(int32_t resolution, int32_t dataId) {
    HALVO_ENGINE_INSTANCE_OR_DEFER(instance, dataId);
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] [%d] change resoultion", static_cast<void*>(this), dataId);
    flushInstance(*instance);
    if (instance->source) instance->source->changeResolution(resolution);
    // Unlike the option change, the result of the source is not consulted: its stage is marked in
    // every case.
    instance->stateFlags |= kStageSource;
    checkFlushFinished(*instance);
    return kEndPass;
}

Engine::Error Engine::handleChangeChannel(const std::vector<int32_t>& first, const std::vector<int32_t>& second,
                                          int32_t dataId) {
    HALVO_ENGINE_INSTANCE_OR_DEFER(instance, dataId);
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] [%d] change channel", static_cast<void*>(this), dataId);
    // Nothing is flushed, so what is already queued is played out and the loop goes on with
    // kContinue.
    if (instance->source) instance->source->changeChannels(first, second);
    return kContinue;
}

Engine::Error Engine::handleSetFakeSlice(bool fakeSlice, int32_t dataId) {
    HALVO_ENGINE_INSTANCE_OR_DEFER(instance, dataId);
    (void)instance;
    // Program id -1 is part of the key: only the output stored under exactly that key is reached.
    DataOutProgram* output = findDataOutProgram({dataId, -1});
    if (output && output->encode) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] [%d] set if fake slice", static_cast<void*>(this), dataId);
        output->encode->setFakeSlice(fakeSlice);
    } else {
        kutil::Log::print(kutil::Log::Warning, kTag, "[%p] set encode fake slice failed, no Encode",
                          static_cast<void*>(this));
    }
    return kContinue;
}

Engine::Error Engine::handleSwitchConnection(int64_t renderHandle) {
    // The message carries only a handle, so the data id is looked up from it first. The macro uses
    // its argument once, so the lookup runs once.
    HALVO_ENGINE_INSTANCE_OR_DEFER(instance, findMediaID(renderHandle).dataID);
    if (instance->source) instance->source->switchToRelay();
    return kContinue;
}

Engine::Error Engine::handleStop(int32_t dataId, bool immediately) {
    // Neither creates instances nor waits for stopping ones.
    for (auto& [id, instance] : instances_) {
        if (dataId != kAllDataIds && id != dataId) continue;
        // An immediate stop also applies to an instance that is draining and cuts the drain short.
        if (immediately) {
            stopInstance(*instance);
            continue;
        }
        // Already stopping at once (a failure, an earlier immediate stop):
        // that stop ends it sooner than a drain would, and with its own
        // reason; a drain would reset its stages and report a success.
        if (instance->stopping) continue;
        // Only the first stop clears the stages and the error. A second one during the drain keeps
        // the progress made and merely pushes the drain on again.
        if (!instance->draining) {
            resetStageFlags(*instance);
            instance->draining = true;
            instance->errorCode = 0;
        }
        // A source whose stop ends later (onSourceStopped) does not hold the
        // drain back: what is queued plays out meanwhile, and the instance
        // ends once both are done. Each drain step runs only once every
        // step before it is done.
        stopSource(*instance);
        // Begins with the first step on every call; steps that still wait for an earlier one do
        // not run yet.
        continueDrain(*instance, 1);
    }
    return kEndPass;
}

Engine::Error Engine::handleSetFrameQueueSize(int32_t n, int32_t dataId) {
    HALVO_ENGINE_INSTANCE_OR_DEFER(instance, dataId);
    // Five frames more than asked for: a size of 10 gives room for 15.
    instance->videoQueueSize = n + 5;
    return kContinue;
}

Engine::Error Engine::handleStartMultiSnapshot(std::shared_ptr<SnapshotSequenceParams> plan, int32_t dataId) {
    HALVO_ENGINE_INSTANCE_OR_DEFER(instance, dataId);
    // The sequence is started whether or not there is a listener; the start is reported only if it
    // succeeded.
    if (startMultiSnapshot(*instance, std::move(plan)) && listener_) {
        listener_->onSnapshotSequence({true, 0, std::string()}, {dataId, -1, 0});
    }
    return kContinue;
}

Engine::Error Engine::handleStopMultiSnapshot(int32_t dataId) {
    HALVO_ENGINE_INSTANCE_OR_DEFER(instance, dataId);
    stopMultiSnapshot(*instance);
    // Reported without asking whether a sequence was running, so a listener may hear of a stop
    // with no start before it.
    if (listener_) listener_->onSnapshotSequence({false, 0, std::string()}, {dataId, -1, 0});
    return kContinue;
}

Engine::Error Engine::handleSetEncodeFrameQueueSize(int32_t n, int32_t dataId) {
    HALVO_ENGINE_INSTANCE_OR_DEFER(instance, dataId);
    // One more than the given size, so that a size of 0 still lets one task through.
    instance->sequenceTaskLimit = n + 1;
    return kContinue;
}

Engine::Error Engine::handleSetAuxRenderBindings(int32_t dataId, const MediaInstance::Bindings& bindings) {
    HALVO_ENGINE_INSTANCE_OR_DEFER(instance, dataId);
    if (&instance->auxBindings != &bindings) instance->auxBindings = bindings;
    return kContinue;
}

Engine::Error Engine::handleUpdateLifeTime(int32_t dataId) {
    HALVO_ENGINE_INSTANCE_OR_DEFER(instance, dataId);
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] [%d] UpdateLifeTime", static_cast<void*>(this), dataId);
    if (instance->source) instance->source->updateLifeTime();
    return kContinue;
}

Engine::Error Engine::handleSetAudioDataCallback(Encode::AudioFrequencyCallback callback, ProgramKey key) {
    HALVO_ENGINE_INSTANCE_OR_DEFER(instance, key.dataId);
    (void)instance;
    // Unlike handleSetFakeSlice this uses the caller's full key, so the callback can be set for a
    // single program. Without an encoder it is dropped with a warning and not kept for later.
    DataOutProgram* output = findDataOutProgram(key);
    if (output && output->encode) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] [%d] set audio frequency DataCb", static_cast<void*>(this),
                          key.dataId);
        output->encode->setAudioFrequencyCallback(std::move(callback));
    } else {
        kutil::Log::print(kutil::Log::Warning, kTag, "[%p] set audio frequency DataCb failed, no Encode",
                          static_cast<void*>(this));
    }
    return kContinue;
}

#undef HALVO_ENGINE_INSTANCE_OR_DEFER

}  // namespace kmedia::player
