/*
 * Turns a queue of 16-bit PCM frames of varying length and rate into blocks of an exact sample
 * count, and finished blocks into stamped output frames. A pass reserves an output slot, reads a
 * block through readBlock and copyFromQueue, runs the derived class's effect and ends in
 * sendBlock. The read records the properties and time of the block's first sample in
 * templateFrame_, which sendBlock copies to the output, so the read must come first. readOffset
 * carries the position inside the head frame from one block to the next.
 */
#include "media/avprocess/audio_processor.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "media/avprocess/algorithm_model_provider.h"
#include "util/log/log.h"

namespace kmedia::avprocess {

namespace {
const char* const kTag = "Processor";

int32_t payloadBytes(const Frame& frame) { return frame.lineSize(0); }

// The uninit frees a custom channel map the old layout may own and zeroes it, so a count of 0 or
// less leaves the layout empty.
void setChannels(AVFrame* frame, int channels) {
    av_channel_layout_uninit(&frame->ch_layout);
    if (channels > 0) av_channel_layout_default(&frame->ch_layout, channels);
}
}  // namespace

AudioProcessor::AudioProcessor()
    : conversionBuffer_(kConversionBufferBytes / sizeof(int16_t), 0),
      algorithmVersion_(AlgorithmModelProvider::instance().getAudioAlgorithmVersion()) {}

AudioProcessor::~AudioProcessor() { LumLinearConverter_Clear(&outputConverter_); }

// readOffset counts bytes into the frame at the head; kept across a flush, it would skip the start
// of a later frame.
void AudioProcessor::flush() {
    Processor::flush();
    readOffset = 0;
}

void AudioProcessor::configure(int32_t /*index*/, int32_t /*value*/) {}

bool AudioProcessor::usable(const Frame& frame) const {
    const AVFrame* f = frame.avFrame();
    return f->data[0] && f->sample_rate > 0 && f->sample_rate <= kMaxSampleRate && frame.clockRate > 0 &&
           payloadBytes(frame) > 0;
}

void AudioProcessor::logUnusable(const Frame& frame) const {
    kutil::Log::print(kutil::Log::Error, kTag, "[%p][%d] frame param fatal error:%d, %d\n",
                      static_cast<const void*>(this), type(), frame.avFrame()->sample_rate, frame.clockRate);
}

int32_t AudioProcessor::readBlock(const std::shared_ptr<FrameQueue>& queue, int32_t* offset, int64_t* blockTimeMs,
                                  int32_t bytes, int16_t* destination, int32_t mode) {
    if (!queue || !queue->front()) return kNeedsInput;
    if (!offset) return kFailed;
    Frame* head = queue->front();
    // Logs before the pop because the message still reads the head frame.
    const auto dropHead = [&]() {
        logUnusable(*head);
        queue->pop();
        *offset = 0;
        return kFailed;
    };
    if (!usable(*head)) return dropHead();
    const int32_t inRate = head->avFrame()->sample_rate;
    bool converting = false;
    if (inRate != processingRate_) {
        // A new rate takes two calls: the first stores it and returns kReinitialise without
        // consuming input, the second reads. With negotiateSpeechRate, 44100 Hz input first moves
        // processingRate_ from 8000 to 16000; on the next call `wanted` equals it and the read
        // converts.
        if (mode == kNegotiate) {
            int32_t wanted = 0;
            if (!negotiateSampleRate(inRate, &wanted)) {
                processingRate_ = inRate;
                return kReinitialise;
            }
            if (wanted != processingRate_) {
                processingRate_ = wanted;
                return kReinitialise;
            }
        }
        converting = true;
    }
    if (!destination || bytes < 0) return kFailed;
    // Whole samples only: an odd byte count would shift every later sample.
    const int32_t outSamples = bytes / 2;
    int32_t inSamples = outSamples;
    if (converting) {
        // The product is 64-bit because at 384000 Hz a 32-bit one would overflow above 5592
        // samples. A block of 160 samples at 16000 Hz takes 160 * 44100 / 16000 = 441 samples of
        // 44100 Hz input.
        inSamples = static_cast<int32_t>(int64_t{outSamples} * inRate / processingRate_);
        // Below one input sample per block the frame is unusable at this
        // rate: reading none would never consume it, and reading one would
        // convert to more samples than the block holds and run the input
        // ahead of its time stamps.
        if (inSamples == 0 && outSamples > 0) return dropHead();
        if (static_cast<size_t>(inSamples) > conversionBuffer_.size()) conversionBuffer_.resize(inSamples);
    }
    uint8_t* target = converting ? reinterpret_cast<uint8_t*>(conversionBuffer_.data())
                                 : reinterpret_cast<uint8_t*>(destination);
    const int32_t rc = copyFromQueue(*queue, offset, blockTimeMs, inSamples * 2, target);
    if (rc != 0) return rc;
    if (converting) {
        const int written =
            LumLinear_Convert(destination, conversionBuffer_.data(), inSamples, inRate, processingRate_);
        // Rounding down may leave the last sample or two: hold the last value.
        const int16_t last = written > 0 ? destination[written - 1] : 0;
        // A converter result of 0 or less fills the whole block with zeros, so the caller still
        // gets its full length.
        std::fill(destination + std::max(written, 0), destination + outSamples, last);
    }
    return 0;
}

int32_t AudioProcessor::copyFromQueue(FrameQueue& queue, int32_t* offset, int64_t* blockTimeMs, int32_t bytes,
                                      uint8_t* target) {
    Frame* head = queue.front();
    const int32_t headLength = payloadBytes(*head);
    if (*offset < 0 || *offset > headLength) *offset = 0;
    if (headLength - *offset >= bytes) {
        std::memcpy(target, head->avFrame()->data[0] + *offset, static_cast<size_t>(bytes));
        stampTemplate(*head, offset, blockTimeMs);
        *offset += bytes;
        if (*offset >= headLength) {
            *offset = 0;
            queue.pop();
        }
        return 0;
    }
    // Checked before anything is copied or popped, so a short queue keeps its data and the same
    // read can be repeated later.
    if (queue.queuedBytes() - *offset < bytes) return kNeedsInput;
    // The stamp and the rate are taken while the head frame is still queued; it is not touched
    // after the pop below.
    stampTemplate(*head, offset, blockTimeMs);
    const int32_t firstRate = head->avFrame()->sample_rate;
    int32_t copied = headLength - *offset;
    std::memcpy(target, head->avFrame()->data[0] + *offset, static_cast<size_t>(copied));
    *offset = 0;
    queue.pop();
    // With 640 bytes wanted and 200 left in the head, a following 1000-byte frame gives 440 and
    // stays queued with *offset at 440.
    while (copied < bytes) {
        Frame* next = queue.front();
        if (!next) return kNeedsInput;
        if (!usable(*next)) {
            logUnusable(*next);
            queue.pop();
            return kFailed;
        }
        // The frame with the new rate stays at the head, so the next readBlock meets its rate
        // first.
        if (next->avFrame()->sample_rate != firstRate) return kReinitialise;
        const int32_t length = payloadBytes(*next);
        const int32_t take = std::min(length, bytes - copied);
        std::memcpy(target + copied, next->avFrame()->data[0], static_cast<size_t>(take));
        copied += take;
        if (take == length) {
            queue.pop();
        } else {
            *offset = take;
        }
    }
    return 0;
}

void AudioProcessor::stampTemplate(const Frame& input, const int32_t* offset, int64_t* blockTimeMs) {
    const AVFrame* in = input.avFrame();
    AVFrame* t = templateFrame_.avFrame();
    templateFrame_.copyProperties(input);
    templateFrame_.bufferSize = 0;
    setChannels(t, in->ch_layout.nb_channels);
    const int64_t samples = offset ? *offset / 2 : 0;
    // The block may start inside the frame: 640 bytes in is 320 samples, which at 16000 Hz with a
    // clock rate of 90000 puts pts 1800 ticks and the block time 20 ms after the frame's own.
    t->pts = in->pts + (in->sample_rate > 0 ? samples * input.clockRate / in->sample_rate : 0);
    t->sample_rate = processingRate_;
    if (blockTimeMs && input.timeScale != 0 && in->sample_rate > 0) {
        *blockTimeMs = input.time * 1000 / input.timeScale + samples * 1000 / in->sample_rate;
    }
}

void AudioProcessor::stampOutput(const Frame& source, Frame& output) {
    // The buffer size describes the output's own storage, so it must survive the copy of the
    // source's properties.
    const int32_t ownBuffer = output.bufferSize;
    output.copyProperties(source);
    output.bufferSize = ownBuffer;
    output.mark = 0;
    AVFrame* out = output.avFrame();
    const AVFrame* t = source.avFrame();
    out->sample_rate = t->sample_rate;
    setChannels(out, t->ch_layout.nb_channels);
    out->pts = t->pts;
}

FrameQueue::Slot* AudioProcessor::reserveOutput(int32_t samples) {
    if (inputs_.empty() || !inputs_[0] || !output_) return nullptr;
    return output_->reserve(samples * 2);
}

// inputs_[0] is used unchecked here; reserveOutput, which refuses an empty list, has to run first.
int32_t AudioProcessor::readInputBlock() {
    return readBlock(inputs_[0], &readOffset, &blockTimeMs_, blockSamples_ * 2, blockBuffer_.data(), kNegotiate);
}

void AudioProcessor::sendBlock(FrameQueue::Slot* slot, int32_t samples, bool callback, int32_t rate) {
    // Stamping comes first: it sets the channel count that nb_samples is divided by, and it would
    // overwrite a rate set earlier. 320 values in two channels give 160 samples per channel.
    stampOutput(templateFrame_, *slot);
    // `samples` counts 16-bit values; a frame counts its samples per channel.
    slot->avFrame()->nb_samples = samples / std::max(slot->avFrame()->ch_layout.nb_channels, 1);
    slot->setLineSize(0, samples * 2);
    if (rate > 0) slot->avFrame()->sample_rate = rate;
    if (callback) {
        emitFrame(slot);
        return;
    }
    output_->push();
    output_->notifyReadable();
}

bool AudioProcessor::negotiateSpeechRate(int32_t inRate, int32_t* wanted) {
    if (!wanted || inRate == 8000 || inRate == 16000) return false;
    *wanted = inRate <= 16000 ? 8000 : 16000;
    return true;
}

// Count and buffer change together because readInputBlock writes blockSamples_ * 2 bytes into the
// buffer.
void AudioProcessor::setBlockSamples(int32_t samples) {
    blockSamples_ = samples;
    blockBuffer_.assign(static_cast<size_t>(samples), 0);
}

}  // namespace kmedia::avprocess
