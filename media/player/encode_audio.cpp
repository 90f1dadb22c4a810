// The audio branch of the encode stage.

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "media/avprocess/audio_process_utility/lum_marker.h"
#include "media/avprocess/audio_process_utility/lum_band_levels.h"
#include "media/codec/adts_header.h"
#include "media/codec/encoder_ffmpeg.h"
#include "media/codec/media_codec_type.h"
#include "media/codec/simple_encoder.h"
#include "media/player/encode.h"
#include "util/log/log.h"

namespace kmedia::player {

namespace {

// Turns the stage's 16-bit audio frames into framed packets on the audio output queue. A pass of
// processAudio takes one frame, opens the encoder if there is none, cuts or joins AAC input to
// 1024 samples, sends the frame, then receives and writes at most one packet. A frame or packet
// that finds no room stays in a member and is tried again on a later pass, so the pending frame
// and the pending flag must be honoured before new work is taken. Sound level and spectrum are
// measured on the side, from frames the encoder accepted.
constexpr const char* kTag = "Encode";
constexpr int32_t kAacLcProfile = 1;
constexpr char kMuteMarker[] = "MUTE";

using kutil::container::ESBufferFrameHeader;
using kutil::container::ESBufferQueue;

// Uses the steady clock, so a change of the system time cannot stretch or cut the interval between
// level reports.
int64_t monotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A missing queue counts as full, so nothing is received for it. One slot is held back: with a
// capacity of 10 the queue is full at size 9. A capacity of 0 or less is never full.
bool outputFull(const std::shared_ptr<ESBufferQueue>& queue) {
    return !queue || (queue->capacity() > 0 && queue->size() >= queue->capacity() - 1);
}

// The split and merge code copies channels * samples * 2 bytes out of data[0], which holds only
// for packed 16-bit samples. Planar formats keep each channel in a buffer of its own and fail this
// test.
bool isS16Interleaved(const Frame& frame) {
    return frame.avFrame() && frame.avFrame()->format == AV_SAMPLE_FMT_S16 && frame.avFrame()->data[0];
}

int32_t channelsOf(const Frame& frame) { return frame.avFrame()->ch_layout.nb_channels; }

// A fresh interleaved 16-bit buffer of `samples` samples shaped like `like`.
bool allocAudioLike(const Frame& like, int32_t samples, AVFrame* out) {
    // The channel layout is the default one for the channel count, not a copy of the source
    // layout. `out` must come in without buffers; when the allocation fails it holds none and the
    // caller still owns it.
    const AVFrame* in = like.avFrame();
    out->nb_samples = samples;
    out->format = AV_SAMPLE_FMT_S16;
    out->sample_rate = in->sample_rate;
    av_channel_layout_default(&out->ch_layout, channelsOf(like));
    out->pts = in->pts;
    return av_frame_get_buffer(out, 32) >= 0;
}

// 96 dB plus the mean magnitude relative to full scale; 0 for silence.
float levelOf(const Frame& frame) {
    const AVFrame* av = frame.avFrame();
    const int32_t n = av->nb_samples;
    if (n <= 0 || !av->data[0]) return 0.0f;
    const auto* samples = reinterpret_cast<const int16_t*>(av->data[0]);
    int64_t sum = 0;
    // Each sample is widened to 32 bits before abs, because -32768 has no positive counterpart in
    // 16 bits.
    for (int32_t i = 0; i < n; ++i) sum += std::abs(static_cast<int32_t>(samples[i]));
    const int64_t mean = sum / n;
    if (mean == 0) return 0.0f;
    // A mean of 6553 is about a tenth of 65535, so it gives 96 - 20 = 76. The largest possible
    // mean, 32768, gives about 90.
    return static_cast<float>(96.0 + 20.0 * std::log10(static_cast<double>(mean) / 65535.0));
}

// Used when no audio factory is set. Null means the encoder could not be opened, which
// createAudioEncoder passes on by leaving the wrapper unset.
std::shared_ptr<kmedia::codec::Encoder> openAudioEncoder(const kmedia::codec::AudioEncodeParam& param,
                                                         int32_t maxBytes) {
    if (param.codec == kmedia::kCodecPcm16Raw) {
        auto simple = std::make_shared<kmedia::codec::SimpleEncoder>(maxBytes);
        if (simple->init(param) != 0) return nullptr;
        return simple;
    }
    auto ffmpeg = std::make_shared<kmedia::codec::EncoderFFMpeg>();
    if (ffmpeg->InitAudio(param, Encode::kAudioBitRate) != 0) return nullptr;
    return ffmpeg;
}

}  // namespace

// Handles at most one input frame and one packet per call, so the caller repeats it while it
// returns -3. The input half runs even when the output is full.
int32_t Encode::processAudio() {
    // The pending frame is the head split off the queue's front frame, so it is older than
    // anything queued and must go first to keep the samples in order.
    Frame* frame = pendingAudioFrame_ ? pendingAudioFrame_.get() : (audioInput_->size() > 0 ? audioInput_->front() : nullptr);
    bool waiting = false;  // the frame was refused for now
    if (frame) {
        bool usable = true;
        if (!audioWrapper_) {
            // With no codec chosen, or when opening fails, the wrapper stays null and the frame is
            // dropped, so the input does not back up. The next frame tries again.
            if (params_.audioCodec != kmedia::kCodecNone) createAudioEncoder();
            if (!audioWrapper_) {
                audioInput_->pop();
                usable = false;
            }
        }
        if (usable) {
            audioOutput_->setClockRate(frame->clockRate);
            if (frame->format == format::kNone) frame->setFormat(format::kS16);
            bool keep = true;
            // `frame` may point to another object after this call: the split-off head, or the next
            // queue entry that took the merged samples. The later send and removal rely on the
            // updated pointer.
            if (params_.audioCodec == kmedia::kCodecAac) {
                const int32_t adapted = adaptAudioFrameSize(&frame);
                if (adapted == -2) {
                    audioWaitingAt_ = audioInput_->size();
                    return -2;
                }
                // A result of -1 skips the send but still reaches removeAudioFrame, so a frame
                // that cannot be adapted does not block the queue.
                keep = adapted == 0;
            }
            if (keep) {
                // Results other than 0 and -3 fall through and the frame is removed unsent.
                const int sent = audioWrapper_->send(frame);
                if (sent == 0) {
                    if (params_.audioCodec != kmedia::kCodecAac) audioLevel_ = fakeSlice_ ? 0.0f : levelOf(*frame);
                    if (audioFrequencyCallback_ && frame->avFrame()->data[0]) {
                        feedAudioFrequency(reinterpret_cast<const int16_t*>(frame->avFrame()->data[0]),
                                           frame->avFrame()->nb_samples);
                    }
                } else if (sent == -3) {
                    // The frame stays; the encoder waits for its packets to
                    // be taken, so the receive below still runs.
                    waiting = true;
                }
            }
            if (!waiting) removeAudioFrame(frame);
        }
        if (!waiting) audioWaitingAt_ = -1;
    }
    // The drain waits for both the queue and the split-off head to be empty, as either still holds
    // sound to be encoded. The flag keeps it from being sent twice.
    if (drainRequested_ && !audioDrainSent_ && audioInput_->size() == 0 && !pendingAudioFrame_) drainBranch(true);
    if (!audioWrapper_ || outputFull(audioOutput_)) return waiting ? -2 : 0;
    int result = 0;
    // A packet that found no room earlier is still in audioPacket_. Receiving now would overwrite
    // it, so the write is repeated first.
    if (audioPacketPending_) {
        result = 0;
    } else {
        result = audioWrapper_->receive(&audioPacket_);
    }
    // -3 asks for another pass at once, since more packets may be ready; -2 means the packet is
    // kept until the output has room.
    if (result == 0) return writeAudioPacket() == -2 ? -2 : -3;
    if (waiting) return -2;
    if (result == 1) {
        // The encoder gave its last packet: the open unit is complete.
        if (audioOutput_->tailSize() > 0) audioOutput_->markEnd();
        if (drainRequested_) {
            audioFinished_ = true;
            audioDrainSent_ = false;
        }
        checkFinished();
        // The drained encoder is let go, so a later frame opens a new one.
        audioWrapper_.reset();
    }
    return 0;
}

// Pops the queue only when the frame is not the split-off head. After a split the queue's front
// still holds the remaining samples and must stay.
void Encode::removeAudioFrame(Frame* frame) {
    if (frame == pendingAudioFrame_.get()) {
        pendingAudioFrame_.reset();
    } else {
        audioInput_->pop();
    }
}

// Loops until the frame has 1024 samples. With input frames of 800, the first two merge to 1600,
// which splits into a head of 1024 and a rest of 576. The rest stays at the queue's front and
// merges with the next 800 to 1376, leaving 352, and so on.
int32_t Encode::adaptAudioFrameSize(Frame** framePtr) {
    for (;;) {
        Frame* frame = *framePtr;
        AVFrame* av = frame->avFrame();
        const int32_t n = av->nb_samples;
        if (n == kAacFrameSamples) return 0;
        if (n > kAacFrameSamples) {
            if (pendingAudioFrame_) return -2;
            auto head = std::make_unique<Frame>();
            const int32_t channels = channelsOf(*frame);
            const size_t headBytes = static_cast<size_t>(channels) * kAacFrameSamples * 2;
            const size_t restBytes = static_cast<size_t>(channels) * static_cast<size_t>(n - kAacFrameSamples) * 2;
            // The rest moves to the start of the frame's own buffer, which
            // must not be shared with anyone else.
            if (!isS16Interleaved(*frame) || channels <= 0 || !allocAudioLike(*frame, kAacFrameSamples, head->avFrame()) ||
                av_frame_make_writable(av) < 0) {
                kutil::Log::print(kutil::Log::Debug, kTag, "[%p] encode split audio frame error",
                                  static_cast<void*>(this));
                return -1;
            }
            head->setFormat(frame->format);
            std::memcpy(head->avFrame()->data[0], av->data[0], headBytes);
            // The rest can be longer than the head, in which case source and destination overlap,
            // so memmove is needed. The head has to be copied out before this overwrites it.
            std::memmove(av->data[0], av->data[0] + headBytes, restBytes);
            av->nb_samples = n - kAacFrameSamples;
            head->clockRate = frame->clockRate;
            head->sideValue = frame->sideValue;
            if (av->sample_rate > 0) {
                // Moves the rest's time past the samples taken away: at a clock of 90000 and 16000
                // Hz, 1024 samples are 5760 ticks. The head keeps the original time from
                // allocAudioLike.
                av->pts += static_cast<int64_t>(kAacFrameSamples) * frame->clockRate / av->sample_rate;
            }
            pendingAudioFrame_ = std::move(head);
            *framePtr = pendingAudioFrame_.get();
            return 0;
        }
        // A short frame needs a successor to merge with. During a drain none is awaited, so the
        // last samples short of 1024 are dropped rather than holding up the end.
        if (audioInput_->size() < 2) return drainRequested_ ? -1 : -2;
        Frame* next = audioInput_->after(frame);
        if (!next) return -2;
        if (next->format == format::kNone) next->setFormat(format::kS16);
        AVFrame* merged = av_frame_alloc();
        const int32_t channels = channelsOf(*frame);
        const int32_t m = n + next->avFrame()->nb_samples;
        if (!merged || !isS16Interleaved(*frame) || !isS16Interleaved(*next) || channels <= 0 ||
            channelsOf(*next) != channels || !allocAudioLike(*frame, m, merged)) {
            av_frame_free(&merged);
            kutil::Log::print(kutil::Log::Debug, kTag, "[%p] encode merge audio frame error", static_cast<void*>(this));
            return -1;
        }
        const size_t firstBytes = static_cast<size_t>(channels) * static_cast<size_t>(n) * 2;
        const size_t secondBytes = static_cast<size_t>(channels) * static_cast<size_t>(next->avFrame()->nb_samples) * 2;
        std::memcpy(merged->data[0], av->data[0], firstBytes);
        std::memcpy(merged->data[0] + firstBytes, next->avFrame()->data[0], secondBytes);
        merged->pts = av->pts;
        // The first frame leaves the queue only after its samples and time are copied. `frame` and
        // `av` must not be used past this point; `next` is now the front, which removeAudioFrame
        // later pops.
        audioInput_->pop();
        // The next frame keeps its queue slot and takes the merged samples;
        // its own buffer, if any, goes with its old content.
        av_frame_unref(next->avFrame());
        av_frame_move_ref(next->avFrame(), merged);
        av_frame_free(&merged);
        next->bufferSize = 0;
        *framePtr = next;
    }
}

// Returns 0 once the packet is dealt with, or -2 when the output has no room. The pending flag is
// set first and cleared only at the end, so an early return keeps the packet for the next pass.
int32_t Encode::writeAudioPacket() {
    audioPacketPending_ = true;
    AVPacket* packet = audioPacket_.packet;
    const bool aac = params_.audioCodec == kmedia::kCodecAac;
    ESBufferFrameHeader header;
    header.pts = header.dts = packet->pts;
    header.setFrameType(0);
    bool newFrame = false;
    if (aac) {
        // Header and payload are reserved together, so a frame cannot stop after its header: a
        // payload of 200 bytes asks for 207.
        if (!audioOutput_->reserve(packet->size + kAdtsBytes, true)) return -2;
        uint8_t adts[kAdtsBytes] = {};
        kmedia::codec::makeAdtsHeader(kAacLcProfile, packet->size, params_.sampleRate, params_.channels, adts);
        // This write opens the frame, which is why the tail header is set after it and the payload
        // below is appended without opening another.
        audioOutput_->write(adts, kAdtsBytes, true);
        audioOutput_->setTailHeader(header);
    } else {
        newFrame = audioNewUnit_;
        if (!audioOutput_->reserve(packet->size, newFrame)) return -2;
        // Cleared only once the room is there, so a retry still opens the unit.
        audioNewUnit_ = false;
        // The packet's data may be shared with other references, so it is made writable before
        // being overwritten.
        if (fakeSlice_ && packet->size > 0 && av_packet_make_writable(packet) >= 0) {
            std::memset(packet->data, 0xFF, static_cast<size_t>(packet->size));
        }
    }
    reportLevel();
    const bool written = packet->size > 0 &&
                         audioOutput_->write(packet->data, static_cast<unsigned>(packet->size), aac ? false : newFrame);
    // An AAC frame is whole with its payload; the multiplexer need not wait
    // for the next one.
    if (aac) {
        audioOutput_->markEnd();
    } else if (written) {
        closeAudioUnits(packet->pts);
    }
    audioPacketPending_ = false;
    av_packet_unref(packet);
    return 0;
}

// Packets need not line up with units. With packets of 320 bytes the fourth brings the tail to
// 1280: 1024 go out and 256 stay, to be continued by the next packet because audioNewUnit_ is
// still false. One large packet can close several units, which then share its time if it is above
// 0.
void Encode::closeAudioUnits(int64_t pts) {
    // A unit goes out as soon as the packet just written fills it, with
    // that packet's time. Held back until a later packet came, a talk's
    // unit (64 ms of sound at 16 kHz) reached the device one or two units
    // late, stamped with the later packet's time.
    while (audioOutput_->tailSize() >= kUnitBytes) {
        if (fakeSlice_) {
            LumMarker_Embed(reinterpret_cast<int16_t*>(audioOutput_->tailData()), audioOutput_->tailSize() / 2,
                            kMuteMarker);
        }
        int64_t unitPts = pts;
        // Without a usable time, which includes libav's negative "no pts" value, units are stamped
        // from a running clock. At a clock of 90000, 16000 Hz and one channel, each unit advances
        // it by 90000 * 1024 / 32000 = 2880.
        if (pts <= 0) {
            if (params_.sampleRate > 0 && params_.channels > 0) {
                audioRunningPts_ += static_cast<int64_t>(audioOutput_->clockRate()) * kUnitBytes /
                                    (static_cast<int64_t>(params_.sampleRate) * params_.channels * 2);
            }
            unitPts = audioRunningPts_;
        }
        ESBufferFrameHeader header;
        header.pts = header.dts = unitPts;
        header.setFrameType(0);
        // The header belongs to the tail, so it is set before the unit is closed or split off.
        audioOutput_->setTailHeader(header);
        if (audioOutput_->tailSize() == kUnitBytes) {
            // Nothing is left over: the next packet opens a unit of its own.
            audioOutput_->markEnd();
            audioNewUnit_ = true;
            return;
        }
        if (!audioOutput_->splitTail(kUnitBytes)) return;
    }
}

// A negative level means none has been measured. The first report goes out at once because the
// last report time starts at -1; later calls inside 500 ms are skipped, and the next one after
// that reports the level current by then.
void Encode::reportLevel() {
    if (audioLevel_ < 0 || !listener_) return;
    const int64_t now = monotonicMs();
    if (lastLevelReportMs_ >= 0 && now - lastLevelReportMs_ < kLevelIntervalMs) return;
    lastLevelReportMs_ = now;
    listener_->onAudioLevel(dataId_, programId_, audioLevel_);
}

// Only looks at the queue's front frame and leaves it there. Each early return leaves
// audioWrapper_ null, which is how processAudio sees the failure.
void Encode::createAudioEncoder() {
    Frame* frame = audioInput_ ? audioInput_->front() : nullptr;
    if (!frame) return;
    // Values missing from the configuration are taken from the first frame and stored in params_,
    // not just in the local parameter, because the ADTS header and the unit times are computed
    // from them later.
    if (params_.sampleRate <= 0) params_.sampleRate = frame->avFrame()->sample_rate;
    if (params_.channels <= 0) params_.channels = channelsOf(*frame);
    kmedia::codec::AudioEncodeParam param;
    param.codec = params_.audioCodec;
    param.sampleRate = params_.sampleRate;
    param.channels = params_.channels;
    // Every AAC frame carries an ADTS header, which can only name the rates
    // of its table.
    if (params_.audioCodec == kmedia::kCodecAac && kmedia::codec::aacSampleRateIndex(params_.sampleRate) < 0) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] AAC cannot be framed at %d Hz", static_cast<void*>(this),
                          params_.sampleRate);
        return;
    }
    if (params_.audioCodec == kmedia::kCodecPcm16Raw) param.reserved = params_.bitsPerSample;
    auto encoder = audioFactory_ ? audioFactory_(param, frame->bufferSize) : openAudioEncoder(param, frame->bufferSize);
    if (!encoder) return;
    auto wrapper = EncoderWrapper::create();
    wrapper->init(encoder, false);
    wrapper->setWakeEvent(wakeEvent_);
    audioWrapper_ = std::move(wrapper);
}

// Collects samples across calls until a unit is full. With 600 stored and 1024 arriving, 424
// complete the unit and the other 600 are stored on the next turn of the loop. Does nothing until
// the accumulation buffer exists.
void Encode::feedAudioFrequency(const int16_t* samples, int32_t count) {
    if (!audioAccumulation_) return;
    while (count > 0) {
        if (accumulatedSamples_ + count < spectrumUnit_) {
            std::memcpy(audioAccumulation_.get() + accumulatedSamples_, samples, static_cast<size_t>(count) * 2);
            accumulatedSamples_ += count;
            return;
        }
        const int32_t taken = spectrumUnit_ - accumulatedSamples_;
        std::memcpy(audioAccumulation_.get() + accumulatedSamples_, samples, static_cast<size_t>(taken) * 2);
        // Reset before the analysis, so a failed one does not leave the buffer counted as full.
        // The rest of the input is dropped in that case.
        accumulatedSamples_ = 0;
        if (!bandValues_) bandValues_.reset(new double[kSpectrumBands]());
        if (!bandOutput_) bandOutput_.reset(new int16_t[kSpectrumBands]());
        if (LumSpectrum_Analyse(audioAccumulation_.get(), static_cast<unsigned>(spectrumUnit_), bandValues_.get()) != 0) {
            return;
        }
        // The cast cuts off toward zero: a band of 41.27 becomes 412 tenths.
        for (int32_t i = 0; i < kSpectrumBands; ++i) bandOutput_[i] = static_cast<int16_t>(bandValues_[i] * 10);
        // The same array is refilled for the next unit, so the callback must copy the values it
        // wants to keep.
        audioFrequencyCallback_(bandOutput_.get(), kSpectrumBands);
        // A remainder of a whole unit or more is not kept.
        const int32_t rest = count - taken;
        if (rest < 1 || rest >= spectrumUnit_) return;
        samples += taken;
        count = rest;
    }
}

}  // namespace kmedia::player
