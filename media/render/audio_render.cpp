#include "media/render/audio_render.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "util/log/log.h"
#include "util/threads/thread_name.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace kmedia::render {

namespace {

constexpr const char* kOutTag = "DirectSoudOut";
constexpr const char* kRenderTag = "AudioRender";

int64_t nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int channelsOf(const Frame* f) { return f->avFrame()->ch_layout.nb_channels; }
int64_t ptsOf(const Frame* f) { return f->avFrame()->pts; }

// `frame` as it was played: its properties with the `length` bytes the speed
// changer made of its samples. False without memory.
bool playedCopy(const Frame& frame, const uint8_t* data, int32_t length, Frame* played) {
    played->copyProperties(frame);
    played->bufferSize = 0;
    if (length < 1 || !played->resizeBuffer(length)) return false;
    std::memcpy(played->avFrame()->data[0], data, static_cast<size_t>(length));
    const AVFrame* src = frame.avFrame();
    AVFrame* dst = played->avFrame();
    if (av_channel_layout_copy(&dst->ch_layout, &src->ch_layout) < 0) return false;
    dst->format = src->format;
    dst->sample_rate = src->sample_rate;
    dst->pts = src->pts;
    const int frameBytes = std::max(src->ch_layout.nb_channels, 1) * frame.bytesPerSample();
    dst->nb_samples = frameBytes > 0 ? length / frameBytes : 0;
    played->setLineSize(0, length);
    return true;
}

}  // namespace

int64_t PcmTiming::millisOf(int64_t bytes) const {
    const int64_t bps = bytesPerSecond();
    return bps > 0 ? bytes * 1000 / bps : 0;
}

int64_t PcmTiming::ptsOffsetOf(int64_t bytes, int32_t clockRate) const {
    const int64_t bps = bytesPerSecond();
    return bps > 0 ? bytes * clockRate / bps : 0;
}

// ---------------------------------------------------------------- output

DirectSoundOut::DirectSoundOut() = default;

DirectSoundOut::~DirectSoundOut() { stop(); }

int DirectSoundOut::init(NativeWindow window, int64_t handle) {
    window_ = window;
    handle_ = handle;
    return 0;
}

void DirectSoundOut::setInputQueue(std::shared_ptr<FrameQueue> queue) {
    if (queue == inputQueue_) return;
    if (!inputQueue_) {
        inputQueue_ = std::move(queue);
        return;
    }
    stop();
    inputQueue_ = std::move(queue);
    if (haveBuffer_) start();
}

int DirectSoundOut::setFormat(int sampleRate, int channels, int bitsPerSample) {
    if (sampleRate == 0 || channels == 0 || bitsPerSample == 0) {
        kutil::Log::print(kutil::Log::Error, kOutTag,
                          "[%p], audio format error, sampleRate = %d, channel = %d, bitsPerSample = %d",
                          static_cast<void*>(this), sampleRate, channels, bitsPerSample);
        return -1;
    }
    const PcmTiming current = timing();
    if (sampleRate == current.sampleRate && channels == current.channels && bitsPerSample == current.bitsPerSample)
        return 0;
    kutil::Log::print(kutil::Log::Debug, kOutTag, "[%p], audio format change, reset, [%d][%d][%d]",
                      static_cast<void*>(this), sampleRate, channels, bitsPerSample);
    stop();
    setTiming(PcmTiming{sampleRate, channels, bitsPerSample});
    segmentBytes_ = static_cast<int32_t>(static_cast<int64_t>(sampleRate) * bitsPerSample * 100 / 8000);
    if (!sonic_ || sonic_->sampleRate() != sampleRate || sonic_->channels() != channels) {
        sonic_ = std::make_unique<platform::SpeedChanger>(sampleRate, channels);
        sonicHolds_ = false;
    }
    sonic_->setSpeed(speed_);
    // The stream is made now so a format the device cannot play is refused
    // here; it stays open until the next stop.
    device_.reset();
    haveBuffer_ = openDevice();
    if (!haveBuffer_) {
        kutil::Log::print(kutil::Log::Error, kOutTag, "[%p], CreateSoundBuffer failed", static_cast<void*>(this));
        return -1;
    }
    setVolume(volume_);
    return 0;
}

bool DirectSoundOut::openDevice() {
    const PcmTiming t = timing();
    const platform::PcmFormat format{t.sampleRate, t.channels, t.bitsPerSample};
    const auto bufferMs = static_cast<int>(t.millisOf(static_cast<int64_t>(segmentBytes_) * 4));
    device_ = platform::openAudioOutput(format, "HalvoClient audio", bufferMs > 0 ? bufferMs : 1);
    deviceKind_ = device_ ? device_->kind() : "";
    return device_ != nullptr;
}

void DirectSoundOut::start() {
    if (!haveBuffer_) return;
    if (running_) return;
    if (!device_ && !openDevice()) return;
    writeCursor_ = 0;
    playedBytes_ = 0;
    playedAtUs_ = nowUs();
    freeBytes_ = segmentBytes_;
    heldSound_ = true;
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

int DirectSoundOut::stop() {
    if (!haveBuffer_ || !running_) return -1;
    running_ = false;
    // The thread ends after its current device write, at most one segment later.
    if (thread_.joinable()) thread_.join();
    // Closing the stream drops what it still held, as a stopped buffer goes silent.
    device_.reset();
    std::lock_guard<std::mutex> lock(ringLock_);
    readIndex_ = writeIndex_ = 0;
    return 0;
}

bool DirectSoundOut::holdsSoundLocked() const {
    // Frames handed over but not yet written count as sound still to play.
    if (inputQueue_ && inputQueue_->markedFront()) return true;
    for (int i = readIndex_; i != writeIndex_; i = (i + 1) % kRingSlots)
        if (!ring_[i].silence) return true;
    return false;
}

bool DirectSoundOut::holdsSound() const {
    if (!haveBuffer_ || !running_) return false;
    std::lock_guard<std::mutex> lock(ringLock_);
    return holdsSoundLocked();
}

bool DirectSoundOut::stopWhenDrained() {
    if (!haveBuffer_ || !running_) return true;
    {
        std::lock_guard<std::mutex> lock(ringLock_);
        if (holdsSoundLocked()) return false;
    }
    stop();
    return true;
}

void DirectSoundOut::flush() {
    if (running_) {
        flushPending_ = true;
        return;
    }
    audioShortage_ = false;
    flushPending_ = false;
    if (renderCB_ && renderCB_->onFlushed) renderCB_->onFlushed(handle_);
}

void DirectSoundOut::setSpeed(float speed) {
    const float now = speed_;
    if (speed == now && !std::isnan(speed)) return;
    // The output's thread hands the new speed to sonic before its next use.
    speed_ = speed;
}

int DirectSoundOut::setVolume(double volume) {
    volume_ = volume;
    if (!haveBuffer_) return -1;
    // Samples are scaled down, never up: a gain above full level would clip.
    if (!(volume <= 1.0)) {
        kutil::Log::print(kutil::Log::Debug, kOutTag, "[%p], setVolume failed hr=%ld", static_cast<void*>(this), -1L);
        return -1;
    }
    appliedVolume_ = volume > 0.0 ? volume : 0.0;
    return 0;
}

PcmTiming DirectSoundOut::timing() const {
    const uint64_t v = timing_;
    return PcmTiming{static_cast<int>(v >> 32), static_cast<int>((v >> 16) & 0xffff), static_cast<int>(v & 0xffff)};
}

void DirectSoundOut::setTiming(const PcmTiming& t) {
    timing_ = (static_cast<uint64_t>(static_cast<uint32_t>(t.sampleRate)) << 32) |
              (static_cast<uint64_t>(t.channels & 0xffff) << 16) | static_cast<uint64_t>(t.bitsPerSample & 0xffff);
}

uint64_t DirectSoundOut::playedNow() const {
    // The device is read on the output's thread only; between its reads the
    // position runs on at the format's rate, up to what was written.
    const uint64_t written = writeCursor_;
    uint64_t played = playedBytes_;
    if (running_) {
        const PcmTiming t = timing();
        const int64_t elapsedUs = nowUs() - playedAtUs_;
        const int64_t frameBytes = static_cast<int64_t>(t.channels) * t.bitsPerSample / 8;
        if (elapsedUs > 0 && frameBytes > 0)
            played += static_cast<uint64_t>(elapsedUs * t.sampleRate / 1000000 * frameBytes);
    }
    return played < written ? played : written;
}

int DirectSoundOut::bufferedDuration() const {
    if (!haveBuffer_) return 0;
    const uint64_t played = playedNow();
    return static_cast<int>(timing().millisOf(static_cast<int64_t>(writeCursor_ - played)));
}

int64_t DirectSoundOut::ptsAt(const Segment& segment, uint64_t played, const PcmTiming& timing) {
    if (segment.silence) return segment.pts;
    return segment.pts + timing.ptsOffsetOf(static_cast<int64_t>(played - segment.start), segment.clockRate);
}

int64_t DirectSoundOut::playingPTSLocked(uint64_t played) const {
    for (int i = readIndex_; i != writeIndex_; i = (i + 1) % kRingSlots) {
        const Segment& s = ring_[i];
        if (s.start <= played && played < s.start + static_cast<uint64_t>(s.length)) return ptsAt(s, played, timing());
    }
    return -1;
}

int64_t DirectSoundOut::playingPTS() {
    if (!haveBuffer_) return -1;
    const uint64_t played = playedNow();
    std::lock_guard<std::mutex> lock(ringLock_);
    if (readIndex_ == writeIndex_) return -1;
    return playingPTSLocked(played);
}

void DirectSoundOut::advanceWrite() {
    const int next = (writeIndex_ + 1) % kRingSlots;
    if (next != readIndex_) writeIndex_ = next;
}

void DirectSoundOut::run() {
    kutil::threads::setThreadName("DirectSoundOut");
    while (running_) onNotify();
}

void DirectSoundOut::onNotify() {
    const uint64_t played = device_->playedBytes();
    playedBytes_ = played;
    playedAtUs_ = nowUs();
    // The pass's bytes go into the thread's one buffer, which keeps its
    // room from pass to pass.
    std::vector<uint8_t>& pending = pending_;
    pending.clear();
    bool flushed = false;
    bool sound = true;
    bool tookFrame = false;
    {
        std::lock_guard<std::mutex> lock(ringLock_);
        // Retire the segments already heard; the one being heard stays.
        while (readIndex_ != writeIndex_ &&
               ring_[readIndex_].start + static_cast<uint64_t>(ring_[readIndex_].length) <= played)
            readIndex_ = (readIndex_ + 1) % kRingSlots;

        if (flushPending_) {
            // Dropped from the consumer's side: the decoder may be filling
            // the next slot right now on the engine's thread, and a clear
            // released that slot under it (two threads freeing one frame)
            // and reset its write index, publishing an emptied slot.
            if (inputQueue_) inputQueue_->dropQueued();
            // What sonic held back belongs to the sound flushed away.
            if (sonic_ && sonicHolds_) {
                sonic_ = std::make_unique<platform::SpeedChanger>(sonic_->sampleRate(), sonic_->channels());
                sonic_->setSpeed(speed_);
            }
            sonicHolds_ = false;
            audioShortage_ = false;
            flushPending_ = false;
            flushed = true;
        }

        while (freeBytes_ > 0) {
            if (ringFull()) break;  // nothing fits until segments are heard
            Segment& slot = ring_[writeIndex_];
            FrameQueue::Slot* frame = inputQueue_ ? inputQueue_->markedFront() : nullptr;
            if (!frame || paused_) {
                if (!writeSilence(slot, &pending)) break;
                advanceWrite();
                continue;
            }
            if (frame->avFrame()->nb_samples != 0 && frame->clockRate > 0) {
                if (!writeFrame(slot, frame, &pending)) break;
                advanceWrite();
            }
            inputQueue_->pop();
            tookFrame = true;
        }
        sound = holdsSoundLocked();
    }
    // Reported without the ring mutex: the report asks the render thread's
    // table, whose lock is held while the audio thread takes this mutex.
    if (flushed && renderCB_ && renderCB_->onFlushed) renderCB_->onFlushed(handle_);
    // The audio thread waits on this while it plays out the queue (mode 5);
    // signalled without the ring mutex, which that thread takes while it
    // holds the event's.
    if ((heldSound_ || tookFrame) && !sound && drainedEvent_) drainedEvent_->notifyOne();
    heldSound_ = sound;
    // The write blocks while the stream holds its four segments: this is
    // what paces the thread.
    const PcmTiming t = timing();
    if (!pending.empty()) {
        platform::scaleSamples(pending.data(), pending.size(), t.bitsPerSample, appliedVolume_);
        device_->write(pending.data(), pending.size());
    } else {
        // Nothing fitted the ring: wait until its oldest segment has been heard.
        uint64_t endOfOldest = played;
        {
            std::lock_guard<std::mutex> lock(ringLock_);
            if (readIndex_ != writeIndex_)
                endOfOldest = ring_[readIndex_].start + static_cast<uint64_t>(ring_[readIndex_].length);
        }
        const int64_t ms = t.millisOf(static_cast<int64_t>(endOfOldest > played ? endOfOldest - played : 0));
        std::this_thread::sleep_for(std::chrono::milliseconds(ms > 0 ? ms : 1));
    }
    if (avSync_) {
        const int queued = inputQueue_ ? inputQueue_->size() : 0;
        int live;
        {
            std::lock_guard<std::mutex> lock(ringLock_);
            live = liveSegments();
        }
        avSync_->setAudioPTS(playingPTS(), live + queued);
        avSync_->setAudioLatencyMs(bufferedDuration());
    }
    // The blocking write paces the passes, so room never builds up beyond
    // one segment: a pass that found the ring full must not turn into one
    // long stretch of silence later.
    freeBytes_ = std::min(freeBytes_ + segmentBytes_, segmentBytes_);
    if (startTimeMs_ < 0) {
        startTimeMs_ = monotonicMs();
        if (avSync_) avSync_->setAudioStartTime(startTimeMs_);
    }
}

bool DirectSoundOut::writeFrame(Segment& slot, Frame* frame, std::vector<uint8_t>* out) {
    AVFrame* av = frame->avFrame();
    const int samples = av->nb_samples;
    const int bytesPerSample = frame->bytesPerSample();
    if (!av->data[0] || samples < 0 || bytesPerSample <= 0) return false;
    // The frame's own layout: the device's format follows the render's
    // newest frame and can already differ for a frame marked before it.
    size_t rawBytes = static_cast<size_t>(samples) * static_cast<size_t>(std::max(channelsOf(frame), 0)) *
                      static_cast<size_t>(bytesPerSample);
    if (av->linesize[0] > 0) rawBytes = std::min(rawBytes, static_cast<size_t>(av->linesize[0]));
    const size_t before = out->size();
    std::vector<uint8_t>& changed = changed_;
    const float speed = speed_;
    // The speed changer reads samples of the device's channel count. What it
    // still holds when the speed is back to normal goes out ahead of this
    // frame (sonic at 1.0 hands over all it holds): left in it, the sound
    // would jump where a live stream's catch-up ends, and those samples
    // would play out of place at the next change.
    const bool otherSpeed = std::fabs(speed - 1.0f) > 1e-6f;
    const bool changeSpeed = (otherSpeed || sonicHolds_) && sonic_ && channelsOf(frame) == timing().channels;
    if (changeSpeed && sonic_->speed() != speed) sonic_->setSpeed(speed);
    if (changeSpeed && bytesPerSample == 2) {
        if (!sonic_->process16(reinterpret_cast<const int16_t*>(av->data[0]), samples, &changed)) return false;
        out->insert(out->end(), changed.begin(), changed.end());
    } else if (changeSpeed && bytesPerSample == 1) {
        if (!sonic_->process8(av->data[0], samples, &changed)) return false;
        out->insert(out->end(), changed.begin(), changed.end());
    } else {
        out->insert(out->end(), av->data[0], av->data[0] + rawBytes);
    }
    if (changeSpeed && bytesPerSample <= 2) sonicHolds_ = otherSpeed;
    const auto length = static_cast<int32_t>(out->size() - before);
    slot.start = writeCursor_;
    slot.length = length;
    slot.pts = av->pts;
    slot.clockRate = frame->clockRate;
    slot.silence = 0;
    if (startTimeMs_ < 0) {
        startTimeMs_ = monotonicMs();
        if (avSync_) avSync_->setAudioStartTime(startTimeMs_);
    }
    frame->time = startTimeMs_ * 1000 + playedMicros_;
    frame->timeScale = 1000000;
    if (av->sample_rate > 0) {
        playedMicros_ += static_cast<int64_t>(samples) * 1000000 / av->sample_rate;
        lastFrameMs_ = static_cast<int64_t>(samples) * 1000 / av->sample_rate;
    }
    if (renderCB_ && renderCB_->onAudioFrame) {
        // The listener hears what the speed changer made of the frame: an
        // echo canceller fed from here must get those samples, or a live
        // stream catching up plays an echo its reference does not hold.
        if (!changeSpeed) {
            renderCB_->onAudioFrame(handle_, frame);
        } else {
            Frame played;
            if (playedCopy(*frame, out->data() + before, length, &played)) renderCB_->onAudioFrame(handle_, &played);
        }
    }
    writeCursor_ += static_cast<uint64_t>(length);
    freeBytes_ -= length;
    return true;
}

bool DirectSoundOut::writeSilence(Segment& slot, std::vector<uint8_t>* out) {
    const PcmTiming t = timing();
    const int frameBytes = t.channels * t.bitsPerSample / 8;
    int32_t n = freeBytes_;
    if (frameBytes > 0) n -= n % frameBytes;
    if (n <= 0) {
        freeBytes_ = 0;
        return false;
    }
    kutil::Log::print(kutil::Log::Debug, kOutTag, "[%p], not Ready audio frame, fill mute audio data",
                      static_cast<void*>(this));
    // Unsigned 8-bit silence is the middle value.
    out->insert(out->end(), static_cast<size_t>(n), t.bitsPerSample == 8 ? 0x80 : 0);
    int64_t pts = -1;
    int32_t clockRate = 0;
    if (readIndex_ != writeIndex_) {
        const Segment& prev = ring_[(writeIndex_ - 1 + kRingSlots) % kRingSlots];
        pts = prev.silence ? prev.pts : prev.pts + timing().ptsOffsetOf(prev.length, prev.clockRate);
        clockRate = prev.clockRate;
    }
    slot.start = writeCursor_;
    slot.length = n;
    slot.silence = 1;
    slot.pts = pts;
    slot.clockRate = clockRate;
    // The listener is told what was written: an echo canceller fed from
    // here must hear this silence for as long as it plays, or every later
    // sample of its reference comes early by that much.
    player::AudioFrameInfo info;
    info.sampleRate = t.sampleRate;
    info.channels = t.channels;
    info.samples = frameBytes > 0 ? n / frameBytes : 0;
    info.dataSize = n;
    info.clockRate = 1;
    info.pts = pts;
    info.playTime = startTimeMs_ * 1000 + playedMicros_;
    info.playTimeBase = 1;
    playedMicros_ += lastFrameMs_ * 1000;
    if (renderCB_ && renderCB_->onSilence) renderCB_->onSilence(handle_, &info);
    writeCursor_ += static_cast<uint64_t>(n);
    freeBytes_ = 0;
    return true;
}

// ---------------------------------------------------------------- render

AudioRender::AudioRender(int64_t handle, NativeWindow window, std::shared_ptr<AVSync> avSync)
    : handle_(handle), window_(window), avSync_(std::move(avSync)) {}

AudioRender::~AudioRender() { closeOutput(); }

void AudioRender::setRenderCB(const AudioRenderCB* cb) {
    renderCB_ = cb;
    outputCB_ = cb ? *cb : AudioRenderCB{};
    outputCB_.onFlushed = [this](int64_t) { endFlush(); };
}

void AudioRender::setWakeEvent(std::shared_ptr<kutil::threads::Semaphore> event) {
    wakeEvent_ = event;
    commands_.setNotEmptySemaphore(std::move(event));
}

bool AudioRender::post(const char* failureText, Command command) {
    auto message = kutil::container::CallbackMessage::create();
    message->callback = [command = std::move(command)](std::shared_ptr<kutil::container::Message>) { command(); };
    if (commands_.push(std::move(message))) return true;
    kutil::Log::print(kutil::Log::Error, kRenderTag, "%s", failureText);
    return false;
}

bool AudioRender::flush() {
    ++flushesPending_;
    const bool queued = post("flush enqueue failed", [this] {
        // A playing output drops the sound at its next pass and reports
        // through outputCB_; one that is not playing reports at once.
        if (output_) {
            output_->flush();
        } else {
            endFlush();
        }
    });
    if (!queued) endFlush();
    return queued;
}

void AudioRender::endFlush() {
    // Counted off only while any is pending: the finish may have ended them all.
    int pending = flushesPending_;
    do {
        if (pending <= 0) return;
    } while (!flushesPending_.compare_exchange_weak(pending, pending - 1));
    if (renderCB_ && renderCB_->onFlushed) renderCB_->onFlushed(handle_);
}

bool AudioRender::setAudioShortage(bool on) {
    return post("setAudioShortage enqueue failed", [this, on] {
        if (output_) output_->setAudioShortage(on);
    });
}

bool AudioRender::setInputQueue(std::shared_ptr<FrameQueue> queue) {
    return post("setInputQueue enqueue failed", [this, queue] { applyInputQueue(queue); });
}

bool AudioRender::setRenderMode(int mode) {
    return post("setRenderMode enqueue failed", [this, mode] { applyRenderMode(mode); });
}

bool AudioRender::setSpeed(float speed) {
    return post("setSpeed enqueue failed", [this, speed] {
        if (speed <= 4.0f && output_) output_->setSpeed(speed);
    });
}

bool AudioRender::setVolume(float volume) {
    return post("setVolume enqueue failed", [this, volume] {
        if (output_) output_->setVolume(static_cast<double>(volume));
    });
}

void AudioRender::applyInputQueue(std::shared_ptr<FrameQueue> queue) {
    inputQueue_ = queue;
    if (!queue) {
        closeOutput();
        return;
    }
    if (output_) {
        output_->setInputQueue(queue);
        return;
    }
    if (!window_) return;
    auto out = std::make_unique<DirectSoundOut>();
    out->setInputQueue(queue);
    out->setRenderCB(&outputCB_);
    out->setAVSync(avSync_);
    out->setDrainedEvent(wakeEvent_);
    if (out->init(window_, handle_) < 0) return;
    std::lock_guard<std::mutex> lock(outputLock_);
    output_ = std::move(out);
    hasOutput_ = true;
}

void AudioRender::applyRenderMode(int mode) {
    // Play lifts a pause also when mode 3 came between: the output stays
    // paused through 3, and a later 1 must not leave it silent for good.
    if (mode == 1 && output_ && output_->isPaused()) output_->resume();
    if (mode == 2 && output_) output_->pause();
    if (mode == 4) {
        if (output_) output_->stop();
        finish();
    }
    renderMode_ = mode;
}

void AudioRender::closeOutput() {
    std::unique_ptr<DirectSoundOut> out;
    {
        std::lock_guard<std::mutex> lock(outputLock_);
        out = std::move(output_);
        hasOutput_ = false;
    }
    if (out) out->stop();
}

FrameQueue::Slot* AudioRender::firstUnmarked() {
    if (!inputQueue_) return nullptr;
    if (!output_) return inputQueue_->findFirstUnmarked();
    std::lock_guard<std::mutex> lock(output_->queueLock());
    return inputQueue_->findFirstUnmarked();
}

void AudioRender::popHead() {
    if (!inputQueue_) return;
    if (!output_) {
        inputQueue_->pop();
        return;
    }
    std::lock_guard<std::mutex> lock(output_->queueLock());
    inputQueue_->pop();
}

int64_t AudioRender::handOver(FrameQueue::Slot* frame) {
    avSync_->setAudioClockRate(frame->clockRate);
    const int64_t wait = avSync_->syncAudio(ptsOf(frame));
    if (wait > 0) return wait;
    AVFrame* av = frame->avFrame();
    const int rate = av->sample_rate;
    const int channels = channelsOf(frame);
    const int bits = 8 * frame->bytesPerSample();
    {
        std::lock_guard<std::mutex> lock(output_->queueLock());
        frame->mark = 1;
    }
    if (output_->setFormat(rate, channels, bits) == -1) {
        popHead();
        return wait;
    }
    const int buffered = output_->bufferedDuration();
    if (wait != 0 && buffered > 0) {
        kutil::Log::print(kutil::Log::Debug, kRenderTag, "Audio buffer duration: %d, wait time: %lld.", buffered,
                          static_cast<long long>(wait));
        output_->setSpeed(wait - buffered < -100 ? 1.2f : 1.0f);
    }
    output_->start();
    return wait;
}

void AudioRender::process() {
    if (output_ && output_->isFlushing()) return;
    if (commands_.size() > 0) {
        auto message = commands_.pop();
        if (message) message->invoke();
    }
    // The flush just passed to the output drops the queue on the output's
    // thread: a frame looked at now may be released under this thread.
    if (output_ && output_->isFlushing()) return;
    const int mode = renderMode_;
    if (mode != 1 && mode != 3 && mode != 5) return;
    if (!inputQueue_) return;
    FrameQueue::Slot* frame = firstUnmarked();
    if (frame) {
        if (!output_) {
            popHead();
        } else {
            // Frames exactly on time (the audio is the clock) all go over in
            // this one turn: frames that piled up while the thread slept (a
            // program started on a full queue, a burst from the network)
            // would otherwise cost a pass of the thread, and its pause, each.
            // A frame early or late is weighed alone, one per turn, as the
            // speed it picks depends on its own lateness.
            int64_t wait = handOver(frame);
            while (wait == 0 && !output_->isFlushing() && (frame = firstUnmarked())) wait = handOver(frame);
            if (checkDrained()) finish();
            return;
        }
    }
    if (mode != 5) return;
    if (firstUnmarked()) return;
    if (output_) {
        finished_ = output_->stopWhenDrained();
        if (!finished_) return;
    } else {
        finished_ = true;
    }
    finish();
}

bool AudioRender::checkDrained() {
    if (renderMode_ != 5 || firstUnmarked()) return false;
    finished_ = output_ ? output_->stopWhenDrained() : true;
    return finished_;
}

void AudioRender::finish() {
    finished_ = true;
    if (avSync_) avSync_->reset(true);
    if (inputQueue_) {
        while (inputQueue_->size() > 0) popHead();
    }
    // A flush still queued will never run: it ends here, or the program's
    // flush report would be held back for good.
    if (flushesPending_.exchange(0) > 0 && renderCB_ && renderCB_->onFlushed) renderCB_->onFlushed(handle_);
    if (renderCB_ && renderCB_->onFinished) renderCB_->onFinished(handle_);
    renderMode_ = 4;
}

bool AudioRender::isFlushing() const { return !finished_ && flushesPending_ > 0; }

bool AudioRender::canWait() {
    const int mode = renderMode_;
    if (mode == 1 || mode == 3) {
        if (FrameQueue::Slot* frame = firstUnmarked()) {
            const int64_t wait = avSync_ ? avSync_->syncAudio(ptsOf(frame)) : 0;
            if (wait < 1) return false;
            waitMs_ = wait;
            return true;
        }
    }
    if (commands_.size() != 0) return false;
    if (mode == 5) {
        // Everything handed over, only the output's buffer left to play
        // out: the output signals the wake event once it holds nothing but
        // silence, so the thread sleeps until then instead of asking once a
        // millisecond. The deadline only covers a signal that never comes.
        if (!output_ || firstUnmarked() || !output_->holdsSound()) return false;
        waitMs_ = kDrainCheckMs;
        return true;
    }
    // Nothing to hand over: the next frame or command signals the thread;
    // the deadline of a frame handed over since must not wake it for nothing.
    waitMs_ = kNoDeadlineMs;
    return true;
}

int64_t AudioRender::nextWaitTime() const {
    const int64_t w = waitMs_;
    return w < kNoDeadlineMs ? w : kNoDeadlineMs;
}

int AudioRender::bufferedDuration() {
    const int64_t now = monotonicMs();
    const int64_t last = lastDurationQueryMs_;
    if (now - last < 10 && last - now < 10) return cachedDurationMs_;
    lastDurationQueryMs_ = now;
    std::lock_guard<std::mutex> lock(outputLock_);
    if (output_) cachedDurationMs_ = output_->bufferedDuration();
    return cachedDurationMs_;
}

}  // namespace kmedia::render
