/*
 * Pushes PCM frames with known samples, rates and times into a queue and checks what
 * AudioProcessor::readBlock takes out of it: the block, the return code and what stays queued. The
 * read position is the queue's front frame plus a byte offset that the caller keeps, so a new
 * queue starts with offset 0 and later reads pass the same variable again. In these tests 0 means
 * a block was read, 3 that the processing rate changed, -2 that too little is queued and -1 that
 * an argument or a frame is unusable. Real processors from the factory run in a whole chain where
 * the input rate is extremely low.
 */
#include "media/avprocess/audio_processor.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "media/avprocess/create_processor.h"
#include "tests/media/avprocess/processing_support.h"
#include "tests/support/log_capture.h"

namespace {

using halvo::test::avprocess::ChainOutput;
using halvo::test::avprocess::collectOutput;
using halvo::test::avprocess::pcmQueue;
using halvo::test::avprocess::pushPcm;
using halvo::test::avprocess::ScriptedAudio;
using halvo::test::avprocess::setUpChain;
using halvo::test::avprocess::soxTone;
using kmedia::avprocess::AudioProcessor;
using kmedia::avprocess::ProcessChain;
using kmedia::avprocess::Processor;

// Negotiates to a fixed rate, or (fixed 0) runs at the input rate.
class Negotiating : public ScriptedAudio {
public:
    explicit Negotiating(int32_t fixed) : ScriptedAudio(1, nullptr), fixed_(fixed) {}
    // The answer does not depend on the input rate. With fixed_ at 0 it writes 0 and returns
    // false, which leaves the processor at the input rate.
    bool negotiateSampleRate(int32_t, int32_t* wanted) override {
        *wanted = fixed_;
        return fixed_ != 0;
    }

private:
    int32_t fixed_;
};

// Consecutive values, so a sample tells where it came from: iota(100, 1000) gives 1000 to 1099.
// Keep from + n within the int16_t range.
std::vector<int16_t> iota(int n, int16_t from = 0) {
    std::vector<int16_t> v(static_cast<size_t>(n));
    std::iota(v.begin(), v.end(), from);
    return v;
}

TEST(AudioProcessorTest, ReadBlockCutsBlocksAcrossFrames) {
    ScriptedAudio p(1, nullptr);
    auto q = pcmQueue();
    const auto a = iota(100, 0);
    const auto b = iota(100, 1000);
    pushPcm(*q, a.data(), 100, 8000);
    pushPcm(*q, b.data(), 100, 8000);
    int32_t offset = 0;
    std::vector<int16_t> out(160);
    // The size is in bytes: 320 bytes are 160 samples, 100 from the first frame and 60 from the
    // second. The null third argument shows that a caller may do without the block's time.
    ASSERT_EQ(p.readBlock(q, &offset, nullptr, 320, out.data(), AudioProcessor::kConvert), 0);
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 100), a);
    EXPECT_EQ(std::vector<int16_t>(out.begin() + 100, out.end()), std::vector<int16_t>(b.begin(), b.begin() + 60));
    EXPECT_EQ(q->size(), 1) << "the first frame is popped";
    // 60 samples of the second frame are used, and the offset counts bytes: 60 × 2 = 120.
    EXPECT_EQ(offset, 120);

    // 300 bytes queued are not enough for 320: nothing is consumed.
    auto short_ = pcmQueue();
    const auto c = iota(150);
    pushPcm(*short_, c.data(), 150, 8000);
    offset = 0;
    EXPECT_EQ(p.readBlock(short_, &offset, nullptr, 320, out.data(), AudioProcessor::kConvert), -2);
    EXPECT_EQ(short_->size(), 1);
    EXPECT_EQ(offset, 0);
    // A missing queue counts as too little data, which is -2, while a missing offset or output
    // buffer is an error, -1. The two calls below use the queue that is too short, so they also
    // show that the pointers are checked before the amount.
    EXPECT_EQ(p.readBlock(nullptr, &offset, nullptr, 320, out.data(), AudioProcessor::kConvert), -2);
    EXPECT_EQ(p.readBlock(short_, nullptr, nullptr, 320, out.data(), AudioProcessor::kConvert), -1);
    EXPECT_EQ(p.readBlock(short_, &offset, nullptr, 320, nullptr, AudioProcessor::kConvert), -1);
}

TEST(AudioProcessorTest, NegotiationChangesTheProcessingRate) {
    struct Row {
        const char* name;
        int32_t answer;  // 0: run at the input rate
        int32_t expectRate;
    };
    const Row rows[] = {{"input rate", 0, 48000}, {"wanted 16 kHz", 16000, 16000}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Negotiating p(row.answer);
        auto q = pcmQueue();
        // Just enough for one block in either row: 160 samples at 16 kHz take 160 × 48000 / 16000
        // = 480 input samples, and at the input rate 160 of them do.
        const auto s = soxTone(48000, 480);
        pushPcm(*q, s.data(), 480, 48000);
        int32_t offset = 0;
        std::vector<int16_t> out(160);
        // The change of rate is reported before anything is read, so the caller can adapt and call
        // again with the same queue and offset.
        EXPECT_EQ(p.readBlock(q, &offset, nullptr, 320, out.data(), AudioProcessor::kNegotiate), 3);
        EXPECT_EQ(p.processingRate(), row.expectRate);
        EXPECT_EQ(q->size(), 1) << "nothing consumed";
        // The rate now agrees with the answer, so the same call goes on to read.
        EXPECT_EQ(p.readBlock(q, &offset, nullptr, 320, out.data(), AudioProcessor::kNegotiate), 0);
    }
}

// Converting reads take whole samples at the input rate and give exactly
// the block at the processing rate: the linear converter's output of the
// very samples consumed, however the rates divide.
TEST(AudioProcessorTest, ConvertingReadsStaySampleAligned) {
    struct Row {
        int32_t inRate;
        int32_t processingRate;
        int32_t blockSamples;
    };
    // The rows mix whole ratios with ones that leave a fraction: 160 samples from 32 kHz to 16 kHz
    // take 320, but 768 from 44.1 kHz to 16 kHz would take 2116.8.
    const Row rows[] = {{32000, 16000, 160}, {44100, 16000, 768}, {96000, 48000, 1440}, {6000, 16000, 160},
                        {8000, 16000, 160},  {22050, 8000, 80},   {48000, 16000, 768}, {11025, 48000, 480}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.inRate) + " -> " + std::to_string(row.processingRate));
        ScriptedAudio p(1, nullptr);
        p.setRate(row.processingRate);
        const int reads = 5;
        // Rounded down to whole samples, so 2116.8 becomes 2116. The product is formed in 64 bits
        // before the division.
        const int perRead = static_cast<int>(int64_t{row.blockSamples} * row.inRate / row.processingRate);
        // The 1000 samples to spare keep the last read from running short.
        const auto in = soxTone(row.inRate, perRead * reads + 1000, 997);
        auto q = pcmQueue(256, 4 << 20);
        // Frames of an odd sample count, so blocks straddle frame ends.
        for (size_t at = 0; at < in.size(); at += 441) {
            const int n = static_cast<int>(std::min<size_t>(441, in.size() - at));
            ASSERT_TRUE(pushPcm(*q, in.data() + at, n, row.inRate));
        }
        int32_t offset = 0;
        std::vector<int16_t> out(static_cast<size_t>(row.blockSamples));
        std::vector<int16_t> expect(static_cast<size_t>(row.blockSamples));
        for (int k = 0; k < reads; ++k) {
            SCOPED_TRACE(k);
            ASSERT_EQ(p.readBlock(q, &offset, nullptr, row.blockSamples * 2, out.data(), AudioProcessor::kConvert), 0);
            // Each block is converted by itself from where the last one ended, k × perRead samples
            // in; the fraction that was cut off is not carried over to the next read.
            const int written = LumLinear_Convert(expect.data(), in.data() + k * perRead, perRead, row.inRate,
                                                  row.processingRate);
            // Guards expect[written - 1] below, which needs at least one converted sample.
            ASSERT_GT(written, 0);
            // Input that was rounded down can give less than a block: 2116 samples at 44.1 kHz
            // come to 767.7 at 16 kHz, not 768. The block is then filled up by repeating its last
            // sample.
            for (int i = written; i < row.blockSamples; ++i) expect[static_cast<size_t>(i)] = expect[written - 1];
            ASSERT_EQ(out, expect);
        }
    }
}

TEST(AudioProcessorTest, UnusableFramesAreLoggedAndDropped) {
    halvo::test::LogCapture log;
    ScriptedAudio p(3, nullptr);
    auto q = pcmQueue();
    const auto s = iota(160);
    // A rate of 0 makes this frame unusable; the one behind it holds the same samples at a good
    // rate.
    pushPcm(*q, s.data(), 160, 0);
    pushPcm(*q, s.data(), 160, 8000);
    int32_t offset = 0;
    std::vector<int16_t> out(80);
    // Only the bad frame goes. The offset has to remain right for the frame behind it, which the
    // second read then takes without any help from the caller. The 3 in the log line is the type
    // given to the constructor.
    EXPECT_EQ(p.readBlock(q, &offset, nullptr, 160, out.data(), AudioProcessor::kConvert), -1);
    EXPECT_NE(log.take().find("][3] frame param fatal error:0, 0"), std::string::npos);
    EXPECT_EQ(q->size(), 1);
    EXPECT_EQ(p.readBlock(q, &offset, nullptr, 160, out.data(), AudioProcessor::kConvert), 0);
}

// A converted block takes blockSamples × r / p input samples. A rate at
// which that is less than one sample could never consume its frame (each
// pass would fill the output with empty blocks), so the frame is logged and
// dropped as unusable; one hertz more reads one sample per block until the
// frame is used up.
TEST(AudioProcessorTest, RatesBelowOneInputSamplePerBlockAreDropped) {
    struct Row {
        const char* name;
        int32_t type;
        int32_t inRate;
        bool dropped;
    };
    // The limit follows from the block size at 8 kHz: 80 × 99 / 8000 = 0.99 is dropped and 80 ×
    // 100 / 8000 = 1 is read. For 240 samples, 33 Hz gives 0.99 and 34 Hz gives 1.02; for 768
    // samples, 10 Hz gives 0.96 and 11 Hz gives 1.06.
    const Row rows[] = {
        // Blocks of 80 samples at 8 kHz (NS, AEC), 240 (VAD), 768 (HS).
        {"NS 50 Hz", 1, 50, true},   {"NS 99 Hz", 1, 99, true},   {"NS 100 Hz", 1, 100, false},
        {"AEC 99 Hz", 0, 99, true},  {"AEC 100 Hz", 0, 100, false},
        {"VAD 33 Hz", 2, 33, true},  {"VAD 34 Hz", 2, 34, false},
        {"HS 10 Hz", 6, 10, true},   {"HS 11 Hz", 6, 11, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        halvo::test::LogCapture log;
        // The factory returns the base type; the cast gives access to processingRate() and
        // blockSamples(), and a null result means the type is no audio processor.
        const auto p = std::dynamic_pointer_cast<AudioProcessor>(kmedia::avprocess::createProcessor(row.type));
        ASSERT_NE(p, nullptr);
        ProcessChain chain;
        setUpChain(chain, {p});
        const auto s = iota(500, 1);  // one frame of 1000 bytes
        ASSERT_TRUE(pushPcm(*chain.inputs[0], s.data(), 500, row.inRate));
        ChainOutput out;
        // Bounded by passes: a frame that is never consumed never empties the input.
        for (int pass = 0; pass < 20 && chain.inputs[0]->size() > 0; ++pass) {
            out.results.push_back(chain.runOnce());
            collectOutput(*chain.output, out);
        }
        EXPECT_EQ(chain.inputs[0]->size(), 0);
        EXPECT_EQ(p->processingRate(), 8000);
        const std::string lines = log.take();
        const std::string fatal = "frame param fatal error:" + std::to_string(row.inRate) + ", ";
        if (row.dropped) {
            // Exactly one result: the first pass fails and removes the frame, which empties the
            // input and ends the loop.
            EXPECT_EQ(out.results, std::vector<int32_t>{Processor::kFailed});
            EXPECT_TRUE(out.frameSamples.empty());
            EXPECT_NE(lines.find(fatal), std::string::npos);
        } else {
            // One input sample goes into each block, so the 500 samples of the frame give 500
            // output frames, each of full block size.
            EXPECT_EQ(out.frameSamples, std::vector<int32_t>(500, p->blockSamples())) << "a block per input sample";
            EXPECT_EQ(lines.find(fatal), std::string::npos);
        }
    }
}

TEST(AudioProcessorTest, TemplateCarriesTheTimeOfTheFirstByteRead) {
    ScriptedAudio p(1, nullptr);
    p.setRate(16000);
    auto q = pcmQueue();
    const auto s = soxTone(16000, 640);
    pushPcm(*q, s.data(), 640, 16000, /*pts*/ 90000, /*timeMs*/ 5000, /*channels*/ 2);
    int32_t offset = 0;
    // Starts at a value that no read here gives, so the first check proves that the time was
    // written.
    int64_t blockMs = -1;
    std::vector<int16_t> out(160);
    ASSERT_EQ(p.readBlock(q, &offset, &blockMs, 320, out.data(), AudioProcessor::kConvert), 0);
    EXPECT_EQ(blockMs, 5000);
    // This block starts 320 bytes into the same frame, so its time has to be worked out from the
    // offset and not just copied from the frame.
    ASSERT_EQ(p.readBlock(q, &offset, &blockMs, 320, out.data(), AudioProcessor::kConvert), 0);
    EXPECT_EQ(blockMs, 5010) << "320 bytes at 16 kHz are 10 ms";
    // The pts moves on by the samples already read, 320 / 2 = 160. The frame is marked as having
    // two channels, yet the bytes are counted as single 16-bit samples; the mark itself is handed
    // on in the template.
    EXPECT_EQ(p.templateFrame().avFrame()->pts, 90000 + 160);
    EXPECT_EQ(p.templateFrame().avFrame()->sample_rate, 16000);
    EXPECT_EQ(p.templateFrame().avFrame()->ch_layout.nb_channels, 2);
}

TEST(AudioProcessorTest, FinalCodesAndFactory) {
    ScriptedAudio p(1, nullptr);
    // Negative codes are final. 3, the answer to a changed rate, is not, since the caller is meant
    // to read again.
    const std::pair<int32_t, bool> rows[] = {{-2, true}, {-1, true}, {0, false}, {1, false}, {2, false}, {3, false}};
    for (const auto& [code, final] : rows) EXPECT_EQ(p.isFinalCode(code), final) << code;
    EXPECT_FALSE(p.isAsync());
    // Types the factory does not know give a null pointer and a log line, so callers have to check
    // the result before using it.
    for (int32_t type : {7, -1, 8}) {
        halvo::test::LogCapture log;
        EXPECT_EQ(kmedia::avprocess::createProcessor(type), nullptr) << type;
        EXPECT_NE(log.take().find("Not support create this module"), std::string::npos) << type;
    }
}

}  // namespace
