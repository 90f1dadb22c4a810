#include "media/player/data_source_net_device.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "media/player/stream_demux_factory.h"
#include "media/transport/device_session_utils.h"
#include "util/log/log.h"

namespace kmedia::player {

namespace {
constexpr const char kTag[] = "DataSourceNetDevice";
constexpr int64_t kNoWake = 2147483647;
constexpr int32_t kSessionPlayback = 2;

void* self(const void* p) { return const_cast<void*>(p); }
}  // namespace

DataSourceNetDevice::DataSourceNetDevice(const kmedia::transport::SessionParam& param, int clientType)
    : DataSourceNetDevice(param, clientType, nullptr) {}

DataSourceNetDevice::DataSourceNetDevice(const kmedia::transport::SessionParam& param, int clientType,
                                         const ClientFactory& factory)
    : callbacksQueued_((clientType & 0xFF) == 0),
      dataProtocol_(param.devParam && kmedia::transport::versionAtLeastOne(param.devParam->streamVersion)),
      staging_(knet::p2p::LockedBuffer::create(kStagingBytes)) {
    client_ = factory ? factory(this, param, clientType)
                      : std::make_shared<kmedia::transport::NetDeviceClient>(this, param, clientType);
    reportingClient_ = client_.get();
    if (client_ && callbacksQueued_) {
        // Not owned: the client goes before the queue (see the destructor).
        client_->setMessageQueue(std::shared_ptr<kutil::container::MsgQueue>(std::shared_ptr<void>(), messages_.get()));
    }
    // Devices on the multipart and multitrans protocols end their streams
    // themselves, except a playback of the first version.
    const bool takeEndTime = !dataProtocol_ || (param.sessionType == kSessionPlayback && param.playbackVersion == "1.0");
    if (takeEndTime) {
        endTime_ = param.detectArgs ? param.detectArgs->endTime : -1;
        kutil::Log::print(kutil::Log::Debug, kTag, "update end time:%lld", static_cast<long long>(endTime_));
    }
}

DataSourceNetDevice::~DataSourceNetDevice() {
    // The client detaches from this callback and stops its session before
    // the queue and buffers it was given go.
    client_.reset();
}

int64_t DataSourceNetDevice::nowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void DataSourceNetDevice::setWakeEvent(std::shared_ptr<kutil::threads::Semaphore> event) {
    DataSource::setWakeEvent(event);
    {
        std::lock_guard<std::mutex> lock(reportMutex_);
        reportWake_ = event;
    }
    // The session signals it after each write, under the staging mutex.
    if (staging_) staging_->locked([&](kutil::container::SystemBuffer& b) { b.onWrite = event; });
}

void DataSourceNetDevice::setProgramQueues(int32_t programId, std::shared_ptr<kutil::container::ESBufferQueue> video,
                                           std::shared_ptr<kutil::container::ESBufferQueue> audio) {
    if (demux_) demux_->setOutput(programId, std::move(video), std::move(audio));
}

int32_t DataSourceNetDevice::play(const PlayParams* params) {
    if (params) playParams = *params;
    if (playParams.startTime != -1) {
        lastRenderTime_ = playParams.startTime;
        lastRenderClock_ = nowMs();
    }
    notifyStage_ = 2;
    if (listener_) listener_->onSourceNotify(dataId, kNotifyPlaying);
    if (client_) {
        client_->setDataBuffer(staging_);
        if (client_->startSession() == 0) {
            state = kPlaying;
            return 0;
        }
    }
    if (listener_) listener_->onSourceStatus(dataId, -1, -1, kErrorStartSession);
    return kFailed;
}

int32_t DataSourceNetDevice::pause() {
    if (!client_ || client_->pauseSession() != 0) return kFailed;
    state = kPaused;
    return 0;
}

int32_t DataSourceNetDevice::resume() {
    if (!client_ || client_->resumeSession() != 0) return kFailed;
    lastRenderClock_ = nowMs();
    state = kPlaying;
    return 0;
}

int32_t DataSourceNetDevice::changePlayOptions(const PlayOptions* options) {
    if (!client_) return kFailed;
    if (!options) return 0;
    if (options->startTime != -1) {
        playParams.startTime = options->startTime;
        lastRenderTime_ = options->startTime;
        lastRenderClock_ = nowMs();
    }
    if (options->endTime != -1) endTime_ = options->endTime;
    if (inputEnded) {
        // The session had ended: it starts again from the changed position.
        // The client keeps the change in its arguments, so the new session's
        // request carries it; a session that is gone has nothing to hear,
        // so what the client answers for it does not matter.
        // A demux told that the input ended has drained for good: the new
        // session's stream type sets up a fresh one.
        if (demux_) demux_->reset(-1);
        if (endTold_) demux_.reset();
        endTold_ = false;
        inputEnded = false;
        endPending_ = false;
        client_->changePlayOptions(*options);
        if (startIntoEmptyBuffers() != 0) {
            if (listener_) listener_->onSourceStatus(dataId, -1, -1, kErrorStartSession);
            return kFailed;
        }
        state = kPlaying;
        return 0;
    }
    if (client_->changePlayOptions(*options) != 0) return kFailed;
    // Only once the session took the change: for a device that confirms
    // seeks in band the reset makes the demux drop media until the device's
    // seek signal, and a device that never heard of the change sends none;
    // the stream it goes on with would be dropped, and so would the start
    // of the next change's.
    if (demux_) demux_->reset(-1);
    state = kPlaying;
    return 0;
}

int32_t DataSourceNetDevice::changeResolution(int32_t resolution) {
    if (!client_ || client_->changeResolution(resolution) != 0) return kFailed;
    if (demux_) demux_->reset(-1);  // as for a seek, once the session took it
    state = kPlaying;
    return 0;
}

int32_t DataSourceNetDevice::changeChannels(const std::vector<int32_t>& add, const std::vector<int32_t>& remove) {
    if (!client_ || client_->changeChannels(add, remove) != 0) return kFailed;
    state = kPlaying;
    return 0;
}

int32_t DataSourceNetDevice::onRenderTime(int64_t timeMs) {
    if (inputEnded) return 0;
    lastRenderTime_ = timeMs;
    lastRenderClock_ = nowMs();
    if (client_) client_->updatePlayTime(timeMs);
    return 0;
}

int32_t DataSourceNetDevice::switchToRelay() { return client_ && client_->switchToRelay() == 0 ? 0 : kFailed; }

int32_t DataSourceNetDevice::updateLifeTime() { return client_ && client_->updateLifeTime() == 0 ? 0 : kFailed; }

int32_t DataSourceNetDevice::stop() {
    if (client_ && client_->stopSession(true) == -2) {
        state = kStopping;
        return -1;
    }
    state = kStopped;
    return 0;
}

void DataSourceNetDevice::process() {
    runReports();
    moveStagedBytes();
    const int32_t readBefore = dataBufferFill().readTotal;
    DataSource::process();
    demuxProgressed_ = dataBuffer_ && dataBufferFill().readTotal != readBefore;
    moveStagedBytes();
    settleEnd();
    checkEndByTime();
}

bool DataSourceNetDevice::isIdle() {
    {
        std::lock_guard<std::mutex> lock(reportMutex_);
        if (!reports_.empty()) return false;
    }
    if (messages_->size() > 0) return false;
    // A normal end is settled once the staged bytes are all in the buffer.
    if (endPending_ && (!staging_ || !staging_->mayHoldBytes())) return false;
    const BufferFill fill = dataBufferFill();
    // Staged bytes with room for them are work; a writer holding the lock may be adding some.
    if (staging_ && fill.writable > 0 && staging_->mayHoldBytes()) return false;
    if (fill.readable > 0) {
        // The demux works through the buffer while it moves on; when it stands
        // still it waits for room in the program queues, and the decoder's
        // progress wakes the engine.
        return !demuxProgressed_;
    }
    // After the end, with the buffer empty, the next pass has the demux report it.
    return !(state != kStopped && inputEnded && demux_);
}

int64_t DataSourceNetDevice::nextWakeTime() {
    if (endTime_ == -1 || lastRenderTime_ == -1 || inputEnded || state != kPlaying) return kNoWake;
    // The end check passes once the estimate is past the end time.
    const int64_t elapsed = nowMs() - lastRenderClock_;
    const int64_t left = endTime_ - lastRenderTime_ - elapsed + 1;
    return std::clamp<int64_t>(left, 0, kNoWake);
}

int64_t DataSourceNetDevice::receivedBytes() {
    if (!staging_) return 0;
    const uint32_t counter = staging_->locked(
        [](kutil::container::SystemBuffer& b) { return static_cast<uint32_t>(b.writtenTotal()); });
    return widenByteCounter(counter);
}

bool DataSourceNetDevice::queryMediaInfo(int32_t programId, MediaInfo* out) {
    return demux_ && out && demux_->fillMediaInfo(programId, out);
}

void DataSourceNetDevice::onStreamType(int32_t type) {
    if (callbacksQueued_) {
        setUpDemux(type);
        return;
    }
    queueReport([this, type] { setUpDemux(type); });
}

void DataSourceNetDevice::onFirstData() {
    if (callbacksQueued_) {
        tellFirstData();
        return;
    }
    queueReport([this] { tellFirstData(); });
}

void DataSourceNetDevice::onSessionResult(int32_t code) {
    if (callbacksQueued_) {
        endSession(code);
        return;
    }
    queueReport([this, code] { endSession(code); });
}

// The client tells only its latest session, but a report may wait here
// while the engine starts another: it carries the number of the session
// that made it.
void DataSourceNetDevice::queueReport(std::function<void()> run) {
    const uint64_t session = reportingClient_ ? reportingClient_->session() : 0;
    std::lock_guard<std::mutex> lock(reportMutex_);
    reports_.push_back(Report{session, std::move(run)});
    if (reportWake_) reportWake_->notifyOne();
}

void DataSourceNetDevice::runReports() {
    std::deque<Report> taken;
    {
        std::lock_guard<std::mutex> lock(reportMutex_);
        taken.swap(reports_);
    }
    for (auto& report : taken) {
        // A report of a session replaced since (even by an earlier report
        // of this pass) would end or describe the new one.
        if (reportingClient_ && reportingClient_->session() != report.session) continue;
        report.run();
    }
}

void DataSourceNetDevice::setUpDemux(int32_t type) {
    if (!demuxEnabled) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] no need demux ignore content type:%d", self(this), type);
        return;
    }
    // An existing demux stays, whatever the type.
    if (demux_) {
        applyDeviceContentType(*this, type);
    } else {
        demux_ = makeDeviceStreamDemux(*this, type, !dataProtocol_);
    }
    if (!demux_) return;
    demux_->setInput(dataBuffer_);
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] Setup demux:%p, format:%d", self(this), self(demux_.get()),
                      containerFormat);
}

void DataSourceNetDevice::tellFirstData() {
    if (notifyStage_ > 2) return;
    notifyStage_ = 3;
    if (listener_) listener_->onSourceNotify(dataId, kNotifyFirstData);
}

void DataSourceNetDevice::endSession(int32_t code) {
    inputEnded = true;
    // A source already stopped has been reported as gone.
    if (state == kStopped) return;
    if (state == kStopping) {
        if (listener_) listener_->onSourceStopped(dataId);
        return;
    }
    if (code == kResultRestart) {
        if (client_ && client_->startSession() == 0) {
            inputEnded = false;
            return;
        }
        if (listener_) listener_->onSourceStatus(dataId, -1, -1, kErrorStartSession);
        return;
    }
    if (code >= 0) {
        endPending_ = true;
        settleEnd();
        return;
    }
    reportFinished(-1, -1, code);
}

void DataSourceNetDevice::settleEnd() {
    if (!endPending_ || !stagingEmpty()) return;
    endPending_ = false;
    // The demux drains and reports the end through onDemuxStatus.
    if (demux_) {
        endTold_ = true;
        demux_->markInputEnd();
    } else {
        reportFinished(-1, 2, 0);
    }
}

void DataSourceNetDevice::moveStagedBytes() {
    if (!staging_ || !dataBuffer_) return;
    staging_->locked([this](kutil::container::SystemBuffer& from) {
        auto hold = lockDataBuffer();
        int32_t left = std::min(from.readableSize(), dataBuffer_->writableSize());
        while (left > 0) {
            const int32_t run = std::min(left, from.contiguousReadable(0));
            if (run <= 0 || dataBuffer_->write(from.dataAt(0), run)) break;
            from.consume(run);
            left -= run;
        }
        return 0;
    });
}

bool DataSourceNetDevice::stagingEmpty() const {
    return !staging_ || staging_->locked([](kutil::container::SystemBuffer& b) { return b.readableSize() == 0; });
}

int DataSourceNetDevice::startIntoEmptyBuffers() {
    // The staging ring stays locked from its emptying to the start: a
    // session still stopping writes its bytes before (and they go) or after,
    // when the client refuses them for the new session.
    int started = -1;
    staging_->locked([&](kutil::container::SystemBuffer& b) {
        b.consume(b.readableSize());
        started = client_->startSession();
        return 0;
    });
    if (dataBuffer_) {
        auto hold = lockDataBuffer();
        dataBuffer_->consume(dataBuffer_->readableSize());
    }
    return started;
}

void DataSourceNetDevice::checkEndByTime() {
    if (endTime_ == -1 || lastRenderTime_ == -1 || inputEnded || state != kPlaying) return;
    const int64_t elapsed = nowMs() - lastRenderClock_;
    if (endTime_ >= lastRenderTime_ + elapsed) return;
    if (client_) client_->stopSession(true);
    kutil::Log::print(kutil::Log::Debug, kTag, "Reach end of stream by check utc time:%lld, end time:%lld, diff:%lld",
                      static_cast<long long>(lastRenderTime_), static_cast<long long>(endTime_),
                      static_cast<long long>(elapsed));
    // Reported once: the stopped session's own result is not told again,
    // and a seek starts a new one.
    inputEnded = true;
    reportFinished(-1, 3, 1);
}

}  // namespace kmedia::player
