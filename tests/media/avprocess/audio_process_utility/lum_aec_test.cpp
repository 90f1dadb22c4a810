/*
 * Checks the public interface of the echo canceller: what each entry point accepts, the error it
 * records, and the state it leaves behind. A refused call returns -1 with a code in lastError and
 * must change nothing in the stream, whereas a delay warning also returns -1 but the frame is
 * processed. The later tests follow the far end from the pre-buffer through the blocks to the
 * start-up alignment, whose result is read as the system delay in samples. Init must come before
 * the other calls, and running it again restarts the stream.
 */
#include "media/avprocess/audio_process_utility/lum_aec.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "tests/support/fixed_seed.h"

namespace {

// Frees the instance together with each test's pointer, also when an ASSERT leaves the test early.
struct AecDeleter {
    void operator()(LumAecInst* a) const { LumAec_Free(a); }
};
using Aec = std::unique_ptr<LumAecInst, AecDeleter>;

// A new instance has the extended filter on, so only the normal mode needs a call. It can be made
// before Init because Init keeps the mode flags.
Aec makeAec(int rate, bool extended = true) {
    Aec a(LumAec_Create());
    EXPECT_NE(a, nullptr);
    if (!extended) LumAec_EnableExtendedFilter(LumAec_GetCore(a.get()), 0);
    EXPECT_EQ(LumAec_Init(a.get(), rate, rate), 0);
    return a;
}

// Wraps a single band with zero drift, which fits 8 and 16 kHz only; higher rates need more bands.
int process(LumAecInst* a, const float* near, float* out, int n, int delayMs, int frame = 1) {
    const float* nearBands[1] = {near};
    float* outBands[1] = {out};
    return LumAec_Process(a, nearBands, 1, outBands, n, static_cast<int16_t>(delayMs), 0, frame);
}

TEST(LumAecTest, InitChecksRates) {
    struct Case {
        const char* name;
        int rate;
        int cardRate;
        int result;
    };
    // Stream rates come from a fixed set, while the card rate may be anything from 1 to 96000,
    // both ends included.
    const Case cases[] = {
        {"8000", 8000, 8000, 0},      {"16000", 16000, 16000, 0},   {"32000", 32000, 32000, 0},
        {"48000", 48000, 48000, 0},   {"44100", 44100, 44100, -1},  {"card 0", 16000, 0, -1},
        {"card 96001", 16000, 96001, -1}, {"card 96000", 16000, 96000, 0}, {"card 1", 16000, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Aec a(LumAec_Create());
        EXPECT_EQ(LumAec_Init(a.get(), c.rate, c.cardRate), c.result);
        if (c.result != 0) {
            EXPECT_EQ(a->lastError, kLumAecBadParameter);
            EXPECT_NE(a->initFlag, kLumAecInitialized) << "a fresh instance stays unusable";
        } else {
            EXPECT_EQ(a->initFlag, kLumAecInitialized);
        }
    }
}

TEST(LumAecTest, EntryPointsRefuseAnUninitialisedInstance) {
    Aec a(LumAec_Create());
    std::vector<float> frame(160), out(160);
    EXPECT_EQ(LumAec_BufferFarend(a.get(), frame.data(), 160), -1);
    EXPECT_EQ(a->lastError, kLumAecUninitialized);
    // lastError keeps its value until another call sets it, so it is cleared to prove that the
    // next call reports for itself.
    a->lastError = 0;
    EXPECT_EQ(process(a.get(), frame.data(), out.data(), 160, 40), -1);
    EXPECT_EQ(a->lastError, kLumAecUninitialized);
    a->lastError = 0;
    EXPECT_EQ(LumAec_SetConfig(a.get(), LumAecConfig{1, 0, 0, 0}), -1);
    EXPECT_EQ(a->lastError, kLumAecUninitialized);
    // A null output array is named before the missing init.
    const float* nearBands[1] = {frame.data()};
    EXPECT_EQ(LumAec_Process(a.get(), nearBands, 1, nullptr, 160, 40, 0, 1), -1);
    EXPECT_EQ(a->lastError, kLumAecNullPointer);
    EXPECT_EQ(LumAec_GetCore(nullptr), nullptr);
    EXPECT_NE(LumAec_GetCore(a.get()), nullptr);
}

TEST(LumAecTest, FrameRefusals) {
    Aec a = makeAec(16000);
    std::vector<float> frame(480), out(480);
    float* outs[3] = {out.data(), out.data() + 160, out.data() + 320};
    // Three real bands, so that asking for 2 at 16 kHz is refused for the count alone and not for
    // a null pointer.
    const float* nears[3] = {frame.data(), frame.data() + 160, frame.data() + 320};
    const float* nullBand[1] = {nullptr};
    struct Case {
        const char* name;
        std::function<int()> call;
        int32_t code;
    };
    // The cases share one instance through the captured reference, so a refusal that left a trace
    // would also disturb the cases after it.
    const Case cases[] = {
        {"far n 100", [&] { return LumAec_BufferFarend(a.get(), frame.data(), 100); }, kLumAecBadParameter},
        {"far null", [&] { return LumAec_BufferFarend(a.get(), nullptr, 160); }, kLumAecNullPointer},
        {"near n 100", [&] { return LumAec_Process(a.get(), nears, 1, outs, 100, 40, 0, 1); }, kLumAecBadParameter},
        {"near n 0", [&] { return LumAec_Process(a.get(), nears, 1, outs, 0, 40, 0, 1); }, kLumAecBadParameter},
        {"near array null", [&] { return LumAec_Process(a.get(), nullptr, 1, outs, 160, 40, 0, 1); }, kLumAecNullPointer},
        {"near band null", [&] { return LumAec_Process(a.get(), nullBand, 1, outs, 160, 40, 0, 1); }, kLumAecNullPointer},
        {"2 bands at 16 kHz", [&] { return LumAec_Process(a.get(), nears, 2, outs, 160, 40, 0, 1); }, kLumAecBadParameter},
        {"0 bands", [&] { return LumAec_Process(a.get(), nears, 0, outs, 160, 40, 0, 1); }, kLumAecBadParameter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        a->lastError = 0;
        // Taken before the call, because a refused far frame must not add to the delay.
        const int systemDelay = LumAec_SystemDelay(LumAec_GetCore(a.get()));
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(a->lastError, c.code);
        EXPECT_EQ(LumAec_SystemDelay(LumAec_GetCore(a.get())), systemDelay) << "nothing was buffered";
        EXPECT_EQ(a->farendStarted, 0);
    }
}

TEST(LumAecTest, OutOfRangeDelaysWarnButProcess) {
    struct Case {
        const char* name;
        bool extended;
        int delayMs;
        int result;
        int16_t stored;
    };
    // An out-of-range delay is first held to 0 or 500. The normal filter then adds 10: -5 is
    // stored as 10, 600 as 510 and 170 as 180. The extended filter adds nothing, but stores 20 for
    // the small values and 50 for the 500 that 600 is held to, so 500 itself is stored as 50
    // without a warning.
    const Case cases[] = {
        {"extended -5", true, -5, -1, 20},   {"extended 600", true, 600, -1, 50},
        {"extended 500", true, 500, 0, 50},  {"extended 10", true, 10, 0, 20},
        {"extended 170", true, 170, 0, 170}, {"normal -5", false, -5, -1, 10},
        {"normal 600", false, 600, -1, 510}, {"normal 170", false, 170, 0, 180},
    };
    std::vector<float> frame(160, 100.0f), out(160);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Aec a = makeAec(16000, c.extended);
        // The far end has to start first, or the near frame would be passed through and the delay
        // not used.
        ASSERT_EQ(LumAec_BufferFarend(a.get(), frame.data(), 160), 0);
        EXPECT_EQ(process(a.get(), frame.data(), out.data(), 160, c.delayMs), c.result);
        EXPECT_EQ(a->lastError, c.result ? kLumAecBadParameterWarning : 0);
        EXPECT_EQ(a->reportedDelayMs, c.stored);
        EXPECT_EQ(a->core->frameIndex, 1) << "the frame went through";
    }
}

TEST(LumAecTest, SetConfigChecksInOrderAndKeepsDriftCompensation) {
    struct Case {
        const char* name;
        LumAecConfig config;
        int result;
        int16_t drift;
    };
    // The drift switch is checked and stored before the other fields, so it is kept even when a
    // later one is refused: level 3 with drift 1 fails but leaves drift at 1. A drift of 2 is
    // itself refused and leaves the 0 from Init.
    const Case cases[] = {
        {"all good", {2, 1, 1, 1}, 0, 1},
        {"level 3", {3, 1, 0, 0}, -1, 1},
        {"level -1", {-1, 0, 0, 0}, -1, 0},
        {"drift 2", {1, 2, 0, 0}, -1, 0},
        {"metrics 2", {1, 1, 2, 0}, -1, 1},
        {"logging 2", {1, 0, 0, 2}, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Aec a = makeAec(16000);
        EXPECT_EQ(LumAec_SetConfig(a.get(), c.config), c.result);
        EXPECT_EQ(a->lastError, c.result ? kLumAecBadParameter : 0);
        EXPECT_EQ(a->driftCompensation, c.drift);
        // The level is stored only when the whole config is good; otherwise the 1 set by Init
        // remains.
        EXPECT_EQ(a->core->suppressionLevel, c.result ? 1 : c.config.suppressionLevel);
    }
    Aec a = makeAec(16000);
    // Delay-agnostic mode is on in a new instance and must be turned off before a request for no
    // delay logging can be honoured.
    LumAec_EnableDelayAgnostic(a->core, 0);
    ASSERT_EQ(LumAec_SetConfig(a.get(), LumAecConfig{1, 0, 0, 0}), 0);
    EXPECT_EQ(a->core->delayLogging, 0);
    LumAec_EnableDelayAgnostic(a->core, 1);
    ASSERT_EQ(LumAec_SetConfig(a.get(), LumAecConfig{1, 0, 0, 0}), 0);
    EXPECT_EQ(a->core->delayLogging, 1) << "forced on while delay-agnostic";
}

TEST(LumAecTest, PreBufferOverlapsBlocksByHalf) {
    struct Case {
        int n;
        size_t readable[3];
        size_t blocks[3];
    };
    // A block takes 128 samples but frees only 64. With n = 80 the first frame makes 64 + 80 =
    // 144, one block, and leaves 80. With n = 160 it makes 224, two blocks, and leaves 96; the
    // second frame then brings 256, three blocks, and leaves 64. The block counts are running
    // totals, since nothing reads the spectra here.
    const Case cases[] = {
        {80, {80, 96, 112}, {1, 2, 3}},
        {160, {96, 64, 96}, {2, 5, 7}},
    };
    std::vector<float> frame(160, 1.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE("n " + std::to_string(c.n));
        Aec a = makeAec(16000);
        EXPECT_EQ(LumRingBuffer_AvailableRead(a->farPreBuffer), 64u) << "64 zeros of overlap";
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(LumAec_BufferFarend(a.get(), frame.data(), c.n), 0);
            EXPECT_EQ(LumRingBuffer_AvailableRead(a->farPreBuffer), c.readable[i]) << "frame " << i;
            EXPECT_EQ(LumRingBuffer_AvailableRead(a->core->farSpectra), c.blocks[i]) << "frame " << i;
            // Counts samples handed in, not blocks formed, so the part still waiting in the
            // pre-buffer is included.
            EXPECT_EQ(LumAec_SystemDelay(a->core), c.n * (i + 1));
        }
        EXPECT_EQ(a->farendStarted, 1);
    }
}

TEST(LumAecTest, NearFramesBeforeAnyFarEndPassUnchanged) {
    std::mt19937 rng(halvo::test::testSeed());
    std::uniform_real_distribution<float> d(-32768.0f, 32767.0f);
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "separate output");
        Aec a = makeAec(16000);
        for (int f = 1; f <= 20; ++f) {
            // The output starts at 0.5, so a frame that was never copied out cannot match the
            // random input.
            std::vector<float> near(160), out(160, 0.5f);
            for (auto& x : near) x = d(rng);
            // Copied before the call, because in the in-place run near is also the output.
            const std::vector<float> original = near;
            float* target = inPlace ? near.data() : out.data();
            ASSERT_EQ(process(a.get(), near.data(), target, 160, 170, f), 0);
            ASSERT_EQ(std::vector<float>(target, target + 160), original) << "frame " << f;
        }
        EXPECT_EQ(a->startup, 1) << "the start-up alignment waits for the far end";
        EXPECT_EQ(LumAec_SystemDelay(a->core), 0);
    }
}

TEST(LumAecTest, ExtendedStartUpAlignsTheFarEndToTheReportedDelay) {
    struct Case {
        int delayMs;
        int rate;
        int systemDelay;  // after the first processed frame
    };
    // The start-up moves the far end to max(reported, 50) ms of buffer (in
    // whole blocks), then the frame consumes its n samples. Where that leaves
    // the reported delay behind the buffered far end, the delay filter skips
    // two blocks to stay causal.
    const Case cases[] = {
        {170, 16000, 160 + 40 * 64 - 160},
        {20, 16000, 160 + 10 * 64 - 2 * 64 - 160},
        {170, 8000, 80 + 20 * 64 - 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.delayMs) + " ms at " + std::to_string(c.rate));
        Aec a = makeAec(c.rate);
        const int n = c.rate / 100;
        std::vector<float> frame(static_cast<size_t>(n), 0.0f), out(static_cast<size_t>(n));
        // One far frame is enough to end the wait; without it the near frame would pass unchanged
        // and startup would stay 1.
        ASSERT_EQ(LumAec_BufferFarend(a.get(), frame.data(), n), 0);
        ASSERT_EQ(process(a.get(), frame.data(), out.data(), n, c.delayMs), 0);
        EXPECT_EQ(a->startup, 0);
        EXPECT_EQ(LumAec_SystemDelay(a->core), c.systemDelay);
    }
}

TEST(LumAecTest, InitRestartsAStream) {
    Aec a = makeAec(16000);
    std::vector<float> frame(160, 1000.0f), out(160);
    // Runs 29 frames so that the delay, the counters and the start-up flag have left their initial
    // values before Init is tried again.
    for (int f = 1; f < 30; ++f) {
        LumAec_BufferFarend(a.get(), frame.data(), 160);
        process(a.get(), frame.data(), out.data(), 160, 170, f);
    }
    // A refused init leaves the running stream as it was.
    const int32_t delay = LumAec_SystemDelay(a->core);
    ASSERT_EQ(a->farendStarted, 1);
    EXPECT_EQ(LumAec_Init(a.get(), 44100, 44100), -1);
    // The rate is valid here and only the card rate is wrong. sampleRate must still read 16000
    // afterwards, so both have to be checked before either is stored.
    EXPECT_EQ(LumAec_Init(a.get(), 8000, 0), -1);
    EXPECT_EQ(a->initFlag, kLumAecInitialized);
    EXPECT_EQ(a->sampleRate, 16000);
    EXPECT_EQ(a->soundCardRate, 16000);
    EXPECT_EQ(a->farendStarted, 1);
    EXPECT_EQ(LumAec_SystemDelay(a->core), delay);
    // Set on the running stream to show that the next Init clears the stream but not the mode.
    LumAec_EnableExtendedFilter(a->core, 1);
    ASSERT_EQ(LumAec_Init(a.get(), 8000, 8000), 0);
    EXPECT_EQ(a->farendStarted, 0);
    EXPECT_EQ(a->startup, 1);
    // -1 marks the filtered delay as having no value yet, so the first frames of the new stream do
    // not start from the old one's delay.
    EXPECT_EQ(a->filteredDelay, -1);
    EXPECT_EQ(LumAec_SystemDelay(a->core), 0);
    EXPECT_EQ(a->core->frameIndex, 0);
    // The partition count goes back to the normal one although the extended flag stays set, so the
    // two must not be taken for the same setting.
    EXPECT_EQ(a->core->partitions, kLumAecNormalPartitions);
    EXPECT_EQ(LumAec_ExtendedFilterEnabled(a->core), 1) << "mode flags survive init";
    EXPECT_EQ(LumAec_DelayAgnosticEnabled(a->core), 1);
    EXPECT_EQ(a->core->mult, 1);
}

}  // namespace
