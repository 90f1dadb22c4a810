/*
 * Turns captured PCM blocks into time-stamped frames for an encoder. The recorder is opened when
 * it is created and started by play(); from then on its capture thread calls onData(), which
 * copies each accepted block into a slot of the frame queue. Errors travel the other way, through
 * the mailbox or pendingError_, to the driving thread, which restarts the recorder or ends the
 * source. The two threads share the queue pointer under queueLock_, and the sample format and
 * pending error as atomics.
 */
#include "media/player/data_source_audio.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <chrono>
#include <cstring>

#include "media/player/audio_record_loopback.h"
#include "media/player/audio_record_windows.h"
#include "media/player/media_id.h"
#include "util/log/log.h"

namespace kmedia::player {

namespace {
constexpr const char* kTag = "DataSourceAudio";

int64_t wallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}
}  // namespace

DataSourceAudio::DataSourceAudio(const AudioCaptureParam& param, int32_t recorderKind)
    : captureParam_(param), recorderKind_(recorderKind) {
    dataId = kTalkCaptureDataId;
    createRecorder();
}

DataSourceAudio::~DataSourceAudio() {
    // The recorder goes first: its destruction joins the capture thread,
    // which writes into the queue.
    recorder_.reset();
    std::lock_guard<std::mutex> lock(queueLock_);
    frameQueue_.reset();
}

// An unknown recorderKind creates nothing: the present recorder, if there is one, stays and is
// opened again.
void DataSourceAudio::createRecorder() {
    std::shared_ptr<AudioRecord> fresh;
    if (recorderKind_ == kMicrophone) {
        fresh = std::make_shared<AudioRecordWindows>(this);
    } else if (recorderKind_ == kLoopback) {
        fresh = std::make_shared<AudioRecordLoopback>(this);
    }
    if (fresh) {
        // The old recorder's thread ends before the new one can deliver.
        recorder_.reset();
        recorder_ = std::move(fresh);
    }
    useRecorder(recorder_);
}

// A null recorder is accepted and makes play() fail with kErrorStart. A later restart goes through
// createRecorder(), which replaces the recorder set here when the kind is known.
void DataSourceAudio::setRecorder(std::shared_ptr<AudioRecord> recorder) {
    recorder_.reset();
    recorder_ = std::move(recorder);
    useRecorder(recorder_);
}

void DataSourceAudio::useRecorder(std::shared_ptr<AudioRecord> recorder) {
    if (!recorder) return;
    // The result is not looked at: a recorder that failed to open fails in start.
    recorder->open(captureParam_.sampleRate, captureParam_.channels, captureParam_.bitsPerSample);
    // Stored for onData(), which stamps it on every frame; a null recorder leaves the earlier
    // value in place.
    sampleFormat_.store(recorder->sampleFormat());
}

void DataSourceAudio::setWakeEvent(std::shared_ptr<kutil::threads::Semaphore> event) {
    DataSource::setWakeEvent(event);
    std::lock_guard<std::mutex> lock(queueLock_);
    if (frameQueue_) frameQueue_->setReadEvent(wakeEvent_);
}

void DataSourceAudio::setFrameQueues(std::shared_ptr<kmedia::FrameQueue> first,
                                     std::shared_ptr<kmedia::FrameQueue> second) {
    first.reset();
    std::lock_guard<std::mutex> lock(queueLock_);
    frameQueue_ = std::move(second);
    // Together with setWakeEvent() this links queue and event whichever of the two arrives first.
    if (frameQueue_ && wakeEvent_) frameQueue_->setReadEvent(wakeEvent_);
}

void DataSourceAudio::setStatusListener(StatusListener* listener) {
    DataSource::setStatusListener(listener);
    if (!listener) return;
    MediaInfo info;
    queryMediaInfo(1, &info);
    // The format is fixed at construction, so it can be announced before any capture. The pointer
    // is to a local and ends with this call; a listener that needs the data later must copy it.
    listener->onMediaChanged(dataId, 1, 1, &info);
}

int32_t DataSourceAudio::play(const PlayParams* /*params*/) {
    if (recorder_ && recorder_->start() == 0) {
        state = kPlaying;
        return 0;
    }
    if (listener_) listener_->onSourceStatus(dataId, -1, -1, kErrorStart);
    return kFailed;
}

int32_t DataSourceAudio::stop() {
    if (recorder_) recorder_->stop();
    state = kStopped;
    return 0;
}

void DataSourceAudio::process() {
    DataSource::process();
    // The exchange takes and clears the code in one step, so a report is handled once. The empty
    // marker is 1 because 0 is a real code, the regular end of capture.
    const int32_t pending = pendingError_.exchange(kNoPendingError);
    if (pending != kNoPendingError) handleRecorderError(pending);
}

bool DataSourceAudio::isIdle() {
    // A pending error or a waiting frame keeps the source busy, so neither is left lying while the
    // base class sees nothing to do.
    if (pendingError_.load() != kNoPendingError) return false;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        if (frameQueue_ && frameQueue_->size() > 0) return false;
    }
    return DataSource::isIdle();
}

bool DataSourceAudio::queryMediaInfo(int32_t /*programId*/, MediaInfo* out) {
    if (!out) return false;
    out->videoCodec = codec::kNone;
    out->audioCodec = captureParam_.codec;
    out->sampleRate = captureParam_.sampleRate;
    out->channels = captureParam_.channels;
    out->bitsPerSample = captureParam_.bitsPerSample;
    return true;
}

void DataSourceAudio::onData(const uint8_t* data, int32_t length, int64_t time, int32_t timeScale) {
    std::shared_ptr<kmedia::FrameQueue> queue;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        // The copied pointer keeps the queue alive if the engine replaces it meanwhile, and the
        // lock is not held during the copy of the samples.
        queue = frameQueue_;
    }
    if (!queue || !data || length <= 0) return;
    FrameQueue::Slot* slot = queue->writeSlot();
    // Without a free slot the block is dropped; the capture thread does not wait for the reader.
    if (!slot || !slot->avFrame()) {
        kutil::Log::print(kutil::Log::Verbose, kTag, "[%p] record no valid append", static_cast<void*>(this));
        return;
    }
    if (slot->bufferSize < length) slot->resizeBuffer(length);
    AVFrame* frame = slot->avFrame();
    if (!frame->data[0]) return;
    const int32_t rate = captureParam_.sampleRate;
    const int32_t channels = captureParam_.channels;
    const int32_t bits = captureParam_.bitsPerSample;
    slot->setFormat(sampleFormat_.load());
    frame->sample_rate = rate;
    // Frames are reused, so the old layout is released before a new one is set.
    av_channel_layout_uninit(&frame->ch_layout);
    if (channels > 0) av_channel_layout_default(&frame->ch_layout, channels);
    // Samples per channel: 3840 bytes of 16-bit stereo give 3840 * 8 / 16 = 1920 values, or 960
    // samples.
    if (bits > 0 && channels > 0) frame->nb_samples = (length * 8 / bits) / channels;
    slot->aux = 0;
    slot->setLineSize(0, length);
    frame->pts = 0;
    slot->clockRate = rate;
    std::memcpy(frame->data[0], data, static_cast<size_t>(length));
    if (time == -1) {
        // The moment the block's first sample was captured.
        const int64_t durationMs = rate > 0 ? static_cast<int64_t>(frame->nb_samples) * 1000 / rate : 0;
        // The block is complete only now, so its length is taken off: 960 samples at 48000 Hz are
        // 20 ms. The result is in microseconds, matching the time scale below.
        slot->time = (wallClockMs() - durationMs) * 1000;
        slot->timeScale = 1000000;
    } else {
        slot->time = time;
        slot->timeScale = timeScale;
    }
    // Comes after all fields and samples are written, because the reader may take the slot from
    // here on.
    queue->push();
    queue->notifyReadable();
}

// Only hands the code over: a restart destroys the recorder, which joins the capture thread, and
// that thread cannot join itself.
void DataSourceAudio::onError(int32_t code) {
    const bool posted = post([this, code] { handleRecorderError(code); });
    if (!posted) {
        // A lost report would leave the source playing without data: keep
        // the first one until process() finds room for it.
        int32_t none = kNoPendingError;
        pendingError_.compare_exchange_strong(none, code);
        kutil::Log::print(kutil::Log::Warning, kTag, "[%p] error %d kept until the mailbox has room",
                          static_cast<void*>(this), code);
    }
}

void DataSourceAudio::handleRecorderError(int32_t code) {
    // A report posted before stop() may run after it; it must not restart capture or report a
    // second end.
    if (state == kStopped) return;
    if (code == 0) {
        reportFinished(-1, 2, 1);
        return;
    }
    // The count is not reset after a good restart, so it holds for the source's whole life: the
    // first error raises it from 0 to 1, the second ends the source. kErrorDevice ends it at once.
    if (code != AudioRecord::kErrorDevice && restarts_ < kMaxRestarts) {
        ++restarts_;
        createRecorder();
        PlayParams params;
        params.flag = 0;
        params.speedNum = params.speedDen = 0;
        params.startTime = params.endTime = -1;
        // The result can be ignored, as a failed start has already been reported to the listener.
        play(&params);
        return;
    }
    reportFinished(-1, -1, kErrorCapture);
}

}  // namespace kmedia::player
