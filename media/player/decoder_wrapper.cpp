/*
 * Feeds packets to a decoder and hands out its frames, either directly inside send and receive or
 * through a pool task. In asynchronous mode send fills the input queue and posts the task, the
 * task's callbacks post messages to the inbox, and processMessages runs these to fill frames_,
 * from which receive takes. Drain and flush travel to the task as atomic flags that it reads
 * during a run. taskPosted_ is set on posting and cleared once the inbox reports the run over;
 * send, sendDrain and flush check it before they queue the task.
 */
#include "media/player/decoder_wrapper.h"

#include <stdexcept>

#include "media/player/media_thread_pool.h"
#include "util/log/log.h"

namespace kmedia::player {

namespace {
constexpr const char* kTag = "Decode";
}  // namespace

DecoderWrapper::Task::Task(std::shared_ptr<kmedia::codec::Decoder> decoder, TaskCallbacks callbacks,
                           std::shared_ptr<kutil::container::ESBufferQueue> input)
    : callbacks_(std::move(callbacks)), input_(std::move(input)), decoder_(std::move(decoder)) {}

int32_t DecoderWrapper::Task::run() {
    if (!decoder_ || !input_) return 0;
    std::shared_ptr<Frame> frame;
    const bool again = step(&frame);
    if (flushRequested.load()) {
        // A frame fetched in the same step is posted ahead of the flush report, not discarded.
        if (frame) callbacks_.onFrame(std::move(frame));
        input_->clear();
        decoder_->flush();
        // A flushed decoder never reports the end of a drain it took, so
        // there is none left to fetch.
        drainSent.store(false);
        // Cleared before the report is posted, so a new flush requested from within onFlushed is
        // not wiped out by this one.
        flushRequested.store(false);
        callbacks_.onTaskFlushed();
        callbacks_.onIdle();
        return 0;
    }
    if (again) {
        callbacks_.onFrame(std::move(frame));
        // No idle report goes out on this path, so taskPosted_ stays true while the task runs
        // again. With two packets queued and a frame for each, the first run finds one packet left
        // and returns here; the second finds none and ends through onLastFrame.
        return kRunAgain;
    }
    if (frame) {
        callbacks_.onLastFrame(std::move(frame));
    } else {
        // A run that ends without a frame must still report idle, or taskPosted_ would stay true
        // and the task would not be queued again.
        callbacks_.onIdle();
    }
    return 0;
}

bool DecoderWrapper::Task::step(std::shared_ptr<Frame>* frame) {
    void* self = this;
    if (input_->size() > 0) {
        // The owner queued the header with the stamps it had already made
        // continuous; the stored value is read, not mapped again.
        const kutil::container::ESBufferQueue::Node* head = input_->front();
        const int64_t pts = head ? head->value.pts : -1;
        int sent = kmedia::codec::Decoder::kError;
        input_->visitFront([&](const char* data, int size) {
            kmedia::codec::DecoderInput packet{reinterpret_cast<const uint8_t*>(data), size, pts};
            sent = decoder_->sendPacket(&packet);
        });
        // Only kTryAgain leaves the packet at the front for a later run. Any other answer, an
        // error included, drops it, so one bad packet cannot hold up those behind it.
        if (sent != kmedia::codec::Decoder::kTryAgain) input_->dropFront();
        if (sent == kmedia::codec::Decoder::kExternal) callbacks_.onTaskError();
    } else if (drainRequested.load()) {
        const int sent = decoder_->sendDrain();
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] Send drain for in decode task", self);
        if (sent == kmedia::codec::Decoder::kOk) {
            drainRequested.store(false);
            drainSent.store(true);
        } else if (sent != kmedia::codec::Decoder::kTryAgain) {
            kutil::Log::print(kutil::Log::Error, kTag, "[%p] Send drain failed, just stop decode", self);
            // The request is given up here; left set, it would make processMessages post the task
            // again after each run.
            drainRequested.store(false);
            callbacks_.onTaskError();
        }
    }
    auto fetched = std::make_shared<Frame>();
    const int received = decoder_->receiveFrame(fetched.get());
    switch (received) {
        case kmedia::codec::Decoder::kOk:
            *frame = std::move(fetched);
            // False once the input is empty, even during a drain. Drained frames therefore come
            // one per posting: drainSent stays set and processMessages posts the task again until
            // kEnd arrives.
            return input_->size() > 0;
        case kmedia::codec::Decoder::kEnd:
            kutil::Log::print(kutil::Log::Debug, kTag, "[%p] Decode finished", self);
            callbacks_.onFinished();
            drainRequested.store(false);
            drainSent.store(false);
            flushRequested.store(false);
            return false;
        case kmedia::codec::Decoder::kExternal:
            kutil::Log::print(kutil::Log::Error, kTag, "[%p] decode out failed, fatal error = %d", self, received);
            callbacks_.onTaskError();
            return false;
        case kmedia::codec::Decoder::kTryAgain:
            return false;
        default:
            kutil::Log::print(kutil::Log::Error, kTag, "[%p] decode out failed, error = %d", self, received);
            return false;
    }
}

std::shared_ptr<DecoderWrapper> DecoderWrapper::create() {
    return std::shared_ptr<DecoderWrapper>(new DecoderWrapper());
}

DecoderWrapper::~DecoderWrapper() {
    // The weak pointers held by the task's callbacks no longer lock at this point, so a run still
    // under way delivers nothing more. The task has its own shared references to the decoder and
    // the input queue, which keep both alive until the pool lets go of it.
    inbox_.reset();
    if (task_) task_->cancelled.store(true);
    callbacks_ = Callbacks();
    decoder_.reset();
    frames_.clear();
    input_.reset();
    task_.reset();
}

// Synchronous mode stops after the decoder is stored and leaves inbox_, input_ and task_ null. In
// asynchronous mode the queue must exist before createTask, which passes it to the task, and
// setWakeEvent has an effect only after this call, as it needs the inbox.
void DecoderWrapper::init(std::shared_ptr<kmedia::codec::Decoder> decoder, bool async,
                          std::shared_ptr<kutil::RefCountMemPool> pool) {
    decoder_ = std::move(decoder);
    async_ = async;
    if (!async) return;
    inbox_ = std::make_unique<TaskInbox>(kInboxCapacity, kTag);
    input_ = std::make_shared<kutil::container::ESBufferQueue>(kInputFrames, std::move(pool), true);
    createTask();
}

void DecoderWrapper::setCallbacks(Callbacks callbacks) { callbacks_ = std::move(callbacks); }

void DecoderWrapper::setWakeEvent(std::shared_ptr<kutil::threads::Semaphore> event) {
    if (inbox_) inbox_->setWakeEvent(std::move(event));
}

// The message holds the wrapper weakly, so work left in the inbox does not keep it alive and does
// nothing once it is gone.
void DecoderWrapper::post(std::function<void(DecoderWrapper&)> work, bool last) {
    std::weak_ptr<DecoderWrapper> weak = weak_from_this();
    auto run = [weak, work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    };
    if (last) {
        inbox_->postLast(std::move(run), this);
    } else {
        inbox_->post(std::move(run), this);
    }
}

// The callbacks capture a weak pointer because the wrapper owns the task and the task owns them; a
// shared one would form a cycle. They are called from the task's run and, apart from the idle
// report, only post work, which leaves frames_ and finished_ to the owner's thread.
void DecoderWrapper::createTask() {
    // Throws std::bad_weak_ptr for a wrapper not made by create().
    std::weak_ptr<DecoderWrapper> weak = shared_from_this();
    TaskCallbacks callbacks;
    callbacks.onIdle = [weak] {
        if (auto self = weak.lock()) self->inbox_->markIdle(self.get());
    };
    callbacks.onTaskFlushed = [weak] {
        if (auto self = weak.lock()) self->post([](DecoderWrapper& w) { w.reportFlushed(); });
    };
    callbacks.onFrame = [weak](std::shared_ptr<Frame> frame) {
        if (auto self = weak.lock()) {
            self->post([frame = std::move(frame)](DecoderWrapper& w) { w.frames_.push_back(frame); });
        }
    };
    callbacks.onLastFrame = [weak](std::shared_ptr<Frame> frame) {
        if (auto self = weak.lock()) {
            self->post([frame = std::move(frame)](DecoderWrapper& w) { w.frames_.push_back(frame); }, true);
        }
    };
    callbacks.onTaskError = [weak] {
        if (auto self = weak.lock()) {
            self->post([](DecoderWrapper& w) {
                kutil::Log::print(kutil::Log::Debug, kTag, "[%p] occur decode error:%d", static_cast<void*>(&w),
                                  w.callbacks_.mediaType);
                w.reportError();
            });
        }
    };
    callbacks.onFinished = [weak] {
        if (auto self = weak.lock()) self->post([](DecoderWrapper& w) { w.finished_ = true; });
    };
    task_ = std::make_shared<Task>(decoder_, std::move(callbacks), input_);
}

void DecoderWrapper::postTask() {
    taskPosted_ = true;
    // A refused task (pool stopped or full) is posted again by the next call.
    if (mediaThreadPool()->addTask(task_) != kutil::threads::ThreadPool::kQueued) taskPosted_ = false;
}

void DecoderWrapper::processMessages() {
    if (!inbox_ || !inbox_->runMessages(this)) return;
    taskPosted_ = false;
    // Frames still waiting also bring the task back: a packet the decoder
    // refused must not wait for the next send, which may never come.
    if (task_ && (task_->drainRequested.load() || task_->flushRequested.load() || task_->drainSent.load() ||
                  input_->size() > 0)) {
        postTask();
    }
}

void DecoderWrapper::reportError() {
    if (!callbacks_.onError) return;
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] Decoder error[%d]\n", static_cast<void*>(this),
                      callbacks_.mediaType);
    callbacks_.onError(callbacks_.mediaType);
}

void DecoderWrapper::reportFlushed() {
    if (!callbacks_.onFlushed) return;
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] Decoder flushed[%d]\n", static_cast<void*>(this),
                      callbacks_.mediaType);
    callbacks_.onFlushed(callbacks_.mediaType);
}

// In synchronous mode a block of 100 bytes with skipBytes 4 is sent as 96 bytes from offset 4. A
// missing block, or one no longer than skipBytes, still goes to the decoder with its pts but with
// data and size left at their defaults.
int DecoderWrapper::send(const kutil::container::ESBufferFrame* frame, int32_t skipBytes) {
    if (!decoder_ || !frame) return -1;
    if (!async_) {
        kmedia::codec::DecoderInput input;
        if (frame->block && frame->block->size > skipBytes) {
            input.data = reinterpret_cast<const uint8_t*>(frame->block->data) + skipBytes;
            input.size = frame->block->size - skipBytes;
        }
        input.pts = frame->pts;
        const int result = decoder_->sendPacket(&input);
        if (result == kmedia::codec::Decoder::kExternal) reportError();
        return result;
    }
    processMessages();
    int result = -3;
    // A full queue and a failed push give the same -3, and the frame is not queued in either case.
    if (input_->size() < kInputFrames) result = input_->push(frame) ? 0 : -3;
    if (!taskPosted_) postTask();
    return result;
}

int DecoderWrapper::receive(Frame* frame) {
    if (!decoder_ || !frame) return -1;
    if (!async_) {
        const int result = decoder_->receiveFrame(frame);
        if (result == kmedia::codec::Decoder::kExternal) reportError();
        return result;
    }
    if (!inbox_) return -1;
    processMessages();
    // The end is reported only after the last collected frame has been taken, so 1 means that
    // nothing is left to fetch.
    if (frames_.empty()) return finished_ ? 1 : -3;
    *frame = std::move(*frames_.front());
    frames_.pop_front();
    return 0;
}

int DecoderWrapper::sendDrain() {
    if (!async_) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] Send drain", static_cast<void*>(this));
        return decoder_ ? decoder_->sendDrain() : 0;
    }
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] Send drain for task", static_cast<void*>(this));
    // The 0 returned below means that the request is recorded, not that the decoder has drained.
    // The end shows later as receive returning 1, a failure as onError.
    task_->drainRequested.store(true);
    if (!taskPosted_) postTask();
    return 0;
}

int DecoderWrapper::flush() {
    if (!async_) {
        if (decoder_) decoder_->flush();
        return 0;
    }
    if (!task_) return 0;
    task_->flushRequested.store(true);
    if (!taskPosted_) postTask();
    return -2;
}

bool DecoderWrapper::hasMessages() const { return inbox_ && inbox_->hasWork(); }

// False in synchronous mode, where there is no input queue.
bool DecoderWrapper::inputFull() const { return input_ && input_->size() >= kInputFrames; }

}  // namespace kmedia::player
