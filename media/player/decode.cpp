/*
 * Turns the queued elementary-stream frames of one program into decoded pictures and sound. A
 * process pass may first drop late video, then runs audio and then video: side frames update the
 * codec state and open or replace decoders, a media frame goes to a decoder wrapper, and a result
 * is received into a free slot of the output queue. A video codec or parameter set change drains
 * the old decoder before a new one takes over. Draining and flushing run per branch, tracked by
 * one bit for video and one for audio, and complete when both bits are set.
 */
#include "media/player/decode.h"

#include <chrono>
#include <climits>
#include <cstring>

#include "media/codec/decoder_ffmpeg.h"
#include "media/codec/nal_units.h"
#include "media/codec/wav_header.h"
#include "platform/hardware_decode/hardware_decode.h"
#include "util/log/log.h"
#include "util/time/stamp_arithmetic.h"

namespace kmedia::player {

namespace {

constexpr const char* kTag = "Decode";
// One bit per branch, used alike in pendingDrain_, finishedBranches_ and flushedBranches_. An
// operation is complete when both are set, 1 | 2 = 3.
constexpr int32_t kVideoBit = 1;
constexpr int32_t kAudioBit = 2;
// Bytes copied into an AudioFormat from an audio frame of type 1; a shorter payload is not read as
// a format.
constexpr int kAudioInfoBytes = 16;

using kutil::container::ESBufferFrame;
using kutil::container::ESBufferQueue;

// The head frame of a queue: its header with the queue's continuous stamps,
// and its payload block. False when the queue holds no complete frame.
bool peekHead(ESBufferQueue& queue, ESBufferFrame* head) {
    if (queue.size() < 1) return false;
    const ESBufferQueue::Node* node = queue.front();
    if (!node || queue.frontHeader(head) != 0) return false;
    // Only this consumer drops the head, so the node stays while it is read.
    head->block = node->value.block;
    return true;
}

const uint8_t* dataOf(const ESBufferFrame& frame) {
    return frame.block ? reinterpret_cast<const uint8_t*>(frame.block->data) : nullptr;
}

int32_t sizeOf(const ESBufferFrame& frame) { return frame.block ? frame.block->size : 0; }

// A media frame without payload (a codec marker some demultiplexers send as
// type 0) is passed on like the other frames without media.
uint32_t mediaTypeOf(const ESBufferFrame& frame) {
    const uint32_t type = frame.frameType();
    // Type 2 matches neither the media nor the codec data case of the process loops, so such a
    // frame is shown to the listener and dropped without reaching a decoder.
    return type == 0 && sizeOf(frame) <= 0 ? 2 : type;
}

bool hasComplete(const std::shared_ptr<ESBufferQueue>& queue) { return queue && queue->size() > 0; }

bool hasFreeSlot(const std::shared_ptr<FrameQueue>& queue) { return queue && queue->writeSlot() != nullptr; }

// (pts - last) in ms at `rate` ticks a second, clamped into int32. Stamps
// are whatever the source wrote (a stored file's may lie anywhere in the
// 64-bit range), so the difference and its product are taken wider.
int32_t durationMs(int64_t pts, int64_t last, int32_t rate) {
    // At 90000 ticks a second, stamps 183600 and 180000 give 3600 * 1000 / 90000 = 40 ms. The rate
    // must not be zero; both callers check that it is above zero.
    const __int128 ms = (static_cast<__int128>(pts) - last) * 1000 / rate;
    return static_cast<int32_t>(ms > INT32_MAX ? INT32_MAX : (ms < INT32_MIN ? INT32_MIN : ms));
}

// The wall time of the picture at `pts`, from the one at `basePts` that
// carried `baseTime`; it stops at the ends of the 64-bit range.
int64_t wallTimeOf(int64_t baseTime, int64_t pts, int64_t basePts, float speed, int32_t rate) {
    // With a rate of 90000, a picture 90000 ticks after the base at speed 2 lies 2000 ms after
    // baseTime. The range is tested before the cast because converting a double outside the int64
    // range is undefined; a NaN leaves the offset at 0.
    const double offset = double(static_cast<__int128>(pts) - basePts) * speed * 1000.0 / rate;
    constexpr double kTwo63 = 9223372036854775808.0;  // exact in a double
    int64_t whole = 0;
    if (offset >= kTwo63) {
        whole = INT64_MAX;
    } else if (offset <= -kTwo63) {
        whole = INT64_MIN;
    } else if (offset == offset) {  // not NaN
        whole = static_cast<int64_t>(offset);
    }
    return kutil::time::saturatingAdd(baseTime, whole);
}

}  // namespace

void Decode::TimeRing::push(const TimeEntry& entry) {
    // One slot stays unused so that read_ == write_ can only mean empty; the ring therefore holds
    // kSlots - 1 entries. When it is full, the oldest entry gives way to the new one.
    const int next = (write_ + 1) % kSlots;
    if (next == read_) read_ = (read_ + 1) % kSlots;
    entries_[write_] = entry;
    write_ = next;
}

const Decode::TimeEntry* Decode::TimeRing::find(int64_t pts) const {
    // Searches from the oldest entry and removes nothing, so of two entries with the same pts the
    // older one is returned.
    for (int i = read_; i != write_; i = (i + 1) % kSlots) {
        if (entries_[i].pts == pts) return &entries_[i];
    }
    return nullptr;
}

Decode::Decode(StatusListener* listener, bool hardwareAllowed) : hardwareAllowed_(hardwareAllowed), listener_(listener) {}

Decode::~Decode() {
    // The wrappers' callbacks capture this object, so the wrappers go while the members those
    // callbacks use still exist.
    videoWrapper_.reset();
    audioWrapper_.reset();
}

int64_t Decode::nowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Decode::setIds(int32_t dataId, int32_t programId) {
    dataId_ = dataId;
    programId_ = programId;
}

void Decode::setWakeEvent(std::shared_ptr<kutil::threads::Semaphore> event) {
    wakeEvent_ = std::move(event);
    // Only the wrappers that exist now are told here; one made later gets the event in
    // makeWrapper.
    if (videoWrapper_) videoWrapper_->setWakeEvent(wakeEvent_);
    if (audioWrapper_) audioWrapper_->setWakeEvent(wakeEvent_);
}

void Decode::setInputQueues(std::shared_ptr<ESBufferQueue> video, std::shared_ptr<ESBufferQueue> audio) {
    videoInput_ = std::move(video);
    audioInput_ = std::move(audio);
}

void Decode::setOutputQueues(std::shared_ptr<FrameQueue> video, std::shared_ptr<FrameQueue> audio) {
    setOutputQueue(false, std::move(video));
    setOutputQueue(true, std::move(audio));
}

void Decode::setInputQueue(bool isAudio, std::shared_ptr<ESBufferQueue> queue) {
    (isAudio ? audioInput_ : videoInput_) = std::move(queue);
}

void Decode::setOutputQueue(bool isAudio, std::shared_ptr<FrameQueue> queue) {
    if (!isAudio && queue) queue->setHoldLast(true);
    (isAudio ? audioOutput_ : videoOutput_) = std::move(queue);
}

void Decode::setCodec(bool isAudio, int32_t codec) {
    if (isAudio) {
        mediaInfo_.audioCodec = codec;
    } else {
        mediaInfo_.videoCodec = codec;
    }
}

kmedia::codec::AudioFormat Decode::programAudioFormat() const {
    // Three audio formats are kept apart: this one is the program's, as the stream announced it;
    // audioOpenedFormat_ is what the present decoder was opened with, compared to decide on a
    // reopening; audioDecoderFormat_ describes the sound that came out and is what the listener
    // hears about.
    return {mediaInfo_.audioCodec, mediaInfo_.sampleRate, mediaInfo_.channels, mediaInfo_.bitsPerSample};
}

void Decode::setProgramAudioFormat(const kmedia::codec::AudioFormat& format) {
    mediaInfo_.audioCodec = format.codec;
    mediaInfo_.sampleRate = format.sampleRate;
    mediaInfo_.channels = format.channels;
    mediaInfo_.bitsPerSample = format.bitsPerSample;
}

// Without an input queue the rate is 0, which the callers take as unknown: they compute no frame
// durations and no wall times from it.
int32_t Decode::audioClockRate() const { return audioInput_ ? audioInput_->clockRate() : 0; }
int32_t Decode::videoClockRate() const { return videoInput_ ? videoInput_->clockRate() : 0; }

void Decode::process() {
    // Dropping comes first, so that this pass already submits from the shortened queue.
    if (liveDropEnabled_) dropLateVideo();
    // processAudio returns -3 after it has put a frame into the output queue, so audio runs on
    // until the decoder gives nothing more or the output has no free slot. Video takes at most one
    // picture a pass.
    while (processAudio() == -3) {
    }
    processVideo();
}

// ---- audio ----

int Decode::processAudio() {
    if (!audioInput_ || !audioOutput_) return -1;
    ESBufferFrame head;
    while (audioOutput_->writeSlot() && peekHead(*audioInput_, &head)) {
        // An audio codec change takes effect at once, without the drain that video gets: whatever
        // the old wrapper had not delivered is lost. The new decoder is opened from the codec
        // alone, with the other fields zero.
        if (head.hasExtra32()) {
            kmedia::codec::AudioFormat format = programAudioFormat();
            format.codec = head.extra32();
            setProgramAudioFormat(format);
            audioInput_->syncFrontExtra32();
            releaseAudioDecoder();
            createAudioDecoder({format.codec, 0, 0, 0});
        }
        if (head.hasFlag23()) audioTimestampReset_ = true;
        const uint32_t type = mediaTypeOf(head);
        // A repeated announcement leaves the running decoder alone; another codec, rate or channel
        // count replaces it, while a changed sample size alone does not. For kCodecWavFramed the
        // program's format is kept, because submitAudio recognises by that codec that each frame
        // starts with a WAV header.
        if (type == 1 && sizeOf(head) >= kAudioInfoBytes) {
            kmedia::codec::AudioFormat announced;
            std::memcpy(&announced, dataOf(head), kAudioInfoBytes);
            if (mediaInfo_.audioCodec != kCodecWavFramed) setProgramAudioFormat(announced);
            if (announced.codec != audioOpenedFormat_.codec || announced.sampleRate != audioOpenedFormat_.sampleRate ||
                announced.channels != audioOpenedFormat_.channels) {
                releaseAudioDecoder();
            }
            if (!audioWrapper_) createAudioDecoder(announced);
        }
        // Here -3 means that the decoder had no room, so the frame stays at the head for a later
        // call. With any other result, errors included, it is dropped so that a bad frame cannot
        // block the queue.
        if (type == 0) {
            // One media frame per call.
            if (submitAudio(head) != -3) audioInput_->dropFront();
            break;
        }
        if (listener_) listener_->onInputFrame(dataId_, programId_, 1, &head);
        audioInput_->dropFront();
    }
    // The drain waits until the input queue is empty, so that the frames queued before the end are
    // decoded first.
    if (!hasComplete(audioInput_) && draining_ && (pendingDrain_ & kAudioBit)) drainBranch(true);
    FrameQueue::Slot* slot = audioOutput_->writeSlot();
    if (!audioWrapper_ || !slot) return 0;
    const int received = audioWrapper_->receive(slot);
    // A result of 1 is the decoder's end. A decoder that has ended takes no more input, so it is
    // released whether or not the stream itself is draining.
    if (received == 1) {
        if (draining_) {
            finishedBranches_ |= kAudioBit;
            if (listener_) listener_->onStreamEnd(dataId_, programId_, 1);
            if (finishedBranches_ == (kVideoBit | kAudioBit)) {
                // Cleared before the callback, so a listener that calls back into this object
                // finds no drain in progress.
                clearDrainState();
                if (listener_) listener_->onDecodeFinished(dataId_, programId_, 0);
            }
        }
        releaseAudioDecoder();
        return 0;
    }
    if (received != 0) return 0;
    const AVFrame* frame = slot->avFrame();
    const int channels = frame->ch_layout.nb_channels;
    // The true format is known only from decoded sound. The listener is told before the push, so
    // it knows the new format before a frame in that format can be read from the queue.
    if (frame->sample_rate != audioDecoderFormat_.sampleRate || channels != audioDecoderFormat_.channels ||
        audioDecoderFormat_.bitsPerSample != 16) {
        audioDecoderFormat_.sampleRate = frame->sample_rate;
        audioDecoderFormat_.channels = channels;
        audioDecoderFormat_.bitsPerSample = 16;
        if (listener_) listener_->onAudioFormatChanged(dataId_, programId_, &audioDecoderFormat_);
    }
    lastAudioOutPts_ = frame->pts;
    slot->clockRate = audioClockRate();
    audioOutput_->push();
    audioOutput_->notifyReadable();
    return -3;
}

int Decode::submitAudio(const ESBufferFrame& head) {
    // The mark was set by a flag on this frame or on an earlier side frame. It is told together
    // with the pts of the first media frame that follows, from which the new time line counts.
    if (audioTimestampReset_) {
        audioTimestampReset_ = false;
        if (listener_) listener_->onTimestampReset(dataId_, programId_, 1, head.pts);
    }
    int32_t skip = 0;
    // The format is read from the header of every such frame, so a change in mid-stream replaces
    // the decoder here instead of through an announcement.
    if (mediaInfo_.audioCodec == kCodecWavFramed) {
        kmedia::codec::WavHeaderInfo wav;
        if (!kmedia::codec::parseWavHeader(dataOf(head), sizeOf(head), &wav)) {
            kutil::Log::print(kutil::Log::Error, kTag, "[%p] parse wave header error", static_cast<void*>(this));
            return -1;
        }
        const int32_t codec = kmedia::codec::wavCodecOf(wav);
        if (codec < 0) {
            kutil::Log::print(kutil::Log::Error, kTag,
                              "[%p] render not support wave format 0x%X, samplerate %u, just advance frame",
                              static_cast<void*>(this), wav.format, wav.sampleRate);
            return -1;
        }
        const kmedia::codec::AudioFormat format{codec, static_cast<int32_t>(wav.sampleRate), wav.channels,
                                        wav.bitsPerSample};
        if (format.codec != audioOpenedFormat_.codec || format.sampleRate != audioOpenedFormat_.sampleRate ||
            format.channels != audioOpenedFormat_.channels) {
            releaseAudioDecoder();
        }
        if (!audioWrapper_) createAudioDecoder(format);
        // The decoder gets what follows the header; the queued frame is not changed.
        skip = kmedia::codec::kWavHeaderBytes;
    }
    // Without a usable decoder the frame counts as taken. Returning 0 lets the queue move on,
    // where -3 would leave it stuck on this frame.
    if (!audioWrapper_ || audioDisabled_ || head.isDecodeOnlyI()) return 0;
    const int sent = audioWrapper_->send(&head, skip);
    if (sent == -3) return -3;
    if (sent != 0) return 0;
    const int32_t rate = audioClockRate();
    // Computed only from frames the decoder accepted. The test for a value above 0 skips the first
    // frame after a start or a flush, when the last stamp is -1 and the difference would mean
    // nothing.
    if (lastAudioInPts_ > 0 && rate > 0) audioFrameDuration_ = durationMs(head.pts, lastAudioInPts_, rate);
    lastAudioInPts_ = head.pts;
    if (listener_) listener_->onInputFrame(dataId_, programId_, 1, &head);
    return 0;
}

void Decode::createAudioDecoder(const kmedia::codec::AudioFormat& format) {
    auto decoder = std::make_shared<kmedia::codec::DecoderFFMpeg>();
    // On failure audioWrapper_ stays as it was, which is empty for the callers here. Media frames
    // are then consumed unheard until a later format announcement or WAV header tries again.
    if (decoder->openAudio(&format) != 0) return;
    audioDecoderFormat_ = kmedia::codec::AudioFormat();
    audioDecoderFormat_.codec = format.codec;
    audioOpenedFormat_ = format;
    audioWrapper_ = makeWrapper(std::move(decoder), false, 1, audioInput_);
}

void Decode::releaseAudioDecoder() {
    if (audioWrapper_) audioWrapper_->flush();
    audioWrapper_.reset();
    // Forgotten together with the decoder, so the next announced format is not measured against
    // one that is no longer open.
    audioOpenedFormat_ = kmedia::codec::AudioFormat();
}

// ---- video ----

void Decode::processVideo() {
    if (!videoInput_ || !videoOutput_) return;
    if (retryHardware_) {
        if (createVideoDecoder(hardwareAllowed_) == -2) return;
        kmedia::codec::clearParameterSetFlags(mediaInfo_.videoCodec, &parameterSets_);
    }
    ESBufferFrame head;
    // No input is taken while the old decoder drains for a change: the frames behind the change
    // belong to the next decoder.
    while (!waitVideoDrain_ && videoOutput_->writeSlot() && peekHead(*videoInput_, &head)) {
        // At -2 the frame stays at the head. Once the old decoder has delivered its end and is
        // released, the same frame comes by again and its codec change is carried out.
        if (handleVideoFlags(head) == -2) break;
        // MJPEG has no parameter sets whose arrival could open the decoder, so its first frame
        // does.
        if (mediaInfo_.videoCodec == kCodecMjpeg && !videoWrapper_) createVideoDecoder(false);
        const uint32_t type = mediaTypeOf(head);
        // Only 0 removes the frame. It stays queued at -3, when the decoder is full, and at -1,
        // when the decoder was just replaced, so that it is offered again on a later pass.
        if (type == 0) {
            // One media frame per pass.
            if (submitVideo(head) == 0) videoInput_->dropFront();
            break;
        }
        if (type == 1) {
            const int result = handleParameterSets(head);
            if (listener_) listener_->onInputFrame(dataId_, programId_, 0, &head);
            // Dropped even when a drain was started, because handleParameterSets has already
            // collected its content into parameterSets_.
            videoInput_->dropFront();
            if (result == -2) break;
            continue;
        }
        if (listener_) listener_->onInputFrame(dataId_, programId_, 0, &head);
        videoInput_->dropFront();
    }
    if (!hasComplete(videoInput_) && draining_ && (pendingDrain_ & kVideoBit)) drainBranch(false);
    if (videoWrapper_ && videoOutput_->writeSlot()) receiveVideo();
}

int Decode::handleVideoFlags(const ESBufferFrame& head) {
    if (head.hasFlag19() && listener_) {
        listener_->onStreamStatus(dataId_, programId_, static_cast<int>(head.statusValue()));
    }
    if (head.hasExtra32()) {
        // The old decoder still holds pictures that are due for display. They come out first,
        // under the old codec, before mediaInfo_ changes.
        if (videoWrapper_ && videoWrapper_->sendDrain() == 0) {
            kutil::Log::print(kutil::Log::Debug, kTag, "[%p] Send drain for get new video codec",
                              static_cast<void*>(this));
            waitVideoDrain_ = true;
            return -2;
        }
        mediaInfo_.videoCodec = head.extra32();
        videoInput_->syncFrontExtra32();
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] get new codec:%d", static_cast<void*>(this),
                          mediaInfo_.videoCodec);
    }
    if (head.hasFlag23()) videoTimestampReset_ = true;
    // Ties a wall time to this frame's pts, from which submitVideo computes the time of later
    // pictures. A repeat of the same wall time is ignored, so the base stays at the first frame
    // that carried it.
    if (head.hasExtra64() && head.extra64() != baseTime_) {
        baseTime_ = head.extra64();
        basePts_ = head.pts;
    }
    if (head.hasFlag22()) {
        waitKeyFrame_ = true;
        kutil::Log::print(kutil::Log::Debug, kTag, "Receive drop frame");
    }
    return 0;
}

int Decode::handleParameterSets(const ESBufferFrame& head) {
    kmedia::codec::collectParameterSet(mediaInfo_.videoCodec, dataOf(head), sizeOf(head), &parameterSets_, &videoFormat_);
    // Returning before the flags are cleared leaves the change marked while the old decoder
    // drains. If no drain can be sent, there is nothing to wait for and the decoder is released at
    // once.
    if (parameterSets_.changed) {
        if (videoWrapper_ && videoWrapper_->sendDrain() == 0) {
            kutil::Log::print(kutil::Log::Debug, kTag, "[%p] Send drain for get new video ps",
                              static_cast<void*>(this));
            waitVideoDrain_ = true;
            return -2;
        }
        releaseVideoDecoder();
    }
    // Sets may arrive one to a frame, for example an SPS and then a PPS; the decoder opens only
    // when the collection is complete.
    if (!videoWrapper_ && kmedia::codec::hasCompleteParameterSets(mediaInfo_.videoCodec, &parameterSets_)) {
        if (createVideoDecoder(hardwareAllowed_) == -2) return -2;
    }
    kmedia::codec::clearParameterSetFlags(mediaInfo_.videoCodec, &parameterSets_);
    return 0;
}

int Decode::submitVideo(const ESBufferFrame& head) {
    if (head.isI() && hardwareActive_ && lastVideoOutPts_ < 0) {
        if (!videoWrapper_) return 0;
        if (videoSubmitted_ > kHardwareNoOutputFrames) {
            kutil::Log::print(kutil::Log::Error, kTag, "[%p] no decode out, change software decoder",
                              static_cast<void*>(this));
            releaseVideoDecoder();
            createVideoDecoder(false);
        }
    }
    if (!videoWrapper_ || (waitKeyFrame_ && !head.isI())) return 0;
    if (videoTimestampReset_) {
        videoTimestampReset_ = false;
        if (listener_) listener_->onTimestampReset(dataId_, programId_, 0, head.pts);
    }
    const int sent = videoWrapper_->send(&head);
    if (sent == -4) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] Hardware decode out error", static_cast<void*>(this));
        releaseVideoDecoder();
        createVideoDecoder(false);
        return -1;
    }
    if (sent == -3) return -3;
    if (sent != 0) return 0;
    ++videoSubmitted_;
    const int32_t rate = videoClockRate();
    if (lastVideoInPts_ > 0 && rate > 0) videoFrameDuration_ = durationMs(head.pts, lastVideoInPts_, rate);
    int64_t wallTime = -1;
    // Without a wall time base or a clock rate, the picture carries -1 as its wall time.
    if (baseTime_ > 0 && rate > 0) {
        wallTime = wallTimeOf(baseTime_, head.pts, basePts_, speed_, rate);
    }
    if (!timeRing_) timeRing_ = std::make_unique<TimeRing>();
    // The decoder hands back only the pts, and possibly in another order than the input. The ring
    // lets receiveVideo find the wall time and the decode-only mark again by that pts.
    timeRing_->push({head.isDecodeOnlyI(), head.pts, wallTime});
    lastVideoInPts_ = head.pts;
    lastVideoSubmitTime_ = nowMs();
    if (head.isI()) waitKeyFrame_ = false;
    if (listener_) listener_->onInputFrame(dataId_, programId_, 0, &head);
    return 0;
}

void Decode::receiveVideo() {
    FrameQueue::Slot* slot = videoOutput_->writeSlot();
    if (!slot) return;
    const int received = videoWrapper_->receive(slot);
    if (received == -4) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] Hardware decode error, change software",
                          static_cast<void*>(this));
        releaseVideoDecoder();
        createVideoDecoder(false);
        return;
    }
    // The end of a drain for a change must not count as the end of the stream. In either case the
    // decoder is spent and released, and later input opens the next one.
    if (received == 1) {
        if (waitVideoDrain_) {
            // The drain was for a change, not for the end of the stream.
            waitVideoDrain_ = false;
        } else if (draining_) {
            finishedBranches_ |= kVideoBit;
            if (listener_) listener_->onStreamEnd(dataId_, programId_, 0);
            if (finishedBranches_ == (kVideoBit | kAudioBit)) {
                clearDrainState();
                if (listener_) listener_->onDecodeFinished(dataId_, programId_, 0);
            }
        }
        releaseVideoDecoder();
        return;
    }
    if (received != 0) return;
    // Any picture restarts the count, so submitVideo sees only the frames sent since the last
    // output.
    videoSubmitted_ = 0;
    slot->clockRate = videoClockRate();
    const int64_t pts = slot->avFrame()->pts;
    const TimeEntry* entry = timeRing_ ? timeRing_->find(pts) : nullptr;
    // Besides decode-only frames, this discards pictures whose entry is gone. As flush empties the
    // ring, a picture sent before a seek cannot be shown after it unless its pts was submitted
    // again.
    if (!entry || entry->decodeOnly) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] skip decode only frame", static_cast<void*>(this));
        slot->release(false);
        return;
    }
    slot->sideValue = entry->wallTime;
    lastVideoOutPts_ = pts;
    videoOutput_->push();
    videoOutput_->notifyReadable();
    if (listener_) listener_->onFrameDecoded(dataId_, programId_, 0, slot);
}

int Decode::createHardwareDecoder(std::shared_ptr<kmedia::codec::Decoder>* /*decoder*/) {
    // No display here can show decoder surfaces: software decoding it is.
    if (!platform::hardwareDecodeAvailable()) return -1;
    return -1;
}

int Decode::createVideoDecoder(bool tryHardware) {
    // Returns 0 with a new wrapper in place, -1 when no decoder could be opened, and -2 when the
    // caller has to try again later. On a failure videoWrapper_ is not touched.
    const int32_t codec = mediaInfo_.videoCodec;
    std::shared_ptr<kmedia::codec::Decoder> decoder;
    if (codec == kCodecH264 || codec == kCodecH265) {
        if (tryHardware) {
            const int result = createHardwareDecoder(&decoder);
            if (result == -2) return -2;
        }
        if (!decoder) {
            // Works on a copy, so the corrected codec serves this opening only and videoFormat_
            // keeps what the parameter sets gave.
            kmedia::codec::VideoFormat format = videoFormat_;
            // An SPS that did not parse still names the stream's codec.
            if (format.codec != codec) format.codec = codec;
            auto software = std::make_shared<kmedia::codec::DecoderFFMpeg>();
            if (software->openVideo(&format, &parameterSets_, -1) != 0) return -1;
            decoder = std::move(software);
            hardwareActive_ = false;
        }
    } else if (codec == kCodecMjpeg) {
        videoFormat_.codec = kCodecMjpeg;
        auto software = std::make_shared<kmedia::codec::DecoderFFMpeg>();
        if (software->openVideo(&videoFormat_, nullptr, -1) != 0) return -1;
        decoder = std::move(software);
        hardwareActive_ = false;
    } else {
        return -1;
    }
    // Software video decoding runs asynchronously, so its results and its end arrive through the
    // wrapper's messages. Audio wrappers are made synchronous.
    videoWrapper_ = makeWrapper(std::move(decoder), !hardwareActive_, 0, videoInput_);
    return 0;
}

std::shared_ptr<DecoderWrapper> Decode::makeWrapper(std::shared_ptr<kmedia::codec::Decoder> decoder, bool async,
                                                    int32_t mediaType, const std::shared_ptr<ESBufferQueue>& input) {
    auto wrapper = DecoderWrapper::create();
    wrapper->init(std::move(decoder), async, input ? input->pool() : nullptr);
    DecoderWrapper::Callbacks callbacks;
    callbacks.mediaType = mediaType;
    // Both callbacks capture this object, so a wrapper must not call them once the object is gone.
    // An error in either branch ends decoding as a whole, with -1.
    callbacks.onFlushed = [this](int32_t type) { onBranchFlushed(type); };
    callbacks.onError = [this](int32_t) {
        if (listener_) listener_->onDecodeFinished(dataId_, programId_, -1);
    };
    wrapper->setCallbacks(std::move(callbacks));
    wrapper->setWakeEvent(wakeEvent_);
    return wrapper;
}

void Decode::releaseVideoDecoder() {
    if (videoWrapper_) {
        videoWrapper_->flush();
        videoWrapper_.reset();
    }
    videoSubmitted_ = 0;
    waitKeyFrame_ = true;
}

bool Decode::isParameterSet(const ESBufferFrame& frame) const {
    // Judged by the first NAL unit of the frame alone. In H.265, types 32, 33 and 34 are VPS, SPS
    // and PPS; in H.264, 7 is SPS and 8 is PPS. Codecs other than H.265 are read by the H.264
    // rule.
    int type = -1;
    if (mediaInfo_.videoCodec == kCodecH265) {
        if (kmedia::codec::firstH265NalType(dataOf(frame), sizeOf(frame), &type) != 0) return false;
        return type == 32 || type == 33 || type == 34;
    }
    if (kmedia::codec::firstH264NalType(dataOf(frame), sizeOf(frame), &type) != 0) return false;
    return type == 7 || type == 8;
}

void Decode::dropLateVideo() {
    if (!videoWrapper_ || !videoInput_ || !videoOutput_) return;
    const int32_t duration = videoFrameDuration_ > 0 ? videoFrameDuration_ : kDefaultFrameMs;
    const int queued = videoInput_->size();
    // Late means that about a second of video is waiting: at 40 ms a frame, 1000 / 40 = 25 frames.
    // Below that nothing is dropped.
    if (queued < 1000 / duration) return;
    const int64_t now = nowMs();
    const int64_t interval = lastVideoSubmitTime_ < 0 ? 0 : now - lastVideoSubmitTime_;
    // A moderate backlog is cut only if three signs agree: no frame was submitted for four frame
    // times (160 ms at 40 ms a frame), the output is full, and the last cut is long enough ago.
    // From kDropNowFrames on, the backlog alone is enough.
    if (queued < kDropNowFrames) {
        const bool starved = interval >= 4 * int64_t(duration);
        const bool outputFull = !videoOutput_->writeSlot();
        const bool dropAllowed = lastDropTime_ <= 0 || now - lastDropTime_ > kDropIntervalMs;
        if (!(starved && outputFull && dropAllowed)) return;
    }
    ESBufferFrame head;
    // With a key picture at the head there is nothing to cut in front of it, and it must stay for
    // the decoder to start from.
    if (!peekHead(*videoInput_, &head) || head.isI() || head.isVirtualI()) return;
    int dropped = 0;
    bool atKey = false;
    while (peekHead(*videoInput_, &head)) {
        const uint32_t type = mediaTypeOf(head);
        // A cut ends at a key picture, or at the parameter sets in front of
        // one; side frames of the dropped pictures (delimiters, SEI) go with them.
        if ((type == 0 && (head.isI() || head.isVirtualI())) || (type == 1 && isParameterSet(head))) {
            atKey = true;
            break;
        }
        // Frames of other types are not skipped. They end the cut here, before a key picture was
        // found.
        if (type != 0 && type != 1) break;
        // The pts jumps over the cut, so the next picture that is submitted tells the listener of
        // a timestamp reset.
        videoTimestampReset_ = true;
        if (listener_) listener_->onInputFrame(dataId_, programId_, 0, &head);
        const int before = videoInput_->size();
        videoInput_->dropFront();
        if (videoInput_->size() == before) break;  // the last frame is still being written
        ++dropped;
    }
    if (dropped == 0) return;
    // Pictures after a cut that did not end at a key frame would decode
    // against missing references.
    if (!atKey) waitKeyFrame_ = true;
    lastDropTime_ = now;
    kutil::Log::print(kutil::Log::Debug, kTag,
                      "decode too slow or es full! drop video frame:%d->%d, decode interval:%lld, duration:%d", queued,
                      videoInput_->size(), static_cast<long long>(interval), duration);
}

// ---- drain, flush, idle ----

int Decode::requestDrain() {
    // Returns 0 when there is nothing to drain, and then no finish is reported; -2 means that
    // onDecodeFinished will tell the end. A branch without queued frames or decoder counts as
    // finished at once: for a program with video only, finishedBranches_ starts at 2 and the end
    // of the video makes it 3.
    draining_ = true;
    pendingDrain_ = kVideoBit | kAudioBit;
    finishedBranches_ = 0;
    if (!hasComplete(videoInput_) && !videoWrapper_) {
        pendingDrain_ &= ~kVideoBit;
        finishedBranches_ |= kVideoBit;
    }
    if (!hasComplete(audioInput_) && (!audioWrapper_ || audioDisabled_)) {
        pendingDrain_ &= ~kAudioBit;
        finishedBranches_ |= kAudioBit;
    }
    if (finishedBranches_ == (kVideoBit | kAudioBit)) {
        clearDrainState();
        return 0;
    }
    return -2;
}

void Decode::drainBranch(bool isAudio) {
    const std::shared_ptr<DecoderWrapper>& wrapper = isAudio ? audioWrapper_ : videoWrapper_;
    const int32_t bit = isAudio ? kAudioBit : kVideoBit;
    // Without a decoder the result stays -1, so the branch finishes right away instead of waiting
    // for an end that no decoder would deliver.
    int result = -1;
    if (wrapper) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] Send drain for no more data", static_cast<void*>(this));
        result = wrapper->sendDrain();
    }
    // The bit falls once the drain is sent, but the branch is finished only when the decoder's end
    // has been received. At -3 the bit stays set and the next pass tries again.
    if (result == 0) {
        pendingDrain_ &= ~bit;
        return;
    }
    if (result == -3) return;
    kutil::Log::print(kutil::Log::Error, kTag,
                      isAudio ? "[%p] sen drain failed Audio decode finished" : "[%p] sen drain failed Video decode finished",
                      static_cast<void*>(this));
    pendingDrain_ &= ~bit;
    finishBranch(bit);
}

void Decode::finishBranch(int32_t bit) {
    finishedBranches_ |= bit;
    if (listener_) listener_->onStreamEnd(dataId_, programId_, bit == kAudioBit ? 1 : 0);
    if (finishedBranches_ == (kVideoBit | kAudioBit)) {
        clearDrainState();
        if (listener_) listener_->onDecodeFinished(dataId_, programId_, 0);
    }
}

void Decode::clearDrainState() {
    draining_ = false;
    pendingDrain_ = 0;
    finishedBranches_ = 0;
}

int Decode::flush() {
    // Set before the wrappers are flushed, because onBranchFlushed ignores reports while it is
    // false. The result is 0 when both branches were flushed at once; after -2, onDecodeFlushed
    // follows with the last branch.
    flushing_ = true;
    flushedBranches_ = 0;
    if (videoInput_) videoInput_->clear();
    if (audioInput_) audioInput_->clear();
    if (timeRing_) timeRing_->clear();
    audioFrameDuration_ = videoFrameDuration_ = 0;
    // With -1 no frame duration is computed across the jump, and decodePosition does not return a
    // stamp from before the seek.
    lastAudioInPts_ = lastAudioOutPts_ = lastVideoInPts_ = lastVideoOutPts_ = -1;
    waitKeyFrame_ = true;
    // Forgetting the base lets the next frame that carries a wall time set a new one, even if the
    // time equals the old.
    baseTime_ = basePts_ = -1;
    if (draining_) {
        // A decoder that took its drain cannot decode again: replace or drop it.
        if (!(pendingDrain_ & kAudioBit) && audioWrapper_) {
            // A cleared pending bit shows that the drain was already sent. Audio reopens here from
            // the program's format, whereas video is opened again by the input that follows.
            audioWrapper_.reset();
            audioOpenedFormat_ = kmedia::codec::AudioFormat();
            createAudioDecoder(programAudioFormat());
        }
        if (!(pendingDrain_ & kVideoBit) && videoWrapper_) videoWrapper_.reset();
        clearDrainState();
    }
    if (waitVideoDrain_) {
        // The old video decoder drains for a change; flushed, it would never
        // report that drain's end and the branch would take no input again.
        // The parameter sets from the seek point open the new decoder.
        videoWrapper_.reset();
        waitVideoDrain_ = false;
    }
    for (const bool isAudio : {false, true}) {
        const std::shared_ptr<DecoderWrapper>& wrapper = isAudio ? audioWrapper_ : videoWrapper_;
        const int32_t bit = isAudio ? kAudioBit : kVideoBit;
        if (!wrapper) {
            // A missing decoder has nothing to flush. Without its bit the flush would wait for a
            // report that cannot come.
            flushedBranches_ |= bit;
        } else if (wrapper->flush() == 0) {
            flushedBranches_ |= bit;
        }
    }
    if (flushedBranches_ == (kVideoBit | kAudioBit)) {
        flushing_ = false;
        flushedBranches_ = 0;
        return 0;
    }
    return -2;
}

void Decode::onBranchFlushed(int32_t mediaType) {
    // Decoders are also flushed when they are released, outside a flush of the whole stage. Such
    // reports must not count towards a later one.
    if (!flushing_) return;
    flushedBranches_ |= mediaType == 1 ? kAudioBit : kVideoBit;
    if (flushedBranches_ != (kVideoBit | kAudioBit)) return;
    flushing_ = false;
    flushedBranches_ = 0;
    if (listener_) listener_->onDecodeFlushed(dataId_, programId_, nullptr);
}

bool Decode::isIdle() {
    // A drain is work only while a branch's end is still to be sent; after
    // that it waits like play does, for room in the outputs (the render
    // frees it and wakes the driver) and for the decoders' results (their
    // messages wake it).
    if (draining_) {
        // With the input empty and the end unsent, the next pass can send the drain, unless the
        // decoder's input is full; then the branch waits for the decoder to make room.
        if ((pendingDrain_ & kVideoBit) && !hasComplete(videoInput_) && !(videoWrapper_ && videoWrapper_->inputFull())) {
            return false;
        }
        if ((pendingDrain_ & kAudioBit) && !hasComplete(audioInput_) && !(audioWrapper_ && audioWrapper_->inputFull())) {
            return false;
        }
        if (finishedBranches_ == (kVideoBit | kAudioBit)) return false;
    }
    // Results waiting in a wrapper (messages, or frames taken from them)
    // are work while there is room for them, and so is the end of a decoder
    // that was told to drain: a synchronous one gives a picture or its end at
    // every receive, an asynchronous one its end once it reported finishing.
    // Seen as idle, such a branch waited for a signal the room had already
    // given, until the drain's deadline cut the file short.
    for (const bool isAudio : {false, true}) {
        const auto& wrapper = isAudio ? audioWrapper_ : videoWrapper_;
        const auto& output = isAudio ? audioOutput_ : videoOutput_;
        // Without a free output slot nothing can be received, so results that are waiting are no
        // work yet.
        if (!wrapper || !hasFreeSlot(output)) continue;
        if (wrapper->hasMessages() || wrapper->pendingFrames() > 0) return false;
        if (endToTake(isAudio) && (!wrapper->async() || wrapper->finished())) return false;
    }
    // While the old video decoder drains for a change no input is taken:
    // its end arrives as a message.
    if (!waitVideoDrain_ && !(videoWrapper_ && videoWrapper_->inputFull())) {
        if (hasComplete(videoInput_) && hasFreeSlot(videoOutput_)) return false;
    }
    // A decoder with a full input cannot take the queued frames, so they are no reason to run
    // another pass.
    if (audioWrapper_ && audioWrapper_->inputFull()) return true;
    return !(hasComplete(audioInput_) && hasFreeSlot(audioOutput_));
}

bool Decode::endToTake(bool isAudio) const {
    const int32_t bit = isAudio ? kAudioBit : kVideoBit;
    // True between sending the drain and receiving its end. After the video drain went out,
    // pendingDrain_ falls from 3 to 2 while finishedBranches_ still lacks the video bit, so video
    // has an end to take.
    if (draining_ && !(pendingDrain_ & bit) && !(finishedBranches_ & bit)) return true;
    return !isAudio && waitVideoDrain_;
}

int Decode::releaseDecoders() {
    releaseAudioDecoder();
    releaseVideoDecoder();
    return 0;
}

int64_t Decode::decodePosition(bool isAudio) const {
    // Looks from the output backwards: the last decoded stamp, then the last submitted one, then
    // the first queued media frame with a valid stamp. With 3000 decoded, 6000 submitted and 9000
    // to 18000 queued, the result is 3000. When none is known it is -1.
    const int64_t out = isAudio ? lastAudioOutPts_ : lastVideoOutPts_;
    if (out >= 0) return out;
    const int64_t in = isAudio ? lastAudioInPts_ : lastVideoInPts_;
    if (in >= 0) return in;
    const auto& queue = isAudio ? audioInput_ : videoInput_;
    if (!queue) return -1;
    // This stage alone drops the head, so it stays while the links behind
    // it are walked under the queue's lock.
    const ESBufferQueue::Node* head = queue->front();
    std::lock_guard<std::mutex> lock(queue->mutex());
    for (const ESBufferQueue::Node* node = head; node; node = node->next) {
        if (node->value.frameType() == 0 && node->value.pts >= 0) return node->value.pts;
    }
    return -1;
}

int64_t Decode::latestPts(bool isAudio) const {
    const auto& queue = isAudio ? audioInput_ : videoInput_;
    if (queue) {
        std::lock_guard<std::mutex> lock(queue->mutex());
        // The opposite order to decodePosition: the newest queued media frame is sought from the
        // tail, and the submitted and decoded stamps serve only when the queue has none. With the
        // same numbers the result is 18000, so the two together show how much is held in this
        // stage.
        for (const ESBufferQueue::Node* node = queue->tailNode(); node; node = node->prev) {
            if (node->value.frameType() == 0 && node->value.pts >= 0) return node->value.pts;
        }
    }
    const int64_t in = isAudio ? lastAudioInPts_ : lastVideoInPts_;
    if (in >= 0) return in;
    const int64_t out = isAudio ? lastAudioOutPts_ : lastVideoOutPts_;
    return out >= 0 ? out : -1;
}

}  // namespace kmedia::player
