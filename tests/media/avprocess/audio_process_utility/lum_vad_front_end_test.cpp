#include "media/avprocess/audio_process_utility/lum_vad_front_end.h"

#include <gtest/gtest.h>

#include "tests/media/avprocess/audio_process_utility/voice_media.h"

namespace {

namespace voice = halvo::test::voice;

class LumVadFrontEndTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(LumVadFrontEnd_Init(&fe_), 0); }
    void TearDown() override { EXPECT_EQ(LumVadFrontEnd_Free(&fe_), 0); }
    LumVadFrontEnd fe_{};
};

TEST_F(LumVadFrontEndTest, StartValuesAndRefusals) {
    EXPECT_NE(fe_.detector, nullptr);
    EXPECT_EQ(fe_.mode, 3);
    EXPECT_EQ(fe_.inputGain, 20);
    EXPECT_EQ(fe_.hangoverLength, 16);
    EXPECT_EQ(fe_.decision, 0);
    EXPECT_EQ(LumVadFrontEnd_Init(nullptr), -1);
    EXPECT_EQ(LumVadFrontEnd_Free(nullptr), -1);
    int16_t s[80] = {};
    EXPECT_EQ(LumVadFrontEnd_Process(nullptr, 80, 8000, &fe_), -1);
    EXPECT_EQ(LumVadFrontEnd_Process(s, 80, 8000, nullptr), -1);
}

TEST_F(LumVadFrontEndTest, BufferLeavesAttenuatedWithItsEnergy) {
    std::vector<int16_t> in = {32767, -32768, 1000, -1000, 255, -256, 12, 13, 0, 1};
    in.resize(160, 7000);
    std::vector<int16_t> s = in;
    ASSERT_EQ(LumVadFrontEnd_Process(s.data(), 160, 16000, &fe_), 0);
    int64_t energy = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        const int16_t want = static_cast<int16_t>((20 * int32_t{in[i]}) >> 8);
        ASSERT_EQ(s[i], want) << i;
        energy += int64_t{want} * want;
    }
    EXPECT_EQ(fe_.energy, energy);
}

// A length the detector refuses during speech: -1 becomes the decision,
// the change is flagged and the hangover count restarts.
TEST_F(LumVadFrontEndTest, ErrorBecomesTheDecision) {
    if (!voice::haveTools({"sox"})) return;
    // Loud, so that it is speech after the 20/256 attenuation.
    const std::vector<int16_t> voiced = voice::sox({}, 8000, {"synth", "0.3", "sawtooth", "150", "gain", "-1"});
    int changes = 0;
    for (size_t i = 0; i + 240 <= voiced.size(); i += 240) {
        std::vector<int16_t> f(voiced.begin() + i, voiced.begin() + i + 240);
        ASSERT_EQ(LumVadFrontEnd_Process(f.data(), 240, 8000, &fe_), 0);
        changes += fe_.changed;
    }
    ASSERT_EQ(fe_.decision, 1);
    EXPECT_EQ(changes, 1) << "one change, from no speech to speech";
    std::vector<int16_t> zeros(240, 0);
    ASSERT_EQ(LumVadFrontEnd_Process(zeros.data(), 240, 8000, &fe_), 0);
    ASSERT_EQ(LumVadFrontEnd_Process(zeros.data(), 120, 8000, &fe_), 0);
    EXPECT_EQ(fe_.decision, -1);
    EXPECT_EQ(fe_.changed, 1);
    EXPECT_EQ(fe_.hangoverCounter, 0);
    ASSERT_EQ(LumVadFrontEnd_Process(zeros.data(), 120, 8000, &fe_), 0);
    EXPECT_EQ(fe_.decision, -1);
    EXPECT_EQ(fe_.changed, 0);
}

// After speech, 16 silent frames still say speech and the 17th says none and
// sets the changed flag. The detector's own hangover (a few frames in mode 3)
// comes first and does not count against the 16.
TEST_F(LumVadFrontEndTest, SeventeenthSilentFrameEndsSpeech) {
    if (!voice::haveTools({"sox"})) return;
    const std::vector<int16_t> voiced = voice::sox({}, 8000, {"synth", "0.3", "sawtooth", "150", "gain", "-1"});
    for (size_t i = 0; i + 240 <= voiced.size(); i += 240) {
        std::vector<int16_t> f(voiced.begin() + i, voiced.begin() + i + 240);
        LumVadFrontEnd_Process(f.data(), 240, 8000, &fe_);
    }
    ASSERT_EQ(fe_.decision, 1);
    std::vector<int16_t> zeros(240, 0);
    // Wait (bounded) for the first silent frame the front end stretches.
    int guard = 0;
    while (fe_.hangoverCounter == 0 && guard++ < 10) LumVadFrontEnd_Process(zeros.data(), 240, 8000, &fe_);
    ASSERT_EQ(fe_.hangoverCounter, 1);
    for (int k = 2; k <= 16; ++k) {
        LumVadFrontEnd_Process(zeros.data(), 240, 8000, &fe_);
        ASSERT_EQ(fe_.hangoverCounter, k);
        ASSERT_EQ(fe_.decision, 1) << k;
        ASSERT_EQ(fe_.changed, 0) << k;
    }
    LumVadFrontEnd_Process(zeros.data(), 240, 8000, &fe_);
    EXPECT_EQ(fe_.decision, 0);
    EXPECT_EQ(fe_.changed, 1);
}

}  // namespace
