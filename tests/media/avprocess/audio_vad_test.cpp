/*
 * Runs the voice detector over synthetic audio and compares its decisions with labels worked out
 * from the clean signal. The detector reads PCM from an input queue and passes it on to an output
 * queue, while its verdict is fetched separately through getResult() after a block has been
 * processed. A process() call may first ask to be reinitialised, in which case reset() must come
 * before the retry.
 */
#include "media/avprocess/audio_vad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/media/avprocess/audio_process_utility/voice_media.h"
#include "tests/media/avprocess/processing_support.h"

namespace {

using halvo::test::avprocess::pcmQueue;
using halvo::test::avprocess::pushPcm;
using halvo::test::avprocess::samplesOf;
using kmedia::avprocess::AudioVAD;
using kmedia::avprocess::Processor;
namespace vm = halvo::test::voice;

TEST(AudioVADTest, NoResultBeforeTheFirstBlock) {
    AudioVAD vad;
    int32_t changed = 7, decision = 7;
    // The 7s are markers: before a block has been processed the call must leave both values as
    // they were, so a caller's defaults survive.
    vad.getResult(&changed, &decision);
    EXPECT_EQ(changed, 7);
    EXPECT_EQ(decision, 7);
    vad.getResult(nullptr, &decision);  // no crash
}

// Speech between pauses, over faint noise: block by block the decision
// follows the clean signal's labels (speech where it has energy), allowing
// for the hangover after each word.
TEST(AudioVADTest, DecisionsFollowTheLabels) {
    if (!vm::haveTools({"sox", "espeak-ng"})) GTEST_SKIP() << "sox and espeak-ng are needed";
    for (int rate : {8000, 16000}) {
        SCOPED_TRACE(rate);
        const auto voice = vm::speech("Open the gate. The truck is here.", rate, "en", -6);
        std::vector<int16_t> clean(static_cast<size_t>(rate), 0);
        clean.insert(clean.end(), voice.begin(), voice.end());
        clean.insert(clean.end(), static_cast<size_t>(rate), 0);
        // The noise is made 0.1 s longer than the clean signal so that indexing it by clean's
        // positions stays in range.
        auto noise = vm::sox({}, rate, {"synth", std::to_string(double(clean.size()) / rate + 0.1), "pinknoise",
                                        "vol", "0.003"});
        AudioVAD vad;
        auto in = pcmQueue(256, 4 << 20);
        auto out = pcmQueue(256, 4 << 20);
        vad.setInputs({in});
        vad.setOutput(out);
        // A 30 ms block: 240 samples at 8000 Hz and 480 at 16000 Hz.
        const size_t block = static_cast<size_t>(rate / 1000 * 30);
        size_t agree = 0, blocks = 0;
        // Starts far beyond the hangover so that the leading second of silence is labelled 0.
        int sinceSpeech = 1000;
        for (size_t at = 0; at + block <= clean.size(); at += block) {
            std::vector<int16_t> mixed(block);
            double energy = 0;
            for (size_t i = 0; i < block; ++i) {
                // The sum is an int, so it is clamped before the cast; 32000 + 1000 becomes 32767
                // instead of wrapping negative.
                mixed[i] = static_cast<int16_t>(std::clamp(clean[at + i] + noise[at + i], -32768, 32767));
                energy += double(clean[at + i]) * clean[at + i];
            }
            ASSERT_TRUE(pushPcm(*in, mixed.data(), static_cast<int32_t>(block), rate));
            int32_t rc = vad.process();
            if (rc == Processor::kReinitialise) {
                vad.reset();
                // The retry pushes nothing new: the block already queued must still be there after
                // the reset.
                rc = vad.process();
            }
            ASSERT_EQ(rc, Processor::kProgress);
            ASSERT_EQ(samplesOf(*out->front()), mixed) << "the audio passes unchanged";
            out->pop();
            int32_t changed = -1, decision = -1;
            vad.getResult(&changed, &decision);
            // The front end holds speech for 16 blocks after the detector stops.
            if (energy / block > 1000.0) sinceSpeech = 0;
            else if (sinceSpeech < 1000) ++sinceSpeech;
            // Sixteen blocks of 30 ms make 480 ms: the 16th quiet block after speech still counts
            // as speech, the 17th does not.
            const int label = sinceSpeech <= 16 ? 1 : 0;
            ++blocks;
            if (decision == label) ++agree;
        }
        const double rateAgree = double(agree) / blocks;
        std::printf("%d Hz: %zu of %zu blocks agree\n", rate, agree, blocks);
        EXPECT_GE(rateAgree, 0.85);
    }
}

}  // namespace
