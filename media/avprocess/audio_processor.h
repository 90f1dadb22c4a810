#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/avprocess/audio_process_utility/lum_linear_converter.h"
#include "media/avprocess/processor.h"

namespace kmedia::avprocess {

// The base of the audio effect processors: cuts the 16-bit mono PCM of the
// first input into fixed blocks at the processing rate (negotiated with the
// derived class, or converted to it), and stamps the output frames with the
// properties of the input last read.
//
// Threads: as Processor; audio chains run on the engine's thread.
class AudioProcessor : public Processor {
public:
    // readBlock modes.
    static constexpr int32_t kNegotiate = 1;
    static constexpr int32_t kConvert = 2;
    // Frames above this rate are unusable: it bounds the conversion buffer.
    static constexpr int32_t kMaxSampleRate = 384000;
    static constexpr int32_t kInitialRate = 8000;
    // 30 ms of 48 kHz mono; grown once for a larger converted block.
    static constexpr int32_t kConversionBufferBytes = 2880;

    AudioProcessor();
    ~AudioProcessor() override;

    bool isAsync() const override { return false; }
    void flush() override;
    bool isFinalCode(int32_t code) const override { return code == kFailed || code == kNeedsInput; }

    // Recomputes blockSamples_ for the rate and reallocates the block buffers.
    virtual void resizeBuffers(int32_t rate) = 0;
    // False: run at the input rate; true: convert the input to *wanted.
    virtual bool negotiateSampleRate(int32_t inRate, int32_t* wanted) = 0;
    // A configuration value from the processing context (noise suppression,
    // voice change, howling suppression); the others keep none.
    virtual void configure(int32_t index, int32_t value);

    void setOutputSampleRate(int32_t rate) { outputSampleRate_ = rate; }
    int32_t outputSampleRate() const { return outputSampleRate_; }
    void setEchoCancellerPresent(bool present) { echoCancellerPresent_ = present; }
    bool echoCancellerPresent() const { return echoCancellerPresent_; }
    int32_t processingRate() const { return processingRate_; }
    const Frame& templateFrame() const { return templateFrame_; }
    unsigned algorithmVersion() const { return algorithmVersion_; }
    int32_t blockSamples() const { return blockSamples_; }

    // Bytes of the first input's head frame already consumed; the chain
    // moves it when it rewires.
    int32_t readOffset = 0;

protected:
    // Fills `destination` with exactly `bytes` bytes of PCM at the
    // processing rate. 0 read; 3 rate changed (return 3 so the chain calls
    // reset); -2 not enough data; -1 unusable data (also a rate too low to
    // give one input sample per converted block) or no destination.
    int32_t readBlock(const std::shared_ptr<FrameQueue>& queue, int32_t* offset, int64_t* blockTimeMs, int32_t bytes,
                      int16_t* destination, int32_t mode);
    void stampTemplate(const Frame& input, const int32_t* offset, int64_t* blockTimeMs);
    static void stampOutput(const Frame& source, Frame& output);

    // Steps every effect processor shares. A result that produced nothing
    // while the input is finished means the processor is done.
    int32_t settle(int32_t code) const { return code < 0 && state_ == kStateInputFinished ? kFinished : code; }
    // The output slot for `samples` samples, or null without an input
    // queue, an output queue or room in it.
    FrameQueue::Slot* reserveOutput(int32_t samples);
    // The first input's next block into blockBuffer_ (negotiating mode).
    int32_t readInputBlock();
    // Stamps the slot from templateFrame_ (at `rate` when positive), makes
    // it `samples` samples long and sends it on (through the frame callback
    // when `callback`).
    void sendBlock(FrameQueue::Slot* slot, int32_t samples, bool callback = true, int32_t rate = 0);
    // One block of blockSamples_ through the processor: an output slot, the
    // next input block, `run(out)` writing the output samples, then the
    // send. Nothing is read without room for its result.
    template <class Run>
    int32_t processOneBlock(Run&& run) {
        FrameQueue::Slot* slot = reserveOutput(blockSamples_);
        if (!slot) return settle(kNeedsInput);
        const int32_t rc = readInputBlock();
        if (rc != 0) return settle(rc);
        auto* out = reinterpret_cast<int16_t*>(slot->avFrame()->data[0]);
        if (!out) return settle(kFailed);
        run(out);
        sendBlock(slot, blockSamples_);
        return kProgress;
    }
    // The answer of the engines that run at 8 or 16 kHz only: those two
    // rates are adopted, others convert to 8000 up to 16 kHz, else 16000.
    static bool negotiateSpeechRate(int32_t inRate, int32_t* wanted);
    // Gives the block buffer `samples` samples.
    void setBlockSamples(int32_t samples);

    int32_t processingRate_ = kInitialRate;
    int32_t outputSampleRate_ = 0;  // 0: the processing rate
    int32_t blockSamples_ = 0;
    int64_t blockTimeMs_ = 0;
    std::vector<int16_t> blockBuffer_;
    bool echoCancellerPresent_ = false;
    Frame templateFrame_;
    std::vector<int16_t> conversionBuffer_;
    LumLinearConverter outputConverter_{};
    const unsigned algorithmVersion_;

private:
    bool usable(const Frame& frame) const;
    void logUnusable(const Frame& frame) const;
    // Copies `bytes` from the queue into `target`, frame by frame, starting
    // at *offset of the head frame.
    int32_t copyFromQueue(FrameQueue& queue, int32_t* offset, int64_t* blockTimeMs, int32_t bytes, uint8_t* target);
};

}  // namespace kmedia::avprocess
