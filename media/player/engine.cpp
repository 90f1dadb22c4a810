#include "media/player/engine.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <utility>

#include "util/log/log.h"

namespace kmedia::player {

namespace {
constexpr const char* kTag = "Engine";

// What moves while an output still works through what was queued for it:
// the frames waiting to be copied, decoded or re-encoded, the pictures
// between decoder and encoder, and the bytes packed for its writer or
// link. A conversion or upload drains through these alone.
uint64_t outputProgressMark(const DataOutProgram& output) {
    uint64_t mark = 0;
    for (const auto* queue : {&output.videoEsQueue, &output.audioEsQueue, &output.transcodeVideoEsQueue,
                              &output.transcodeAudioEsQueue}) {
        if (*queue) mark = mark * 31 + static_cast<uint32_t>((*queue)->size());
    }
    for (const auto* queue : {&output.videoFrameQueue, &output.audioFrameQueue}) {
        if (*queue) mark = mark * 31 + static_cast<uint32_t>((*queue)->size());
    }
    if (output.buffer) {
        // Its reader may be the output's writer or link thread.
        std::shared_ptr<void> hold = output.dataOut ? output.dataOut->holdOutput() : nullptr;
        mark = mark * 31 + static_cast<uint32_t>(output.buffer->readTotal());
        mark = mark * 31 + static_cast<uint32_t>(output.buffer->writtenTotal());
    }
    return mark;
}

// A drain that waits on pictures the user holds paused waits on the user,
// not on a stage that failed to answer: it has no deadline until resumed.
bool drainHeldByPause(const MediaInstance& instance) {
    if (!instance.draining || instance.stopping || instance.mode != kModePlay) return false;
    for (const auto& [id, program] : instance.programs) {
        if (program->state == 3 && program->renderHandle != 0 && !(program->flags & kStageRender)) return true;
    }
    return false;
}
}  // namespace

std::shared_ptr<Engine::PlayerMsg> Engine::PlayerMsg::create(int32_t id, std::function<Error()> handler) {
    auto message = std::make_shared<PlayerMsg>();
    message->id = id;
    message->handler = std::move(handler);
    return message;
}

std::shared_ptr<Engine> Engine::create(StatusListener* listener) { return std::make_shared<Engine>(listener); }

Engine::Engine(StatusListener* listener)
    : listener_(listener),
      dataOutPrograms_(8),
      processContexts_(8),
      messages_(std::make_unique<MessageInbox<PlayerMsg>>()),
      callbacks_(std::make_shared<CallbackQueue>(INT_MAX, true)) {
    dataOutPrograms_.max_load_factor(1.0f);
    processContexts_.max_load_factor(1.0f);
}

// Pending messages never run; instances go before the processing and the
// outputs that read their queues.
Engine::~Engine() {
    held_.reset();
    messages_.reset();
    releaseRenders();
    instances_.clear();
    processContexts_.clear();
    dataOutPrograms_.clear();
    onError_ = nullptr;
    timers_.clear();
    callbacks_.reset();
    wakeEvent_.reset();
    std::atomic_store(&wakeForPosts_, std::shared_ptr<kutil::threads::Semaphore>());
}

int64_t Engine::nowMs() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool Engine::enqueue(std::shared_ptr<PlayerMsg> message) {
    if (!message) return false;
    messages_->push(std::move(message));
    // After the push (a seq_cst exchange): either the driver's look at the
    // inbox sees the message, or this load sees its announced wait.
    if (driverMayWait_.load(std::memory_order_seq_cst)) {
        if (auto wake = std::atomic_load(&wakeForPosts_)) wake->notifyOne();
    }
    return true;
}

void Engine::signalPosted(std::atomic<int64_t>& unrun) {
    // Counted after the push: when the driver saw the queue empty, the
    // count was at most 0 then, so a later post takes it from 0 and
    // signals; the signal takes the semaphore's mutex, which the driver
    // holds from its idle test into its wait.
    if (unrun.fetch_add(1, std::memory_order_acq_rel) != 0) return;
    if (auto wake = std::atomic_load(&wakeForPosts_)) wake->notifyOne();
}

bool Engine::postCallback(const std::weak_ptr<Engine>& weak, std::function<void()> work, const char* what) {
    std::shared_ptr<Engine> engine = weak.lock();
    if (!engine) return false;
    auto message = kutil::container::CallbackMessage::create();
    message->callback = [work = std::move(work)](std::shared_ptr<kutil::container::Message>) {
        if (work) work();
    };
    std::shared_ptr<CallbackQueue> queue = engine->callbacks_;
    if (!queue || !queue->push(std::move(message))) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] enqueue %s failed", static_cast<void*>(engine.get()),
                          what ? what : "callback");
        return false;
    }
    engine->signalPosted(engine->unrunCallbacks_);
    return true;
}

void Engine::setWakeSemaphore(std::shared_ptr<kutil::threads::Semaphore> wake) {
    wakeEvent_ = wake;
    std::atomic_store(&wakeForPosts_, std::move(wake));
    // Posts made before there was anything to signal wake the new one.
    if (auto now = std::atomic_load(&wakeForPosts_)) now->notifyOne();
}

void Engine::dispatchMessages() {
    Error result = kContinue;
    while (result == kContinue) {
        // The message a stopping instance held back comes first.
        std::shared_ptr<PlayerMsg> message = held_ ? std::move(held_) : messages_->pop();
        if (!message) return;
        if (!message->handler) {
            kutil::Log::print(kutil::Log::Warning, kTag, "[%p] Unknown msg handle msg id:%d",
                              static_cast<void*>(this), message->id);
            return;
        }
        if (kutil::Log::level() <= kutil::Log::Verbose) {
            kutil::Log::print(kutil::Log::Verbose, kTag, "[%p] Recv msg id:%d", static_cast<void*>(this),
                              message->id);
        }
        result = message->handler();
        if (result == kDefer) held_ = std::move(message);  // stays at the head
    }
}

void Engine::runCallbacks() {
    auto run = [this](std::shared_ptr<kutil::container::CallbackMessage> message) {
        if (message && message->callback) {
            message->invoke();
        } else {
            kutil::Log::print(kutil::Log::Error, kTag, "[%p] Unknown task callback", static_cast<void*>(this));
        }
    };
    // Callbacks that arrive while these run are taken too.
    for (;;) {
        const int taken = callbacks_->popAll(run);
        if (taken == 0) break;
        unrunCallbacks_.fetch_sub(taken, std::memory_order_acq_rel);
    }
}

void Engine::setTimer(int32_t id, int32_t kind, int64_t intervalMs, bool resetNow) {
    for (auto& timer : timers_) {
        if (timer.id != id) continue;
        timer.kind = kind;
        timer.intervalMs = intervalMs;
        if (resetNow) timer.lastFireMs = nowMs();
        return;
    }
    timers_.push_back({id, kind, nowMs(), intervalMs});
}

void Engine::removeTimer(int32_t id) {
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->id == id) {
            timers_.erase(it);
            return;
        }
    }
}

void Engine::runTimers() {
    const int64_t now = nowMs();
    if (lastTimerCheckMs_ >= 0 && now - lastTimerCheckMs_ < kTimerCheckMs) return;
    for (size_t i = 0; i < timers_.size();) {
        const EngineTimer timer = timers_[i];
        if (now - timer.lastFireMs < timer.intervalMs) {
            ++i;
            continue;
        }
        onTimer(timer.id);
        // The action may have set or removed timers: find this one again.
        size_t at = i;
        while (at < timers_.size() && timers_[at].id != timer.id) ++at;
        if (at == timers_.size()) continue;
        if (timers_[at].kind == kTimerOnce) {
            timers_.erase(timers_.begin() + static_cast<std::ptrdiff_t>(at));
            continue;
        }
        if (timers_[at].kind == kTimerPeriodic) timers_[at].lastFireMs = now;
        i = at + 1;
    }
    lastTimerCheckMs_ = now;
}

void Engine::onTimer(int32_t id) {
    if (id == kTrafficTimer) {
        reportTraffic();
    } else if (id == kSnapshotTimer) {
        onSnapshotTimer();
    }
}

void Engine::reportTraffic() {
    const int64_t now = nowMs();
    for (auto& [dataId, instance] : instances_) {
        if (!instance->source) continue;
        const int64_t bytes = instance->source->receivedBytes();
        if (bytes < 0) continue;
        const int64_t delta = bytes - instance->trafficBytes;
        // The first report has no earlier one to measure a rate against.
        const int64_t elapsedMs = instance->trafficTime > 0 ? now - instance->trafficTime : 0;
        const double rate = elapsedMs > 0 ? static_cast<double>(delta) * 1000.0 / static_cast<double>(elapsedMs) : 0.0;
        if (listener_) listener_->onSourceTraffic(bytes, delta, rate, {dataId, -1, 0});
        instance->trafficBytes = bytes;
        instance->trafficTime = now;
    }
}

void Engine::runOnce() {
    if (driverMayWait_.load(std::memory_order_relaxed)) driverMayWait_.store(false, std::memory_order_relaxed);
    dispatchMessages();
    for (auto& [dataId, instance] : instances_) {
        if (instance->source && !(instance->stateFlags & kStageSource)) instance->source->process();
        for (auto& [programId, program] : instance->programs) {
            if (program->decodeStage && !(program->flags & kStageDecode)) program->decodeStage->process();
        }
    }
    for (auto& [key, context] : processContexts_) {
        // Every iteration follows a wake-up, new pictures among its causes;
        // a video chain already on the pool is not queued twice.
        if (context->isRunning(ProcessContext::kVideo)) context->wake(ProcessContext::kVideo);
        context->process();
    }
    for (auto& [key, output] : dataOutPrograms_) {
        if (output->encode && !(output->flags & kStageEncode)) output->encode->process();
        if (output->dataOut && !(output->flags & kStageDataOut)) output->dataOut->process();
    }
    runCallbacks();
    runTimers();
    removeFinishedInstances();
    const uint64_t mark = progressMark();
    progressed_ = mark != lastProgressMark_;
    lastProgressMark_ = mark;
}

uint64_t Engine::progressMark() const {
    // Bytes taken from and put into the source and output buffers and the
    // fill of the queues between the stages: a pass that moved any of them
    // may have made room for a stage that ran before it in the same pass.
    uint64_t mark = 0;
    for (const auto& [dataId, instance] : instances_) mark = mark * 31 + progressMarkOf(*instance);
    return mark;
}

uint64_t Engine::progressMarkOf(const MediaInstance& instance) const {
    uint64_t mark = 0;
    if (instance.buffer) {
        std::shared_ptr<void> hold = instance.bufferGuard ? instance.bufferGuard() : nullptr;
        mark = mark * 31 + static_cast<uint32_t>(instance.buffer->readTotal());
        mark = mark * 31 + static_cast<uint32_t>(instance.buffer->writtenTotal());
    }
    for (const auto& [programId, program] : instance.programs) {
        if (program->videoEsQueue) mark = mark * 31 + static_cast<uint32_t>(program->videoEsQueue->size());
        if (program->audioEsQueue) mark = mark * 31 + static_cast<uint32_t>(program->audioEsQueue->size());
    }
    for (const auto& [key, output] : dataOutPrograms_) {
        if (key.dataId == kAllDataIds || key.dataId == instance.dataId) mark = mark * 31 + outputProgressMark(*output);
    }
    return mark;
}

void Engine::removeFinishedInstances() {
    const int64_t now = nowMs();
    for (auto it = instances_.begin(); it != instances_.end();) {
        MediaInstance& instance = *it->second;
        const bool ending = instance.stopping || instance.draining;
        if (!ending || drainHeldByPause(instance)) {
            instance.stageDeadlineMs = 0;
        } else if (instance.stateFlags != kStageAll) {
            // A stage that never answers must not hold the instance, and
            // every message behind it, for ever. A drain plays out what is
            // queued, which on a slow machine can take longer than the
            // deadline: while its queues still move, its outputs' as well,
            // the deadline moves too.
            const uint64_t mark = instance.draining && !instance.stopping ? progressMarkOf(instance) : 0;
            if (instance.stageDeadlineMs == 0 || mark != instance.stageProgressMark) {
                instance.stageDeadlineMs = now + kStageAnswerMs;
                instance.stageProgressMark = mark;
            } else if (now >= instance.stageDeadlineMs) {
                kutil::Log::print(kutil::Log::Error, kTag, "[%p] [%d] stages did not finish in time, flags:%#x",
                                  static_cast<void*>(this), instance.dataId,
                                  static_cast<unsigned>(instance.stateFlags));
                // Cut here, it did not end as its source did, even after the
                // source's own end: a recording cut here is incomplete.
                if (instance.errorCode >= 0) instance.errorCode = kErrorMissing;
                instance.stateFlags = kStageAll;
            }
        }
        if (ending && instance.stateFlags == kStageAll) {
            const int32_t dataId = instance.dataId;
            const int32_t reason = instance.errorCode;
            releaseInstance(instance);
            it = instances_.erase(it);
            reportMedia(dataId, 0, reason);
            continue;
        }
        if (instance.mode == kModePlay && !instance.stopping) {
            for (auto& [programId, program] : instance.programs) {
                updateProgramBuffers(instance, *program);
                if (program->state == 1 && program->ready && instance.allowPlay) {
                    program->state = 2;
                    reportProgram({instance.dataId, program->programId, program->renderHandle}, 2, 0);
                }
            }
        }
        ++it;
    }
}

void Engine::releaseInstance(MediaInstance& instance) {
    for (auto it = dataOutPrograms_.begin(); it != dataOutPrograms_.end();) {
        DataOutProgram& output = *it->second;
        if (output.dataId != kAllDataIds && output.dataId != instance.dataId) {
            ++it;
            continue;
        }
        if (listener_) {
            // An output still without its end was cut at the stage deadline:
            // its file is not complete, and that is no success. One that
            // ended with a failure reports that failure.
            const int32_t code = output.dataOut && !(output.flags & kStageDataOut) ? kErrorMissing : output.endCode;
            RecordReport report{false, code, output.dataOut ? output.dataOut->uri() : std::string()};
            listener_->onRecordStatus(
                report, {output.dataId, output.programId, instance.handleOfProgram(output.programId)});
        }
        it = dataOutPrograms_.erase(it);
    }
    for (auto it = processContexts_.begin(); it != processContexts_.end();) {
        if (it->first.dataId == kAllDataIds || it->first.dataId == instance.dataId) {
            it = processContexts_.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [programId, handle] : instance.renderBindings) renderUnregisterStatistics(handle);
    if (instance.mode == kModePlay) {
        for (auto& [programId, program] : instance.programs) {
            kutil::Log::print(kutil::Log::Debug, kTag, "[%p] [%d][%d] frames shown:%lld", static_cast<void*>(this),
                              instance.dataId, program->programId, static_cast<long long>(program->framesShown));
            reportProgram({instance.dataId, program->programId, program->renderHandle}, 0, instance.errorCode);
        }
    }
    onTimer(kTrafficTimer);  // a last traffic report
}

bool Engine::isIdle() {
    // Announced before the look at the inbox; see enqueue.
    if (!driverMayWait_.load(std::memory_order_relaxed)) driverMayWait_.store(true, std::memory_order_seq_cst);
    if (held_ || !messages_->empty() || callbacks_->size() > 0) return false;
    // The last pass moved data: one more may move more before anything wakes us.
    if (progressed_) return false;
    for (auto& [dataId, instance] : instances_) {
        // A drain waits for what is queued to play out: its stages report
        // through callbacks, which wake the driver, and a stage that never
        // answers is caught at its deadline (nextWakeTime). Polling it
        // would spin the driver for as long as the queues take to play.
        if (instance->stopping || instance->renderFlushing) return false;
        if (instance->draining) {
            // The deadline is not set yet; a paused drain has none.
            if (instance->stageDeadlineMs == 0 && !drainHeldByPause(*instance)) return false;
        } else if (instance->playState != 2) {
            continue;
        }
        // A source whose part is done is no longer run, so whatever it
        // still calls pending (a paused source after its end) is no work.
        if (instance->source && !(instance->stateFlags & kStageSource) && !instance->source->isIdle()) return false;
        for (auto& [programId, program] : instance->programs) {
            if (program->decodeStage && !program->decodeStage->isIdle()) return false;
        }
    }
    for (auto& [key, output] : dataOutPrograms_) {
        if (output->encode && !output->encode->isIdle()) return false;
        if (output->dataOut && !output->dataOut->isIdle()) return false;
    }
    return true;
}

int64_t Engine::nextWakeTime() {
    int64_t wake = kNoDeadlineMs;
    int64_t now = -1;
    for (auto& [dataId, instance] : instances_) {
        if (instance->source) wake = std::min(wake, instance->source->nextWakeTime());
        if ((instance->stopping || instance->draining) && instance->stageDeadlineMs > 0) {
            if (now < 0) now = nowMs();
            wake = std::min(wake, std::max<int64_t>(instance->stageDeadlineMs - now, 0));
        }
    }
    return wake;
}

MediaInstance* Engine::findInstance(int32_t dataId) const {
    auto it = instances_.find(dataId);
    return it == instances_.end() ? nullptr : it->second.get();
}

MediaInstance* Engine::getInstance(int32_t dataId) {
    if (MediaInstance* found = findInstance(dataId)) return found;
    auto instance = std::make_unique<MediaInstance>(dataId);
    kutil::Log::print(kutil::Log::Debug, kTag, "Setup MediaInstance:%p", static_cast<void*>(instance.get()));
    MediaInstance* raw = instance.get();
    instances_[dataId] = std::move(instance);
    return raw;
}

MediaID Engine::findMediaID(int64_t renderHandle) const {
    MediaID found{-1, -1, 0};
    for (const auto& [dataId, instance] : instances_) {
        for (const auto& [programId, handle] : instance->renderBindings) {
            if (handle == renderHandle) {
                found = {dataId, programId, handle};
                break;
            }
        }
    }
    return found;
}

template <typename Map>
typename Map::mapped_type::element_type* Engine::findKeyed(Map& map, ProgramKey key, bool* rekeyed) {
    if (map.empty()) return nullptr;
    auto exact = map.find(key);
    if (exact != map.end()) return exact->second.get();
    for (auto& [k, value] : map) {
        if (k.dataId == kAllDataIds) return value.get();
    }
    if (key.programId == -1) {
        for (auto& [k, value] : map) {
            if (k.dataId == key.dataId) return value.get();
        }
        return nullptr;
    }
    auto placeholder = map.find(ProgramKey{key.dataId, -1});
    if (placeholder == map.end()) return nullptr;
    auto value = std::move(placeholder->second);
    map.erase(placeholder);
    auto* raw = value.get();
    map[key] = std::move(value);
    if (rekeyed) *rekeyed = true;
    return raw;
}

DataOutProgram* Engine::findDataOutProgram(ProgramKey key) {
    bool rekeyed = false;
    DataOutProgram* found = findKeyed(dataOutPrograms_, key, &rekeyed);
    if (found && rekeyed) {
        found->dataId = key.dataId;
        found->programId = key.programId;
    }
    return found;
}

DataOutProgram* Engine::getDataOutProgram(ProgramKey key) {
    if (DataOutProgram* found = findDataOutProgram(key)) return found;
    std::unique_ptr<DataOutProgram> output;
    MediaInstance* instance = key.dataId != kAllDataIds ? findInstance(key.dataId) : nullptr;
    MediaProgram* program =
        instance && instance->mode == kModePlay ? instance->getProgram(key.programId, false) : nullptr;
    if (program) {
        output = std::make_unique<DataOutProgram>(program->videoPool, program->audioPool);
        output->programValue = instance->sequenceTaskLimit;
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] setup dataout program:%p with external mempool",
                          static_cast<void*>(this), static_cast<void*>(output.get()));
    } else {
        instance = getInstance(key.dataId);
        output = std::make_unique<DataOutProgram>();
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] setup dataout context:%p", static_cast<void*>(this),
                          static_cast<void*>(output.get()));
        output->esQueueLocking = instance->source ? instance->source->usesExternalPool() : false;
    }
    output->dataId = key.dataId;
    output->programId = key.programId;
    DataOutProgram* raw = output.get();
    dataOutPrograms_[key] = std::move(output);
    return raw;
}

ProcessContext* Engine::findProcessContext(ProgramKey key) {
    bool rekeyed = false;
    ProcessContext* found = findKeyed(processContexts_, key, &rekeyed);
    if (found && rekeyed) {
        found->dataId = key.dataId;
        found->programIndex = key.programId;
        found->setWakeSemaphore(wakeEvent_);
    }
    return found;
}

ProcessContext* Engine::setupProcessContext(ProgramKey key) {
    if (ProcessContext* found = findProcessContext(key)) return found;
    std::unique_ptr<ProcessContext> context = newProcessContext();
    if (!context) return nullptr;
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] setup process context:%p", static_cast<void*>(this),
                      static_cast<void*>(context.get()));
    context->dataId = key.dataId;
    context->programIndex = key.programId;
    context->setWakeSemaphore(wakeEvent_);
    ProcessContext* raw = context.get();
    processContexts_[key] = std::move(context);
    return raw;
}

void Engine::removeProcessContext(ProgramKey key) {
    // The exact key only: the splicing context of every data id, or a
    // placeholder, serves other programs.
    auto it = processContexts_.find(key);
    if (it == processContexts_.end()) return;
    it->second->abort();
    processContexts_.erase(it);
}

std::shared_ptr<DataSource> Engine::createDataSourceByUri(const std::string& uri, int32_t fileFormat) {
    // Only the scheme at the start counts: "rtsp://h/?file://x" is an RTSP
    // address whatever its query says.
    std::shared_ptr<DataSource> source;
    if (uri.compare(0, 7, "file://") == 0) {
        source = makeFileSource(uri, fileFormat);
    } else if (uri.compare(0, 7, "rtsp://") == 0) {
        source = makeRtspSource(uri);
    }
    if (!source) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] unsupport datasource uri:%s", static_cast<void*>(this),
                          uri.c_str());
    }
    return source;
}

void Engine::attachDataSource(MediaInstance& instance, std::shared_ptr<DataSource> source) {
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] Setup datasource %p", static_cast<void*>(this),
                      static_cast<void*>(source.get()));
    if (!instance.buffer) {
        instance.buffer = std::make_shared<kutil::container::SystemBuffer>();
        instance.buffer->allocate(MediaInstance::kBufferBytes);
    }
    instance.source = std::move(source);
    DataSource& s = *instance.source;
    s.demuxEnabled = instance.demuxEnabled != 0;
    s.dataId = instance.dataId;
    s.setWakeEvent(wakeEvent_);
    s.setDataBuffer(instance.buffer);
    s.setDataBufferGuard(instance.bufferGuard);
    s.setStatusListener(this);
    if (instance.mode == kModePlay) {
        for (const auto& [programId, handle] : instance.renderBindings) {
            reportProgram({instance.dataId, programId, handle}, 1, 0);
        }
    } else {
        reportProgram({instance.dataId, -1, 0}, 1, 0);
    }
}

void Engine::setupOutputCache(MediaInstance& instance, MediaProgram& program, int32_t changeType) {
    if (changeType == 1 && !program.outputCache && instance.mode != kModeDecodeOnly && instance.playFlag) {
        program.outputCache = std::make_unique<OutputCache>();
        program.outputCache->setCodecs(program.mediaInfo.videoCodec, program.mediaInfo.audioCodec);
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] Setup MediaCache:%p for program:%d",
                          static_cast<void*>(this), static_cast<void*>(program.outputCache.get()), program.programId);
    }
    if (!program.outputCache || (changeType != 1 && changeType != 2)) return;
    auto video = program.esQueue(0);
    auto audio = program.esQueue(1);
    program.outputCache->createCaches(program.videoPool, program.audioPool);
    program.outputCache->setTimeScales(video ? video->clockRate() : 0, audio ? audio->clockRate() : 0);
}

void Engine::reportMedia(int32_t dataId, int32_t status, int32_t reason) {
    if (listener_) listener_->onMediaStatus({status, reason}, {dataId, -1, 0});
}

void Engine::reportProgram(const MediaID& id, int32_t status, int32_t reason) {
    if (listener_) listener_->onProgramStatus({status, reason}, id);
}

// DataSource::StatusListener.

void Engine::onSourceStopped(int32_t dataId) {
    kutil::Log::print(kutil::Log::Info, kTag, "[%p] DataSource[%d] Stopped", static_cast<void*>(this), dataId);
    if (MediaInstance* instance = findInstance(dataId)) instance->stateFlags |= kStageSource;
}

void Engine::onSourceStatus(int32_t dataId, int32_t programId, int32_t status, int32_t error) {
    MediaInstance* instance = findInstance(dataId);
    if (!instance) return;
    if (status == 2 || status == 3 || status == -1) {
        kutil::Log::print(kutil::Log::Info, kTag, "[%p] [%d]datasource finished status:%d, error:%d",
                          static_cast<void*>(this), dataId, status, error);
        finishSource(*instance, programId, status, error);
        return;
    }
    if (status < 4 || status > 7) return;
    // The owner hears of its window's program even before the engine has
    // set that program up: the window is known from the bindings.
    MediaProgram* program = instance->getProgram(programId, false);
    const int64_t handle =
        program && program->renderHandle != 0 ? program->renderHandle : instance->peekHandleOfProgram(programId);
    switch (status) {
        case 4:
        case 5:
            if (program) program->state = status == 4 ? 2 : 4;
            reportProgram({dataId, programId, handle}, status == 4 ? 2 : 4, 0);
            break;
        default:
            // A failed program no longer plays: a pause of the others then
            // pauses the source, and a flush's end resumes it.
            if (program) program->state = 0;
            reportProgram({dataId, programId, handle}, 0, status == 6 ? kErrorSourceState6 : kErrorSourceState7);
            break;
    }
}

void Engine::onMediaChanged(int32_t dataId, int32_t programId, int32_t changeType, const MediaInfo* info) {
    MediaInstance* instance = findInstance(dataId);
    if (!instance) return;
    if (changeType == 1 || changeType == 2) {
        // Without a description there is nothing to build stages for: a
        // program set up from empty codecs would count as ready at once and
        // be reported playing, and an output would start with no streams.
        if (!info) {
            kutil::Log::print(kutil::Log::Debug, kTag, "[%p] [%d][%d]media change with null media info",
                              static_cast<void*>(this), dataId, programId);
            return;
        }
        kutil::Log::print(kutil::Log::Info, kTag, "[%p] [%d][%d]media change type:%d, audio:%d, video:%d",
                          static_cast<void*>(this), dataId, programId, changeType, info->audioCodec,
                          info->videoCodec);
        MediaProgram* program = instance->getProgram(programId, true);
        program->mediaInfo = *info;
        setupProgram(*instance, *program, changeType);
        setupOutputCache(*instance, *program, changeType);
        if (changeType == 1) linkWaitingDataOut(*instance, *program);
        return;
    }
    kutil::Log::print(kutil::Log::Info, kTag, "[%p] [%d][%d]program remove", static_cast<void*>(this), dataId,
                      programId);
    removeProgram(*instance, programId);
}

void Engine::onSourceNotify(int32_t dataId, int64_t value) {
    if (listener_) listener_->onSourceState(static_cast<int32_t>(value), {dataId, -1, 0});
}

}  // namespace kmedia::player
