#include "media/player/encoder_wrapper.h"

#include "media/player/media_thread_pool.h"
#include "util/log/log.h"

namespace kmedia::player {

namespace {
constexpr const char* kTag = "Encode";
}  // namespace

EncoderWrapper::Task::Task(std::shared_ptr<kmedia::codec::Encoder> encoder, TaskCallbacks callbacks,
                           std::shared_ptr<FrameQueue> input)
    : callbacks_(std::move(callbacks)), input_(std::move(input)), encoder_(std::move(encoder)) {}

int32_t EncoderWrapper::Task::run() {
    if (!encoder_ || !input_) return 0;
    const bool again = step();
    if (!again) callbacks_.onIdle();
    return again ? kRunAgain : 0;
}

bool EncoderWrapper::Task::step() {
    void* self = this;
    bool result = false;
    if (input_->size() == 0) {
        if (drainRequested.load()) {
            const int sent = encoder_->sendDrain();
            kutil::Log::print(kutil::Log::Debug, kTag, "[%p] Send drain for in encode task", self);
            if (sent == kmedia::codec::Encoder::kOk) {
                drainRequested.store(false);
                draining.store(true);
            } else if (sent != kmedia::codec::Encoder::kTryAgain) {
                kutil::Log::print(kutil::Log::Debug, kTag, "[%p] Send drain failed, just stop encode", self);
                callbacks_.onError();
                return false;
            }
        }
    } else {
        const int sent = encoder_->sendFrame(input_->front());
        if (sent == kmedia::codec::Encoder::kOk) {
            input_->pop();
            result = input_->size() > 0;
        } else if (sent != kmedia::codec::Encoder::kTryAgain) {
            callbacks_.onError();
            return false;
        }
    }
    auto packet = std::make_shared<Packet>();
    const int received = encoder_->receivePacket(packet.get());
    if (received == kmedia::codec::Encoder::kOk) {
        callbacks_.onPacket(std::move(packet));
        result = input_->size() > 0;
    } else if (received == kmedia::codec::Encoder::kFinished) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] Encode finished", self);
        callbacks_.onFinished();
        drainRequested.store(false);
        draining.store(false);
        result = false;
    } else if (received != kmedia::codec::Encoder::kTryAgain) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] Encode out failed, error = %d", self, received);
        callbacks_.onError();
        result = false;
    }
    return result;
}

std::shared_ptr<EncoderWrapper> EncoderWrapper::create() {
    return std::shared_ptr<EncoderWrapper>(new EncoderWrapper());
}

EncoderWrapper::~EncoderWrapper() {
    inbox_.reset();
    if (task_) task_->cancelled.store(true);
    encoder_.reset();
    packets_.clear();
    input_.reset();
    task_.reset();
}

void EncoderWrapper::init(std::shared_ptr<kmedia::codec::Encoder> encoder, bool async) {
    encoder_ = std::move(encoder);
    async_ = async;
    if (!async) return;
    inbox_ = std::make_unique<TaskInbox>(kInboxCapacity, kTag);
    input_ = std::make_shared<FrameQueue>(kInputSlots);
    task_ = std::make_shared<Task>(encoder_, makeCallbacks(), input_);
}

void EncoderWrapper::setWakeEvent(std::shared_ptr<kutil::threads::Semaphore> event) {
    if (inbox_) inbox_->setWakeEvent(std::move(event));
}

void EncoderWrapper::post(std::function<void(EncoderWrapper&)> work) {
    std::weak_ptr<EncoderWrapper> weak = weak_from_this();
    inbox_->post(
        [weak, work = std::move(work)] {
            if (auto self = weak.lock()) work(*self);
        },
        this);
}

EncoderWrapper::TaskCallbacks EncoderWrapper::makeCallbacks() {
    std::weak_ptr<EncoderWrapper> weak = weak_from_this();
    TaskCallbacks callbacks;
    callbacks.onIdle = [weak] {
        if (auto self = weak.lock()) self->inbox_->markIdle(self.get());
    };
    callbacks.onPacket = [weak](std::shared_ptr<Packet> packet) {
        if (auto self = weak.lock()) {
            self->post([packet = std::move(packet)](EncoderWrapper& w) { w.packets_.push_back(packet); });
        }
    };
    callbacks.onError = [weak] {
        if (auto self = weak.lock()) {
            self->post([](EncoderWrapper& w) {
                kutil::Log::print(kutil::Log::Debug, kTag, "[%p] occur encode error", static_cast<void*>(&w));
                w.errorReported_ = true;
            });
        }
    };
    callbacks.onFinished = [weak] {
        if (auto self = weak.lock()) self->post([](EncoderWrapper& w) { w.finished_ = true; });
    };
    return callbacks;
}

void EncoderWrapper::postTask() {
    taskPosted_ = true;
    // A refused task (pool stopped or full) is posted again by the next call.
    if (mediaThreadPool()->addTask(task_) != kutil::threads::ThreadPool::kQueued) taskPosted_ = false;
}

void EncoderWrapper::processMessages() {
    if (!inbox_ || !inbox_->runMessages(this)) return;
    taskPosted_ = false;
    // A frame sent after the task found the ring empty, before it went idle,
    // posted nothing (the task was still posted): it goes again for it.
    if (task_ && (input_->size() > 0 || task_->drainRequested.load() || task_->draining.load())) postTask();
}

int EncoderWrapper::send(const Frame* frame) {
    if (!frame) return -1;
    if (!async_) return encoder_ ? encoder_->sendFrame(frame) : 0;
    processMessages();
    if (errorReported_) return -4;
    int result = -3;
    if (FrameQueue::Slot* slot = input_->writeSlot()) {
        slot->copyProperties(*frame);
        av_frame_unref(slot->avFrame());
        if (av_frame_ref(slot->avFrame(), frame->avFrame()) >= 0) {
            input_->push();
            result = 0;
        } else {
            result = -1;
        }
    }
    if ((result == 0 || result == -3) && !taskPosted_) postTask();
    return result;
}

int EncoderWrapper::receive(Packet* out) {
    if (!encoder_) return -1;
    if (!async_) return encoder_->receivePacket(out);
    if (!inbox_) return -1;
    processMessages();
    if (errorReported_) return -4;
    if (packets_.empty()) return finished_ ? 1 : -3;
    *out = std::move(*packets_.front());
    packets_.pop_front();
    return 0;
}

int EncoderWrapper::sendDrain() {
    if (!async_) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] Send drain", static_cast<void*>(this));
        return encoder_ ? encoder_->sendDrain() : 0;
    }
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] Send drain for task", static_cast<void*>(this));
    if (task_) task_->drainRequested.store(true);
    if (!taskPosted_) postTask();
    return 0;
}

}  // namespace kmedia::player
