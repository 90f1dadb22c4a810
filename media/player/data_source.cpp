/*
 * Runs a source's commands and moves its bytes on one driving thread. Work from other threads
 * waits in the message queue until process() runs it; process() then lets the demux work on the
 * data buffer while the source plays. Status and stream changes come back from the demux and go on
 * to the listener, and a final status also moves the state to stopped. setupDemux() needs
 * containerFormat set beforehand, while the buffer and the wake event may arrive in either order.
 */
#include "media/player/data_source.h"

#include <atomic>
#include <utility>

#include "media/player/stream_demux_factory.h"
#include "util/log/log.h"

namespace kmedia::player {

namespace {
constexpr const char* kTag = "DataSource";
// Loaded when setupDemux() runs, so a new factory affects only sources whose demux is not made
// yet; a null factory leaves them without one.
std::atomic<DemuxFactory> gDemuxFactory{&makeStreamDemux};
}  // namespace

void setDemuxFactory(DemuxFactory factory) { gDemuxFactory.store(factory); }
DemuxFactory demuxFactory() { return gDemuxFactory.load(); }

DataSource::DataSource()
    : messages_(std::make_unique<kutil::container::MsgQueue>(kMessageCapacity, true)) {}

DataSource::~DataSource() {
    // The demux goes before the message queue; it may hold the buffer too.
    demux_.reset();
    messages_.reset();
    dataBuffer_.reset();
    wakeEvent_.reset();
}

void DataSource::onDemuxStatus(int32_t programId, int32_t status, int32_t error) {
    if (status != -1 && status != 2 && status != 3) {
        if (listener_) listener_->onSourceStatus(dataId, programId, status, error);
        return;
    }
    reportFinished(programId, status, error);
}

// The state changes before the listener is called, so code it runs already sees a stopped source.
// A finish during kStopping completes a pending stop: state 4 with status 2 yields
// onSourceStopped, while state 1 with status 2 yields onSourceStatus.
void DataSource::reportFinished(int32_t programId, int32_t status, int32_t error) {
    const int32_t previous = state;
    state = kStopped;
    if (!listener_) return;
    if (previous == kStopping) {
        listener_->onSourceStopped(dataId);
    } else {
        listener_->onSourceStatus(dataId, programId, status, error);
    }
}

void DataSource::onDemuxMediaInfo(int32_t programId, int32_t changeType, const MediaInfo* info) {
    if (listener_) listener_->onMediaChanged(dataId, programId, changeType, info);
}

void DataSource::setWakeEvent(std::shared_ptr<kutil::threads::Semaphore> event) {
    wakeEvent_ = std::move(event);
    messages_->setNotEmptySemaphore(wakeEvent_);
    if (dataBuffer_) dataBuffer_->onWrite = wakeEvent_;
}

void DataSource::setDataBuffer(std::shared_ptr<kutil::container::SystemBuffer> buffer) {
    dataBuffer_ = std::move(buffer);
    if (dataBuffer_ && wakeEvent_) dataBuffer_->onWrite = wakeEvent_;
    if (demux_) demux_->setInput(dataBuffer_);
}

void DataSource::setFrameQueues(std::shared_ptr<kmedia::FrameQueue> first,
                                std::shared_ptr<kmedia::FrameQueue> second) {
    first.reset();
    second.reset();
}

bool DataSource::post(std::function<void()> work) {
    auto message = kutil::container::CallbackMessage::create();
    message->callback = [work = std::move(work)](std::shared_ptr<kutil::container::Message>) {
        if (work) work();
    };
    return messages_->push(message);
}

void DataSource::process() {
    auto run = [this](std::shared_ptr<kutil::container::Message> message) {
        auto* call = dynamic_cast<kutil::container::CallbackMessage*>(message.get());
        if (call && call->callback) {
            call->invoke();
        } else {
            kutil::Log::print(kutil::Log::Error, kTag, "[%p] Unknown call spMsg, id:%d", static_cast<void*>(this),
                              message ? message->id : -1);
        }
    };
    // Messages posted while these run are taken in the same step.
    while (messages_->popAll(run) > 0) {
    }
    // Commands run first, so one that leaves kPlaying keeps the demux from working in this same
    // step.
    if (demux_ && demuxEnabled && state == kPlaying) demux_->process();
}

bool DataSource::isIdle() {
    if (messages_->size() > 0) return false;
    if (state != kStopped && inputEnded) return false;
    // A full buffer counts as work, since nothing more fits until it is read; without a buffer
    // there is nothing to drain.
    return !dataBuffer_ || dataBufferFill().writable != 0;
}

DataSource::BufferFill DataSource::dataBufferFill() const {
    BufferFill fill;
    if (!dataBuffer_) return fill;
    // One hold covers all four reads, so the sizes belong to the same moment.
    auto hold = lockDataBuffer();
    fill.readable = dataBuffer_->readableSize();
    fill.writable = dataBuffer_->writableSize();
    fill.contiguousWritable = dataBuffer_->contiguousWritable();
    fill.readTotal = dataBuffer_->readTotal();
    return fill;
}

int64_t DataSource::receivedBytes() {
    if (!dataBuffer_) return 0;
    return widenByteCounter(static_cast<uint32_t>(dataBuffer_->writtenTotal()));
}

int64_t DataSource::widenByteCounter(uint32_t counter) {
    // Unsigned subtraction carries over the wrap: from 4294967290 to 10 it gives 16. An unchanged
    // counter adds 0.
    byteTotal_ += static_cast<uint32_t>(counter - lastByteCounter_);
    lastByteCounter_ = counter;
    return byteTotal_;
}

void DataSource::setupDemux() {
    if (demux_ || !demuxEnabled) return;
    if (DemuxFactory factory = demuxFactory()) demux_ = factory(*this);
    if (!demux_) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] not support format %d", static_cast<void*>(this),
                          containerFormat);
        return;
    }
    demux_->setListener(this);
    // Covers a buffer set before the demux existed; setDataBuffer() passes on later ones.
    demux_->setInput(dataBuffer_);
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] setup demux %p, format:%d", static_cast<void*>(this),
                      static_cast<void*>(demux_.get()), containerFormat);
}

}  // namespace kmedia::player
