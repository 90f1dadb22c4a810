/*
 * Runs the audio and the video processing chain of one program, each made of input queues, a
 * manager that runs the processors, and an output queue. The first processor added to a side
 * creates its manager; processors wait in a pending list until the inputs are complete and an
 * output exists. Once connected, chains are driven by process() or, for asynchronous video, by
 * wake(). Flush and stop may finish later: the managers answer through onFlushed and onStopped,
 * and the listener hears once both sides are done.
 */
#include "media/player/process_context.h"

#include <algorithm>

#include "media/avprocess/audio_processor.h"
#include "media/player/media_thread_pool.h"
#include "util/log/log.h"

namespace kmedia::player {

namespace {
const char* const kTag = "ProcessContext";
using avprocess::Processor;

// Drops const only because %p expects a plain void pointer; the result is used for logging alone.
void* self(const ProcessContext* c) { return const_cast<ProcessContext*>(c); }
}  // namespace

// Both pointers may be null: listener calls are guarded, and without a pool the managers are given
// mediaThreadPool().
ProcessContext::ProcessContext(StatusListener* listener, kutil::threads::ThreadPool* pool)
    : listener_(listener), pool_(pool) {}

ProcessContext::~ProcessContext() {
    // A task still on the pool finds its stop and cancelled flags set.
    if (audio_.manager) audio_.manager->abort();
    if (video_.manager) video_.manager->abort();
}

// addToSide hands the semaphore over at the moment it creates an asynchronous manager, so set it
// before adding the first processor.
void ProcessContext::setWakeSemaphore(std::shared_ptr<kutil::threads::Semaphore> semaphore) {
    wakeSemaphore_ = std::move(semaphore);
}

int32_t ProcessContext::addProcessor(std::shared_ptr<Processor> processor) {
    if (!processor) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] empty processor", self(this));
        return -1;
    }
    // The type picks the side: below kNoType is audio, above it video. It is read before the
    // pointer is moved, and as the two conditions exclude each other, the move happens at most
    // once.
    const int32_t type = processor->type();
    if (type < Processor::kNoType) addToSide(kAudio, std::move(processor));
    if (type > Processor::kNoType) addToSide(kVideo, std::move(processor));
    return 0;
}

void ProcessContext::applyOutputRate(Processor& processor, int32_t rate) const {
    // Processors that aren't audio processors are left untouched.
    if (auto* audio = dynamic_cast<avprocess::AudioProcessor*>(&processor)) audio->setOutputSampleRate(rate);
}

void ProcessContext::addToSide(int32_t kind, std::shared_ptr<Processor> processor) {
    Side& s = side(kind);
    if (!s.manager) {
        // The first processor settles for the whole side whether its chain is asynchronous; later
        // ones don't change it.
        const bool async = processor->isAsync();
        (kind == kVideo ? videoAsync_ : audioAsync_) = async;
        s.manager = std::make_shared<avprocess::Manager>(kind == kVideo ? 0 : 1, this, async,
                                                         pool_ ? pool_ : mediaThreadPool());
        s.manager->setFrameCallback(s.frameCallback);
        if (async) s.manager->setWakeSemaphore(wakeSemaphore_);
    }
    // With inputs and output in place the chain can run, so the new processor joins at once,
    // followed by those that were waiting. Otherwise it is queued below.
    if (complete(kind) && s.output) {
        if (!s.manager->isRunning()) s.manager->connect(s.inputs, s.output);
        // The rate has to be set before the next line moves the pointer away.
        if (kind == kAudio && outputSampleRate_ > 0) applyOutputRate(*processor, outputSampleRate_);
        s.manager->addProcessor(std::move(processor));
        for (auto& p : s.pending) s.manager->addProcessor(std::move(p));
        s.pending.clear();
        return;
    }
    const int32_t type = processor->type();
    // One pending processor per type: a second of the same type is dropped and the first kept.
    // removeProcessor relies on this when it erases a single match.
    if (std::any_of(s.pending.begin(), s.pending.end(), [type](const auto& p) { return p->type() == type; })) return;
    if (kind == kAudio && outputSampleRate_ > 0) applyOutputRate(*processor, outputSampleRate_);
    s.pending.push_back(std::move(processor));
}

void ProcessContext::removeProcessor(int32_t type) {
    if (type == Processor::kNoType) return;
    Side& s = side(type < Processor::kNoType ? kAudio : kVideo);
    // The processor may be in the running chain or still waiting, so both places are searched.
    if (s.manager) s.manager->removeProcessor(type);
    auto it = std::find_if(s.pending.begin(), s.pending.end(), [type](const auto& p) { return p->type() == type; });
    if (it != s.pending.end()) s.pending.erase(it);
}

void ProcessContext::configureProcessor(const ProcessorConfig& config) {
    std::shared_ptr<Processor> target;
    // A waiting processor is preferred to one already in the manager, so settings can be made
    // before the chain starts. Only the audio side is searched.
    for (const auto& p : audio_.pending) {
        if (p->type() == config.type) {
            target = p;
            break;
        }
    }
    if (!target && audio_.manager) target = audio_.manager->findProcessor(config.type);
    // A null target also casts to null, so "not found" and "not an audio processor" end in the
    // same log line.
    auto* audio = dynamic_cast<avprocess::AudioProcessor*>(target.get());
    if (!audio) {
        kutil::Log::print(kutil::Log::Debug, kTag, "%p processor :%d is not running", self(this), config.type);
        return;
    }
    switch (config.type) {
        case Processor::kAudioNS:
            // Only its first parameter, the automatic schedule, is settable.
            if (config.index == 0) audio->configure(config.index, config.value);
            break;
        case Processor::kAudioVC:
        case Processor::kAudioHS:
            audio->configure(config.index, config.value);
            break;
        default:
            kutil::Log::print(kutil::Log::Debug, kTag, "%p processor :%d config is not implement now", self(this),
                              config.type);
            break;
    }
}

void ProcessContext::connectIfComplete(int32_t kind) {
    Side& s = side(kind);
    if (!complete(kind) || !s.manager) return;
    // Creates the output if there is none yet, because connect needs it on the next line.
    outputQueue(kind, true);
    s.manager->connect(s.inputs, s.output);
}

int32_t ProcessContext::addInput(int32_t kind, std::shared_ptr<FrameQueue> input) {
    Side& s = side(kind);
    // Refuses surplus inputs: where two are expected, the third call returns -1 and changes
    // nothing. The call that supplies the last one connects the chain.
    if (static_cast<int32_t>(s.inputs.size()) >= expectedInputs(kind)) return -1;
    s.inputs.push_back(std::move(input));
    connectIfComplete(kind);
    return 0;
}

// Replaces the whole list, without the limit that addInput applies.
void ProcessContext::setInputs(int32_t kind, Queues inputs) {
    side(kind).inputs = std::move(inputs);
    connectIfComplete(kind);
}

// With create false this only looks, and may return null. The queue is made once and then shared
// by later calls.
std::shared_ptr<FrameQueue> ProcessContext::outputQueue(int32_t kind, bool create) {
    Side& s = side(kind);
    if (!s.output && create) {
        if (kind == kVideo) {
            auto queue = std::make_shared<FrameQueue>(kVideoOutputFrames);
            queue->setHoldLast(true);
            s.output = std::move(queue);
        } else {
            auto queue = std::make_shared<FrameQueue>(kAudioOutputFrames);
            // On failure s.output stays empty, so a later call tries again.
            if (!queue->allocSharedRing(kAudioOutputBytes)) return nullptr;
            s.output = std::move(queue);
        }
    }
    return s.output;
}

// False for a side without a manager: no processor has been added, so it wants no input.
bool ProcessContext::needsInput(int32_t kind) const {
    const Side& s = side(kind);
    return s.manager && static_cast<int32_t>(s.inputs.size()) < expectedInputs(kind);
}

bool ProcessContext::isRunning(int32_t kind) const {
    const Side& s = side(kind);
    return s.manager && s.manager->isRunning();
}

void ProcessContext::wake(int32_t kind) {
    // The engine wakes video chains only; audio runs inside process().
    if (kind != kVideo) return;
    if (video_.manager && videoAsync_) video_.manager->wake();
}

void ProcessContext::notifyInputFinished(int32_t kind, std::shared_ptr<FrameQueue> queue) {
    if (const auto& m = side(kind).manager) m->notifyInputFinished(std::move(queue));
}

void ProcessContext::activatePending(int32_t kind) {
    Side& s = side(kind);
    if (!s.manager) return;
    // The manager is connected before any processor is handed over, the same order as in
    // addToSide.
    if (!s.manager->isRunning() && !s.pending.empty()) s.manager->connect(s.inputs, s.output);
    for (auto& p : s.pending) s.manager->addProcessor(std::move(p));
    s.pending.clear();
}

void ProcessContext::setFrameCallback(int32_t kind, FrameCallback callback) {
    if (kind != kAudio && kind != kVideo) return;
    Side& s = side(kind);
    // Stored on the side as well, so that a manager created later still receives it.
    s.frameCallback = std::move(callback);
    if (s.manager) s.manager->setFrameCallback(s.frameCallback);
}

void ProcessContext::setOutputSampleRate(int32_t rate) {
    if (rate == outputSampleRate_) return;
    outputSampleRate_ = rate;
    // Covers the waiting processors; those added later get the rate in addToSide.
    for (const auto& p : audio_.pending) applyOutputRate(*p, rate);
}

void ProcessContext::process() {
    if (audio_.manager) audio_.manager->process();
    if (video_.manager) video_.manager->process();
}

int32_t ProcessContext::flush() {
    // Set before the managers are asked, since onFlushed ignores answers that arrive while it is
    // false.
    flushing = true;
    stopping = false;
    // A chain that has not started holds no frames, and its task would
    // never answer: that side is flushed at once.
    if (!isRunning(kAudio) || audio_.manager->flush() == 0) audioDone = true;
    if (!isRunning(kVideo) || video_.manager->flush() == 0) videoDone = true;
    // Returns 0 if both sides finished at once, with no listener call from here. With audio idle
    // and video still busy it returns kPending, and onFlushed for video completes the flush.
    if (audioDone && videoDone) {
        flushing = false;
        return 0;
    }
    return kPending;
}

int32_t ProcessContext::stopUntilFinish() {
    // Set first so that onStopped takes a manager's answer as a requested stop and not as a fatal
    // error.
    stopping = true;
    // A side without a manager, or one whose manager returns 2, counts as done at once. If that
    // holds for both, the result is 0 and no listener is called here.
    if (!audio_.manager || audioAbsent || audio_.manager->stopUntilFinish() == 2) audioDone = true;
    if (!video_.manager || video_.manager->stopUntilFinish() == 2) videoDone = true;
    return audioDone && videoDone ? 0 : kPending;
}

void ProcessContext::abort() {
    if (audio_.manager) audio_.manager->abort();
    if (video_.manager) video_.manager->abort();
}

void ProcessContext::onStopped(int32_t kind, avprocess::Manager::Error error) {
    const int32_t reason = static_cast<int32_t>(error);
    // On a requested stop each side is reported by itself, and the finish follows once both are
    // done, carrying the error of the side that stopped last.
    if (stopping) {
        (kind == kVideo ? videoDone : audioDone) = true;
        if (listener_) listener_->onMediaProcessStopped(dataId, programIndex, kind);
        if (audioDone && videoDone && listener_) listener_->onMediaProcessFinish(dataId, programIndex, reason);
        return;
    }
    // A stop nobody asked for is fatal: the reason is stored and the finish reported straight
    // away, without waiting for the other side.
    fatalError_ = reason;
    kutil::Log::print(kutil::Log::Error, kTag, "[%p][%d][%d] occur fatal error", self(this), dataId,
                      programIndex);
    if (listener_) listener_->onMediaProcessFinish(dataId, programIndex, reason);
}

void ProcessContext::onFlushed(int32_t kind) {
    if (!flushing) return;
    (kind == kVideo ? videoDone : audioDone) = true;
    const bool other = kind == kVideo ? audioDone : videoDone;
    if (!other) return;
    // Cleared before the listener runs, so the listener finds the flush over and can begin
    // another.
    flushing = false;
    if (listener_) listener_->onMediaProcessFlushed(dataId, programIndex);
}

// Progress reports from the managers are deliberately ignored.
void ProcessContext::onProgress(int32_t /*kind*/, int32_t /*progress*/) {}

}  // namespace kmedia::player
