#include "media/avprocess/process_chain.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "media/avprocess/audio_processor.h"
#include "util/log/log.h"

namespace kmedia::avprocess {

namespace {
const char* const kTag = "Manager";

AudioProcessor* asAudio(const std::shared_ptr<Processor>& p) { return dynamic_cast<AudioProcessor*>(p.get()); }

std::shared_ptr<FrameQueue> firstInput(const Processor& p) { return p.inputs().empty() ? nullptr : p.inputs()[0]; }

int32_t* readOffsetOf(const std::shared_ptr<Processor>& p) {
    AudioProcessor* audio = asAudio(p);
    return audio ? &audio->readOffset : nullptr;
}

// Moves one frame's bytes from `offset` on into the destination; false when
// they do not fit.
bool moveFrame(Frame& frame, int32_t offset, FrameQueue& destination) {
    const int32_t length = frame.lineSize(0) - offset;
    if (length < 0) return false;
    FrameQueue::Slot* slot = destination.reserve(length);
    if (!slot || !slot->avFrame()->data[0]) return false;
    std::memcpy(slot->avFrame()->data[0], frame.avFrame()->data[0] + offset, static_cast<size_t>(length));
    slot->copyProperties(frame);
    slot->bufferSize = 0;
    AVFrame* out = slot->avFrame();
    const AVFrame* in = frame.avFrame();
    // Interleaved 16-bit samples: a sample counts once for all its channels.
    const int32_t bytesPerSample = 2 * std::max(in->ch_layout.nb_channels, 1);
    out->nb_samples = length / bytesPerSample;
    out->sample_rate = in->sample_rate;
    out->format = in->format;
    av_channel_layout_copy(&out->ch_layout, &in->ch_layout);
    out->pts = in->pts +
               (in->sample_rate > 0 ? int64_t{frame.clockRate} * (offset / bytesPerSample) / in->sample_rate : 0);
    return true;
}
}  // namespace

ProcessChain::ProcessChain() = default;
ProcessChain::~ProcessChain() = default;

std::shared_ptr<FrameQueue> ProcessChain::makeLink() const {
    auto link = std::make_shared<FrameQueue>(kLinkFrames);
    if (kind == kAudio) link->allocSharedRing(kAudioLinkBytes);
    return link;
}

int32_t ProcessChain::add(std::shared_ptr<Processor> processor) {
    if (!processor) return -1;
    const int32_t t = processor->type();
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] add processor:%d", static_cast<void*>(this), t);
    if (processors.empty()) {
        processor->setInputs(inputs);
        processor->setOutput(output);
        processors.push_back(std::move(processor));
        return 0;
    }
    for (auto it = processors.begin(); it != processors.end(); ++it) {
        const std::shared_ptr<Processor>& q = *it;
        if (q->type() == t) {
            kutil::Log::print(kutil::Log::Warning, kTag, "[%p] already add processor:%d", static_cast<void*>(this), t);
            return -1;
        }
        if (t < q->type()) {
            processor->setInputs(q->inputs());
            auto link = makeLink();
            processor->setOutput(link);
            q->setInputs({link});
            if (int32_t* offset = readOffsetOf(q); offset && kind == kAudio) *offset = 0;
            processors.insert(it, std::move(processor));
            return 0;
        }
    }
    auto link = makeLink();
    processors.back()->setOutput(link);
    processor->setInputs({link});
    processor->setOutput(output);
    processors.push_back(std::move(processor));
    return 0;
}

void ProcessChain::remove(int32_t type) {
    auto it = std::find_if(processors.begin(), processors.end(), [type](const std::shared_ptr<Processor>& p) {
        return asAudio(p) && p->type() == type;
    });
    if (it == processors.end()) return;
    const std::shared_ptr<Processor> r = *it;
    const bool first = it == processors.begin();
    const bool last = std::next(it) == processors.end();
    if (first && last) {
        r->setInputs({nullptr});
        r->setOutput(nullptr);
        processors.erase(it);
        return;
    }
    if (first) {
        const std::shared_ptr<Processor> n = *std::next(it);
        if (n->inputs().empty()) return;
        // Frames R already processed leave the chain without passing N.
        moveQueuedFrames(firstInput(*n), readOffsetOf(n), n->output());
        r->setInputs({nullptr});
        r->setOutput(nullptr);
        n->setInputs(inputs);
        if (int32_t* offset = readOffsetOf(n)) *offset = readOffsetOf(r) ? *readOffsetOf(r) : 0;
        processors.erase(it);
        return;
    }
    const std::shared_ptr<Processor> p = *std::prev(it);
    const std::shared_ptr<FrameQueue> rOutput = r->output();
    if (!r->inputs().empty()) moveQueuedFrames(firstInput(*r), readOffsetOf(r), last ? output : rOutput);
    r->setInputs({nullptr});
    r->setOutput(nullptr);
    p->setOutput(last ? output : rOutput);
    processors.erase(it);
}

int32_t ProcessChain::runOnce() {
    if (processors.empty()) return Processor::kNeedsInput;
    int32_t result = Processor::kNeedsInput;
    bool finishedFlag = false;
    for (auto it = processors.begin(); it != processors.end() && !stopRequested.load();) {
        const std::shared_ptr<Processor> x = *it;
        if (finishedFlag) {
            x->finishInput();
            finishedFlag = false;
        }
        bool turnOver = false;
        while (!turnOver && !stopRequested.load()) {
            const int32_t c = x->process();
            switch (c) {
                case Processor::kProgress:
                    break;
                case Processor::kReportable:
                    result = Processor::kReportable;
                    break;
                case Processor::kReinitialise:
                    x->reset();
                    break;
                case Processor::kFinished:
                    result = Processor::kFinished;
                    finishedFlag = true;
                    turnOver = true;
                    break;
                case Processor::kNeedsInput:
                    if (draining.load() && x->isFinalCode(c)) {
                        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] processor finshed:%d",
                                          static_cast<void*>(this), x->type());
                        result = Processor::kFinished;
                        finishedFlag = true;
                    } else if (result != Processor::kReportable) {
                        // Reportable progress made earlier in the pass still counts.
                        result = Processor::kNeedsInput;
                    }
                    turnOver = true;
                    break;
                case Processor::kFailed:
                    if (draining.load() && x->isFinalCode(c)) {
                        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] processor finshed:%d",
                                          static_cast<void*>(this), x->type());
                        finishedFlag = true;
                        turnOver = true;
                        break;
                    }
                    return Processor::kFailed;
                default:
                    break;
            }
        }
        // A finished processor leaves; the next one still reads its last output.
        it = finishedFlag ? processors.erase(it) : std::next(it);
    }
    return result;
}

void ProcessChain::linkPeers() {
    const bool aecPresent = std::any_of(processors.begin(), processors.end(), [](const std::shared_ptr<Processor>& p) {
        return p->type() == Processor::kAudioAEC;
    });
    for (const auto& p : processors) {
        if (p->type() != Processor::kAudioNS && p->type() != Processor::kAudioHS) continue;
        if (AudioProcessor* audio = asAudio(p)) audio->setEchoCancellerPresent(aecPresent);
    }
}

void ProcessChain::propagateFrameCallback() {
    for (auto it = processors.rbegin(); it != processors.rend(); ++it) {
        (*it)->setFrameCallback(it == processors.rbegin() ? frameCallback : Processor::FrameCallback());
    }
}

int32_t ProcessChain::progress() const {
    int32_t best = 0;
    for (const auto& p : processors) best = std::max(best, p->progress());
    return best;
}

void moveQueuedFrames(const std::shared_ptr<FrameQueue>& source, int32_t* readOffset,
                      const std::shared_ptr<FrameQueue>& destination) {
    if (!source || !destination || source->size() < 1) return;
    if (readOffset && *readOffset > 0) {
        Frame* head = source->front();
        if (!head || !moveFrame(*head, *readOffset, *destination)) return;
        *readOffset = 0;
        source->pop();
        destination->push();
        destination->notifyReadable();
    }
    while (Frame* head = source->front()) {
        if (!head->avFrame()->data[0]) break;
        if (!moveFrame(*head, 0, *destination)) break;
        source->pop();
        destination->push();
        destination->notifyReadable();
    }
}

}  // namespace kmedia::avprocess
