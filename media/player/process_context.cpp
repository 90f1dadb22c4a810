#include "media/player/process_context.h"

#include <algorithm>

#include "util/log/log.h"

namespace kmedia::player {

namespace {
const char* const kTag = "ProcessContext";
constexpr int32_t kNeitherSide = 7;
}  // namespace

ProcessContext::ProcessContext(StatusListener* listener) : listener_(listener) {}

ProcessContext::~ProcessContext() = default;

void ProcessContext::setWakeSemaphore(std::shared_ptr<kutil::threads::Semaphore> wake) { wake_ = std::move(wake); }

void ProcessContext::process() {
    // A side runs only through its chain; without one there is no step.
}

int32_t ProcessContext::addProcessor(std::shared_ptr<avprocess::Processor> processor) {
    if (!processor) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] empty processor", static_cast<void*>(this));
        return -1;
    }
    const int32_t type = processor->type();
    if (type == kNeitherSide || type < 0) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] processor of no side:%d", static_cast<void*>(this), type);
        return -1;
    }
    side(type < kNeitherSide ? kAudio : kVideo).waiting.push_back(std::move(processor));
    return 0;
}

void ProcessContext::removeProcessor(int32_t type) {
    if (type == kNeitherSide) return;
    auto& waiting = side(type < kNeitherSide ? kAudio : kVideo).waiting;
    waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                                 [type](const std::shared_ptr<avprocess::Processor>& p) { return p->type() == type; }),
                  waiting.end());
}

void ProcessContext::setInputs(int32_t kind, std::vector<std::shared_ptr<FrameQueue>> inputs) {
    side(kind).inputs = std::move(inputs);
}

int32_t ProcessContext::addInput(int32_t kind, std::shared_ptr<FrameQueue> input) {
    Side& s = side(kind);
    if (static_cast<int32_t>(s.inputs.size()) >= inputsWanted(kind)) return -1;
    s.inputs.push_back(std::move(input));
    return 0;
}

bool ProcessContext::canAddInput(int32_t kind) const {
    const Side& s = side(kind);
    return s.chain && static_cast<int32_t>(s.inputs.size()) < inputsWanted(kind);
}

void ProcessContext::setInputQueue(int32_t kind, std::shared_ptr<FrameQueue> input) {
    Side& s = side(kind);
    s.inputs.assign(1, std::move(input));
}

std::shared_ptr<FrameQueue> ProcessContext::getOutput(int32_t kind, bool create) {
    Side& s = side(kind);
    if (!s.output && create) {
        if (kind == kAudio) {
            auto queue = std::make_shared<FrameQueue>(kAudioOutputFrames);
            if (!queue->resizeAllBuffers(kAudioOutputBytes)) return nullptr;
            s.output = std::move(queue);
        } else {
            s.output = std::make_shared<FrameQueue>(kVideoOutputFrames);
        }
    }
    return s.output;
}

bool ProcessContext::isRunning(int32_t kind) const {
    // A chain's state would say; a side without one never runs.
    return side(kind).chain != nullptr;
}

void ProcessContext::start(int32_t kind) {
    // The waiting processors go to the chain; without a chain they keep waiting.
    if (!side(kind).chain && !side(kind).waiting.empty()) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] no chain for %zu processors of side %d",
                          static_cast<void*>(this), side(kind).waiting.size(), kind);
    }
}

void ProcessContext::scheduleRun(int32_t /*kind*/) {
    // Only a chain runs passes.
}

bool ProcessContext::sideDone(int32_t kind) const {
    if (kind == kAudio && noAudio) return true;
    return !side(kind).chain;
}

int32_t ProcessContext::stopWhenFinished() {
    stopUntilFinished = true;
    if (sideDone(kAudio)) audioFinished = true;
    if (sideDone(kVideo)) videoFinished = true;
    return audioFinished && videoFinished ? 0 : kPending;
}

void ProcessContext::stop() {
    audioFinished = true;
    videoFinished = true;
}

int32_t ProcessContext::flush() {
    // Only a chain has frames in flight to flush.
    flushing = !(sideDone(kAudio) && sideDone(kVideo));
    return flushing ? kPending : 0;
}

std::shared_ptr<avprocess::Processor> createAudioProcessor(int32_t /*type*/) { return nullptr; }

}  // namespace kmedia::player
