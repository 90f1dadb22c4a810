/*
 * Holds the state, queues and output shared by the processors; a subclass's process() reads
 * inputs_ and hands each result to emitFrame().
 */
#include "media/avprocess/processor.h"

namespace kmedia::avprocess {

Processor::~Processor() = default;

int32_t Processor::stop() {
    state_ = kStateStopped;
    return 0;
}

int32_t Processor::finishInput() {
    state_ = kStateInputFinished;
    return kNeedsInput;
}

void Processor::flush() {
    for (const auto& input : inputs_) {
        if (!input) continue;
        while (input->size() > 0) input->pop();
    }
}

int32_t Processor::setInputs(Queues inputs) {
    if (inputs.empty()) return -1;
    inputs_ = std::move(inputs);
    return 0;
}

void Processor::setOutput(std::shared_ptr<FrameQueue> output) { output_ = std::move(output); }

void Processor::setReferenceQueue(std::shared_ptr<FrameQueue> /*queue*/) {}

void Processor::onInputFinished(const std::shared_ptr<FrameQueue>& /*queue*/) {}

// The push takes no argument: it publishes the slot last lent by output_->writeSlot(), so `frame`
// must be that slot and output_ must be set.
void Processor::emitFrame(Frame* frame) {
    if (frameCallback_) frameCallback_(frame);
    output_->push();
    output_->notifyReadable();
}

}  // namespace kmedia::avprocess
