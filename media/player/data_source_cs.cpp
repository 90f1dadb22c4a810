/*
 * Connects a cloud-storage client to a demux: the client fills its own buffer, play() attaches the
 * demux to that buffer, and process() steps the client first and the base's processing after it.
 * Demux callbacks come back here as flags, key hand-overs and progress stages, while the client's
 * end and error reports are posted and run later. Three pieces of state tie this together:
 * transfer_ tells whether a posted report is still current, inputEnded silences progress and range
 * checks after the end, and renderTime_ with renderClock_ gives the position between rendered
 * frames.
 */
#include "media/player/data_source_cs.h"

#include <chrono>
#include <utility>

#include "util/log/log.h"

namespace kmedia::player {

using kmedia::transport::CSClient;
using kmedia::transport::CSCryptKey;
using kmedia::transport::CSEvent;
using kmedia::transport::CSEventIndex;

namespace {

constexpr const char* kTag = "DataSourceCS";
constexpr int32_t kMjpeg = 102;
// The demux met encrypted data it holds no key for.
constexpr int32_t kErrorNoKey = 3;
constexpr int32_t kErrorNoKeyForEvent = -600806;

}  // namespace

DataSourceCS::DataSourceCS(std::shared_ptr<kmedia::transport::CSEventDelegate> delegate,
                           std::shared_ptr<kmedia::transport::CSReader> reader, bool singleEvent, int32_t listId)
    : client_(std::make_shared<CSClient>(std::move(delegate), std::move(reader), singleEvent, listId)) {
    // The client holds a plain pointer to this object, and client() hands out shared copies that
    // may outlive it, so the destructor has to take the pointer back.
    client_->setListener(this);
}

DataSourceCS::~DataSourceCS() {
    // Detached before Reset, so nothing the client does from here on can call into a
    // half-destroyed source.
    client_->setListener(nullptr);
    client_->Reset();
    demux_.reset();
    // This pointer aliases the object demux_ just released, so the two are cleared together.
    csDemux_ = nullptr;
}

int64_t DataSourceCS::now() const {
    if (clock_) return clock_();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// False only when a reader exists and its Kind() is 1; a client without a reader counts as
// restarting.
bool DataSourceCS::restartsClock() const { return !(client_->reader() && client_->reader()->Kind() == 1); }

// Does nothing until play() has made the demux. The start callbacks also keep the key in
// eventKey_, from which onDemuxStatus can hand it over again.
void DataSourceCS::setKey(const CSCryptKey& key) {
    if (csDemux_) csDemux_->setDecryptKey(key.key.c_str(), key.iv.c_str());
}

void DataSourceCS::onDemuxStatus(int32_t /*programId*/, int32_t status, int32_t error) {
    if (status == Demux::kStatusEnded) {
        // Only noted here, since the demux is still running; process() passes it to the client
        // afterwards.
        drained_ = true;
        return;
    }
    if (status != Demux::kStatusFailed) return;
    if (error == kErrorNoKey) {
        // The key may not have reached the demux yet: it is handed over
        // again, once. Refused again, it is not a key this data opens, and
        // every further step would meet the same refusal.
        if (client_->eventPosition() >= 0 && !client_->event().encryptionKey.empty() && !keyHandedAgain_) {
            // Set before the key goes over, so a second refusal takes the failing path below
            // instead of looping.
            keyHandedAgain_ = true;
            setKey(eventKey_);
            return;
        }
        // The transfer stops with the report: nothing it brings can be
        // played, and the source ends once instead of failing every step.
        stop();
        reportFinished(1, -1, kErrorNoKeyForEvent);
        inputEnded = true;
        return;
    }
    // Other codes of zero or above are dropped; negative ones reach the listener as a status, and
    // the source goes on.
    if (error >= 0) return;
    if (listener_) listener_->onSourceStatus(dataId, 1, -1, error);
}

void DataSourceCS::onDemuxMediaInfo(int32_t programId, int32_t changeType, const MediaInfo* info) {
    if (info && info->videoCodec == kMjpeg) client_->setMjpeg(true);
    DataSource::onDemuxMediaInfo(programId, changeType, info);
}

// Stages only rise: after 7 has been notified, another 7 or a 6 is silent, and an 8 is passed on
// once.
void DataSourceCS::onDemuxTime(int32_t /*programId*/, int32_t value) {
    if (!inputEnded && value > progressStage_) {
        progressStage_ = value;
        if (listener_) listener_->onSourceNotify(dataId, value);
    }
}

void DataSourceCS::setWakeEvent(std::shared_ptr<kutil::threads::Semaphore> event) {
    // The base gets a copy first, because the move on the next step leaves event empty.
    DataSource::setWakeEvent(event);
    client_->SetWakeSignal(std::move(event));
}

// The buffer offered is let go: this source's demux reads the client's buffer, set in play().
void DataSourceCS::setDataBuffer(std::shared_ptr<kutil::container::SystemBuffer> buffer) { buffer.reset(); }

void DataSourceCS::setProgramQueues(int32_t programId, std::shared_ptr<kutil::container::ESBufferQueue> video,
                                    std::shared_ptr<kutil::container::ESBufferQueue> audio) {
    if (csDemux_) csDemux_->setOutput(programId, std::move(video), std::move(audio));
}

int32_t DataSourceCS::play(const PlayParams* params) {
    if (!params) return kFailed;
    // Made on the first play and reused by later ones, so the queues set on it stay attached.
    if (!csDemux_) {
        auto demux = std::make_unique<CSStreamDemux>();
        demux->setListener(this);
        demux->setInput(client_->buffer());
        // The guard holds the client weakly, so the demux does not keep it alive; once client or
        // reader is gone it yields null.
        std::weak_ptr<CSClient> weak = client_;
        demux->setInputGuard([weak]() -> std::shared_ptr<void> {
            auto client = weak.lock();
            return client && client->reader() ? client->reader()->LockBuffer() : nullptr;
        });
        csDemux_ = demux.get();
        demux_ = std::move(demux);
    }
    playParams = *params;
    // Makes reports posted for the previous transfer stale before the new one can post its own.
    ++transfer_;
    if (params->speedDen != 0 && params->speedNum != 0) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] cs set current speed is %d/%d", static_cast<void*>(this),
                          params->speedNum, params->speedDen);
        // Integer division: 5/2 gives 2 and stays normal, 3/1 gives 3 and counts as high speed.
        // The zero check above guards the division.
        client_->setHighSpeed(params->speedNum / params->speedDen > 2);
    }
    const int64_t t = params->startTime < 0 ? 0 : params->startTime;
    // The parser takes whole seconds, the client milliseconds: a start of 12500 resets the parser
    // to 12 and seeks to 12500.
    csDemux_->resetParser(t / 1000, restartsClock());
    if (!client_->Seek(t, true)) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] seek failed", static_cast<void*>(this));
        // Reported with the same values as an ordinary end in OnFinished, and play() returns 0; a
        // failed OpenEvent returns kFailed instead.
        reportFinished(1, 2, 0);
        return 0;
    }
    const int32_t c = client_->OpenEvent(false);
    if (c != 0) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] start failed, ret:%d", static_cast<void*>(this), c);
        reportFinished(1, -1, c);
        return kFailed;
    }
    state = kPlaying;
    if (!inputEnded && progressStage_ <= 5) {
        progressStage_ = 6;
        if (listener_) listener_->onSourceNotify(dataId, 6);
    }
    return 0;
}

int32_t DataSourceCS::pause() {
    state = kPaused;
    return 0;
}

int32_t DataSourceCS::resume() {
    state = kPlaying;
    // The time spent paused is not time played.
    renderClock_ = now();
    return 0;
}

int32_t DataSourceCS::changePlayOptions(const PlayOptions* options) {
    if (!options) return kFailed;
    if (options->speedNum != 0 && options->speedDen != 0) {
        playParams.speedNum = options->speedNum;
        playParams.speedDen = options->speedDen;
        client_->setHighSpeed(options->speedNum / options->speedDen > 2);
    }
    // A negative start time means only the speed changes; the running transfer is left alone.
    if (options->startTime < 0) return 0;
    if (!csDemux_) return kFailed;
    // From here on the old position's end or error reports are void, even if a later step of this
    // seek fails.
    ++transfer_;
    csDemux_->resetParser(options->startTime / 1000, restartsClock());
    state = kPlaying;
    playParams.startTime = options->startTime;
    // Until the first picture of the new position renders, play counts from
    // there: the old position would run past the end of the range.
    if (renderTime_ != -1) {
        renderTime_ = options->startTime;
        renderClock_ = now();
    }
    if (!client_->Seek(options->startTime, false)) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] ChangeOptions seek failed", static_cast<void*>(this));
        reportFinished(1, 2, 0);
        return kFailed;
    }
    if (!client_->RequestIndex(true, true)) {
        reportFinished(1, -1, kmedia::transport::kCSIndexRequestFailed);
        return kFailed;
    }
    if (!client_->RequestDecryptKey()) {
        reportFinished(1, -1, kmedia::transport::kCSKeyRequestFailed);
        return kFailed;
    }
    return 0;
}

int32_t DataSourceCS::onRenderTime(int64_t timeMs) {
    // A frame rendered after the end must not move the position any more.
    if (!inputEnded) {
        renderTime_ = timeMs;
        renderClock_ = now();
    }
    return 0;
}

// Reports nothing itself; callers that end playback do so afterwards. The demux stays for the next
// play().
int32_t DataSourceCS::stop() {
    ++transfer_;
    client_->Reset();
    state = kStopped;
    return 0;
}

void DataSourceCS::process() {
    client_->Process();
    if (csDemux_) {
        // Both flags are refreshed after the client's step and before the base runs, so the demux
        // works with the client's current state.
        csDemux_->setForceDecodeOnly(client_->hasPreroll());
        csDemux_->setDraining(client_->draining());
    }
    DataSource::process();
    if (drained_) {
        // Cleared before the call, so an end flagged while the client handles this one is not
        // lost.
        drained_ = false;
        client_->OnSegmentDrained();
    }
    // The position is the last rendered time plus the time since. With an end of 10000 and a frame
    // of 9800 rendered at clock 50000, clock 50200 gives exactly 10000 and plays on; 50201 ends
    // the range. An end or render time of -1 turns the check off.
    if (playParams.endTime != -1 && renderTime_ != -1 && !inputEnded && state != kPaused) {
        const int64_t elapsed = now() - renderClock_;
        if (playParams.endTime < renderTime_ + elapsed) {
            // Stopping first also voids a client end already posted, so the range end is the one
            // reported.
            stop();
            kutil::Log::print(kutil::Log::Debug, kTag,
                              "[%p] Reach end of stream by check utc time:%lld, end time:%lld, diff:%lld",
                              static_cast<void*>(this), static_cast<long long>(renderTime_),
                              static_cast<long long>(playParams.endTime), static_cast<long long>(elapsed));
            reportFinished(1, 3, 1);
            // Reported once: the range has been played.
            inputEnded = true;
        }
    }
}

bool DataSourceCS::isIdle() {
    if (!DataSource::isIdle() || !client_->IsIdle()) return false;
    // An end is still waiting for process() to pass it to the client.
    if (drained_) return false;
    // A finished transfer may leave the whole segment in the input, the demux
    // having stopped at the stream's description: only the demux notices the
    // end, and while its queues are empty nothing else would wake it. (A
    // paused source runs no demux, so it would only spin.)
    if (client_->draining() && csDemux_ && csDemux_->isDrained() && demuxEnabled && state == kPlaying) return false;
    return true;
}

int64_t DataSourceCS::receivedBytes() { return static_cast<int64_t>(client_->bytesRead()); }

bool DataSourceCS::queryMediaInfo(int32_t programId, MediaInfo* out) {
    if (!csDemux_) return false;
    csDemux_->fillMediaInfo(programId, out);
    return true;
}

void DataSourceCS::OnError(int32_t code) {
    // The number is captured when posting: a report posted under 4 is dropped if a seek has made
    // it 5 by the time it runs.
    post([this, code, transfer = transfer_] {
        if (transfer != transfer_) return;
        reportFinished(1, -1, code);
        inputEnded = true;
    });
}

bool DataSourceCS::AllowError(int32_t code) {
    if (code != kmedia::transport::kCSNotFound) return false;
    kutil::Log::print(kutil::Log::Warning, kTag, "[%p] allow the error in datasource, error:%d",
                      static_cast<void*>(this), code);
    return true;
}

void DataSourceCS::OnEventStart(const CSEvent& /*event*/, const CSCryptKey& key) {
    eventKey_ = key;
    keyHandedAgain_ = false;
    // A new event revives a source that had ended, so progress and the range check work again.
    inputEnded = false;
    if (csDemux_) {
        setKey(key);
        // Asked for at event starts only; OnSegmentStart changes the key and leaves the time base
        // alone.
        csDemux_->requestRebase();
    }
}

void DataSourceCS::OnSegmentStart(const CSEvent& /*event*/, const CSEventIndex& /*segment*/, const CSCryptKey& key) {
    eventKey_ = key;
    keyHandedAgain_ = false;
    setKey(key);
    if (!inputEnded && progressStage_ <= 6) {
        progressStage_ = 7;
        if (listener_) listener_->onSourceNotify(dataId, 7);
    }
}

void DataSourceCS::OnFinished() {
    // Posted with its transfer number as in OnError, so a stop or seek before the next pass
    // cancels it.
    post([this, transfer = transfer_] {
        if (transfer != transfer_) return;
        reportFinished(1, 2, 0);
        inputEnded = true;
    });
}

}  // namespace kmedia::player
