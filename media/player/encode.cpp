/*
 * Moves frames from the input queues through encoders into elementary-stream output queues, a
 * little on each process() call. A video pass offers the front frame to the encoder, then takes at
 * most one packet from it. A change of picture size or format runs through videoReinitState_: 0 is
 * normal work, 1 waits for the old encoder to drain, 2 means it has drained and can be replaced.
 * requestDrain starts the end of the stream; each branch finishes by itself, and checkFinished
 * tells the listener once both have.
 */
#include "media/player/encode.h"

#include "media/codec/encoder_ffmpeg.h"
#include "media/codec/media_codec_type.h"
#include "util/log/log.h"

namespace kmedia::player {

namespace {

constexpr const char* kTag = "Encode";
using kutil::container::ESBufferQueue;

// Room for one more frame: a branch stops while its output holds its
// capacity minus one frames.
bool outputFull(const std::shared_ptr<ESBufferQueue>& queue) {
    // A missing queue counts as full and a capacity of 0 never does. With capacity 8 the branch
    // stops at 7 frames; at 6 it may still write, and a key frame with its extra data then adds
    // two and reaches 8.
    return !queue || (queue->capacity() > 0 && queue->size() >= queue->capacity() - 1);
}

// The crf of each quality level; -1 leaves the encoder's default.
int32_t crfOfQuality(int32_t quality) {
    switch (quality) {
    case 0: return 39;
    case 1: return 28;
    case 2: return 23;
    default: return -1;
    }
}

std::shared_ptr<kmedia::codec::Encoder> openVideoEncoder(const kmedia::codec::VideoEncodeParam& param,
                                                         int32_t mediaFormat, int32_t crf) {
    auto encoder = std::make_shared<kmedia::codec::EncoderFFMpeg>();
    // On failure the null result leaves createVideoEncoder without a wrapper, and processVideo
    // then drops the front frame.
    if (encoder->InitVideo(param, mediaFormat, crf) != 0) return nullptr;
    return encoder;
}

}  // namespace

Encode::Encode(StatusListener* listener) : listener_(listener) {}

Encode::~Encode() = default;

void Encode::setInputQueues(std::shared_ptr<FrameQueue> video, std::shared_ptr<FrameQueue> audio) {
    videoInput_ = std::move(video);
    audioInput_ = std::move(audio);
}

void Encode::setOutputQueues(std::shared_ptr<ESBufferQueue> video, std::shared_ptr<ESBufferQueue> audio) {
    videoOutput_ = std::move(video);
    audioOutput_ = std::move(audio);
}

void Encode::setInputQueue(bool isAudio, std::shared_ptr<FrameQueue> queue) {
    (isAudio ? audioInput_ : videoInput_) = std::move(queue);
}

void Encode::setOutputQueue(bool isAudio, std::shared_ptr<ESBufferQueue> queue) {
    (isAudio ? audioOutput_ : videoOutput_) = std::move(queue);
}

// The video codec is read when an encoder is created, so one already running keeps the codec it
// was opened with.
void Encode::setCodec(bool isAudio, int32_t codec) {
    (isAudio ? params_.audioCodec : params_.videoCodec) = codec;
}

void Encode::setAudioFrequencyCallback(AudioFrequencyCallback callback) {
    audioFrequencyCallback_ = std::move(callback);
    // The buffer is made once, zero-filled, for the first callback that is not empty. Replacing or
    // clearing the callback later keeps the buffer and the samples gathered so far.
    if (audioFrequencyCallback_ && !audioAccumulation_) {
        spectrumUnit_ = kSpectrumUnit;
        audioAccumulation_.reset(new int16_t[kSpectrumUnit]());
        accumulatedSamples_ = 0;
    }
}

void Encode::process() {
    if (audioInput_ && audioOutput_ && !audioFinished_) {
        // A result of -3 asks for another round at once; any other ends the audio work of this
        // pass.
        while (!audioFinished_ && processAudio() == -3) {
        }
    }
    if (videoInput_ && videoOutput_ && !videoFinished_) processVideo();
}

// ---- video branch ----

void Encode::processVideo() {
    if (videoInput_->size() > 0) {
        // Creation records the format and size of the front frame, so the comparison below sees no
        // change for the frame the encoder was made from.
        if (!videoWrapper_) createVideoEncoder();
        Frame* frame = videoInput_->front();
        if (frame && videoReinitState_ != 1) {
            const AVFrame* av = frame->avFrame();
            bool send = true;
            if (videoReinitState_ == 2) {
                // Releasing also sets the state back to 0. The new encoder takes its size from the
                // frame that has been waiting at the front, and that frame can be sent in this
                // same pass.
                releaseVideoEncoder();
                createVideoEncoder();
            } else if (frame->format != videoFormat_ || av->width != videoWidth_ || av->height != videoHeight_) {
                // When a 1280x720 stream turns to 1920x1080, this pass sends the drain and enters
                // state 1; later passes only receive until the end arrives and sets state 2; the
                // next pass builds the 1920x1080 encoder. Without an encoder, or if the drain is
                // not accepted, the replacement happens at once.
                if (videoWrapper_ && videoWrapper_->sendDrain() == 0) {
                    // The frame waits until the old encoder has given its last packet.
                    kutil::Log::print(kutil::Log::Debug, kTag, "[%p]Video frame size or format change, send drain",
                                      static_cast<void*>(this));
                    videoReinitState_ = 1;
                    send = false;
                } else {
                    releaseVideoEncoder();
                    createVideoEncoder();
                }
            }
            if (send) {
                if (!videoWrapper_) {
                    // No encoder could be made for this frame, so it is dropped; kept, it would
                    // block the queue.
                    videoInput_->pop();
                } else if (!outputFull(videoOutput_) && !videoPacketPending_) {
                    // While the branch cannot take its packets the frame waits
                    // here, so a slow output holds up the stages before instead
                    // of piling packets up in the wrapper.
                    sendVideoFrame(frame);
                }
            }
        }
    }
    if (videoInput_->size() == 0 && drainRequested_ && !videoDrainSent_) {
        // An encoder drained for a size change that never came is done.
        if (videoReinitState_ == 2) releaseVideoEncoder();
        // After the release above the state is 0 and the wrapper is gone, so drainBranch finishes
        // the branch at once. In state 1 the drain is held back, because the end still to come
        // belongs to the size change.
        if (videoReinitState_ == 0) drainBranch(false);
    }
    receiveVideo();
}

// The frame leaves the queue on success and on unknown errors. A result of -3 keeps it for the
// next pass, and -4 replaces the encoder and keeps the frame for another try, up to the refusal
// limit.
void Encode::sendVideoFrame(Frame* frame) {
    videoOutput_->setClockRate(frame->clockRate);
    const int result = videoWrapper_->send(frame);
    if (result == 0) {
        videoRefusals_ = 0;
        if (listener_) listener_->onVideoFrameEncoded(dataId_, programId_, 0, frame);
        // The frame is still the queue's front entry, so the listener and this call must use it
        // before the pop.
        rememberTime(frame->avFrame()->pts, frame->sideValue);
        videoInput_->pop();
    } else if (result == -4) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] encode out error", static_cast<void*>(this));
        releaseVideoEncoder();
        // A frame that fresh encoders keep refusing would stall the output
        // for good: after a few tries it goes.
        if (++videoRefusals_ >= kRefusalsBeforeDrop) {
            kutil::Log::print(kutil::Log::Error, kTag, "[%p] video frame refused %d times, dropped",
                              static_cast<void*>(this), videoRefusals_);
            videoRefusals_ = 0;
            videoInput_->pop();
        }
        // Runs after a possible drop, so the encoder is set up for the frame that will be sent
        // next. If the queue is now empty nothing is created, and processVideo does it when a
        // frame arrives.
        createVideoEncoder();
    } else if (result != -3) {
        videoInput_->pop();
    }
}

void Encode::receiveVideo() {
    if (!videoWrapper_ || outputFull(videoOutput_)) return;
    // videoPacket_ is the only slot, so a packet that found no room must be written before another
    // receive may fill it.
    if (videoPacketPending_) {
        writeVideoPacket();
        return;
    }
    const int result = videoWrapper_->receive(&videoPacket_);
    if (result == 0) {
        writeVideoPacket();
    } else if (result == -4) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] encode error, change software", static_cast<void*>(this));
        releaseVideoEncoder();
        createVideoEncoder();
    } else if (result == 1) {
        // This end belongs to the size change, not to the stream, so the branch is not marked
        // finished.
        if (videoReinitState_ == 1) {
            videoReinitState_ = 2;  // the next pass makes the encoder of the new size
            return;
        }
        if (drainRequested_) {
            videoFinished_ = true;
            videoDrainSent_ = false;
        }
        checkFinished();
        // Without a drain request the branch stays open, and the next frame gets a new encoder.
        releaseVideoEncoder();
    }
}

// Writes one packet, preceded on a key frame by the encoder's extra data as a frame of its own
// with the same pts and frame type 1; the picture itself has type 0.
void Encode::writeVideoPacket() {
    videoPacketPending_ = true;
    AVPacket* packet = videoPacket_.packet;
    int32_t extraLength = 0;
    std::unique_ptr<uint8_t[]> extra;
    if (videoPacket_.keyFrame && videoEncoder_) extra = videoEncoder_->getExtraData(&extraLength);
    // Keeps a length reported without data out of the reservation below.
    if (!extra) extraLength = 0;
    // Both parts are reserved together, so extra data is not written without room for its key
    // frame: 40 bytes of it and a 5000-byte packet need 5040. On failure nothing is written and a
    // later receiveVideo starts over with the same packet.
    if (!videoOutput_->reserve(packet->size + extraLength, true)) return;  // stays pending
    videoPacketPending_ = false;

    kutil::container::ESBufferFrameHeader header;
    header.pts = header.dts = packet->pts;
    if (extraLength > 0 && videoOutput_->write(extra.get(), static_cast<unsigned>(extraLength), true)) {
        kutil::container::ESBufferFrameHeader sets = header;
        sets.setI(true);
        sets.setFrameType(1);
        videoOutput_->setTailHeader(sets);
        videoOutput_->markEnd();
    }
    header.setI(videoPacket_.keyFrame);
    header.setFrameType(0);
    // The packet carries only its pts, so the wall time stored when the frame was sent is looked
    // up by it. With -1 the header goes out without the extra value.
    const int64_t wall = wallTimeOf(packet->pts);
    if (wall != -1) {
        header.setExtra64(wall);
        header.setHasExtra64(true);
    }
    if (packet->size > 0 && videoOutput_->write(packet->data, static_cast<unsigned>(packet->size), true)) {
        videoOutput_->setTailHeader(header);
        videoOutput_->markEnd();
    }
    // Reached only after the reservation succeeded; the early return keeps the reference because
    // the same data is still to be written.
    av_packet_unref(packet);
}

// Does nothing when no frame is waiting, since size, format and colour range come from the front
// frame, or when the codec is neither H.264 nor H.265. The members change only after the encoder
// has opened.
void Encode::createVideoEncoder() {
    Frame* frame = videoInput_ ? videoInput_->front() : nullptr;
    if (!frame) return;
    if (params_.videoCodec != kmedia::kCodecH264 && params_.videoCodec != kmedia::kCodecH265) return;
    kmedia::codec::VideoEncodeParam param;
    param.codec = params_.videoCodec;
    param.width = frame->avFrame()->width;
    param.height = frame->avFrame()->height;
    // The key frame interval is counted in frames: a frame rate of 25 gives 25, about one key
    // frame a second.
    param.gopSize = params_.frameRate > 0 ? params_.frameRate : kDefaultKeyInterval;
    param.fullRange = frame->avFrame()->color_range == AVCOL_RANGE_JPEG;
    const int32_t crf = crfOfQuality(params_.quality);
    auto encoder = videoFactory_ ? videoFactory_(param, frame->format, crf) : openVideoEncoder(param, frame->format, crf);
    if (!encoder) return;
    videoFormat_ = frame->format;
    videoWidth_ = param.width;
    videoHeight_ = param.height;
    auto wrapper = EncoderWrapper::create();
    wrapper->init(encoder, true);
    wrapper->setWakeEvent(wakeEvent_);
    videoWrapper_ = std::move(wrapper);
    // Shares the encoder with the wrapper; writeVideoPacket asks it directly for the extra data.
    videoEncoder_ = std::move(encoder);
}

void Encode::releaseVideoEncoder() {
    videoWrapper_.reset();
    videoEncoder_.reset();
    videoReinitState_ = 0;
}

// Keeps the latest kTimeRingEntries pairs; once the ring is full, each new pair overwrites the
// oldest.
void Encode::rememberTime(int64_t pts, int64_t wallTime) {
    if (!timeRing_) {
        timeRing_ = std::make_unique<std::array<TimeEntry, kTimeRingEntries>>();
        timeRing_->fill(TimeEntry{});
    }
    (*timeRing_)[static_cast<size_t>(timeRingWrite_)] = TimeEntry{pts, wallTime};
    timeRingWrite_ = (timeRingWrite_ + 1) % kTimeRingEntries;
    if (timeRingCount_ < kTimeRingEntries) ++timeRingCount_;
}

// Searches only the filled entries. In a ring of 8 with 3 written, the oldest is (3 - 3 + 8) % 8 =
// 0; when full with the write position at 5, it is (5 - 8 + 8) % 8 = 5. A stored wall time of -1
// looks the same as a pts not found.
int64_t Encode::wallTimeOf(int64_t pts) const {
    if (!timeRing_) return -1;
    // Oldest first: a pts seen twice (a restart) maps to its earlier frame.
    const int32_t oldest = (timeRingWrite_ - timeRingCount_ + kTimeRingEntries) % kTimeRingEntries;
    for (int32_t i = 0; i < timeRingCount_; ++i) {
        const TimeEntry& e = (*timeRing_)[static_cast<size_t>((oldest + i) % kTimeRingEntries)];
        if (e.pts == pts) return e.wallTime;
    }
    return -1;
}

// ---- drain and status ----

void Encode::drainBranch(bool isAudio) {
    // An accepted drain leaves the branch open until the encoder reports its end. With no wrapper,
    // or an answer of -1, there is no end to wait for and the branch finishes here.
    const auto& wrapper = isAudio ? audioWrapper_ : videoWrapper_;
    if (wrapper) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] Send drain for no more", static_cast<void*>(this));
        const int result = wrapper->sendDrain();
        if (result == 0) {
            (isAudio ? audioDrainSent_ : videoDrainSent_) = true;
            return;
        }
        if (result != -1) return;  // tried again at the next pass
    }
    finishBranch(isAudio);
}

void Encode::finishBranch(bool isAudio) {
    if (isAudio) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] Audio encode finished", static_cast<void*>(this));
        audioDrainSent_ = false;
        audioFinished_ = true;
    } else {
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] Video encode finished", static_cast<void*>(this));
        videoDrainSent_ = false;
        videoFinished_ = true;
    }
    checkFinished();
}

void Encode::checkFinished() {
    // drainRequested is cleared here, so the end is told once per drain.
    if (!videoFinished_ || !audioFinished_ || !drainRequested_) return;
    // Cleared before the listener is called, so a drain requested from within the callback is not
    // wiped out.
    drainRequested_ = false;
    if (listener_) listener_->onEncodeFinished(dataId_, programId_, 0);
}

// Returns 0 when both branches are already finished, in which case the listener is not called, and
// -2 when the end will come through onEncodeFinished. A branch with nothing queued and no encoder
// is finished on the spot, so an unused one does not hold up the other.
int32_t Encode::requestDrain() {
    drainRequested_ = true;
    if ((!videoInput_ || videoInput_->size() == 0) && !videoWrapper_) {
        videoDrainSent_ = false;
        videoFinished_ = true;
    }
    if ((!audioInput_ || audioInput_->size() == 0) && !audioWrapper_ && !pendingAudioFrame_) {
        audioDrainSent_ = false;
        audioFinished_ = true;
    }
    if (videoFinished_ && audioFinished_) {
        drainRequested_ = false;
        return 0;
    }
    return -2;
}

bool Encode::isIdle() {
    // While a drain runs, the stage is busy until each branch has sent its
    // drain; the flushed packets then wake it like any result.
    if (drainRequested_) {
        if (!videoFinished_ && !videoDrainSent_ && videoReinitState_ == 0) return false;
        if (!audioFinished_ && !audioDrainSent_) return false;
        if (!audioFinished_ && audioWrapper_ && !outputFull(audioOutput_)) return false;
    }
    // A branch whose output is full has nothing it can do until frames are taken from it, so its
    // waiting input does not count as work.
    const bool videoFull = outputFull(videoOutput_);
    // An encoder's end can be taken in with its last packet, after which
    // nothing wakes the engine again: the end itself is work still to do.
    if (videoWrapper_ && !videoFull &&
        (videoWrapper_->hasMessages() || videoWrapper_->pendingPackets() > 0 || videoPacketPending_ ||
         videoWrapper_->finished())) {
        return false;
    }
    // In state 1 the front frame cannot move until the old encoder has ended; counting it as work
    // would have the stage called again for nothing.
    if (!videoFinished_ && videoInput_ && videoInput_->size() > 0 && !videoFull && videoReinitState_ != 1 &&
        (!videoWrapper_ || !videoWrapper_->inputFull())) {
        return false;
    }
    const bool audioFull = outputFull(audioOutput_);
    // Audio input that still has the length noted in audioWaitingAt_ is not work; the queue must
    // change in length first.
    if (!audioFinished_ && !audioFull &&
        (audioPacketPending_ || pendingAudioFrame_ ||
         (audioInput_ && audioInput_->size() > 0 && audioInput_->size() != audioWaitingAt_))) {
        return false;
    }
    return true;
}

}  // namespace kmedia::player
