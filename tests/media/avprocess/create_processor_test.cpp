#include "media/avprocess/create_processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "media/avprocess/audio_processor.h"
#include "media/avprocess/process_chain.h"
#include "tests/media/avprocess/processing_support.h"
#include "tests/support/fixed_seed.h"

namespace {

using halvo::test::avprocess::ChainOutput;
using halvo::test::avprocess::pcmQueue;
using halvo::test::avprocess::pushPcm;
using halvo::test::avprocess::runChain;
using halvo::test::avprocess::setUpChain;
using halvo::test::avprocess::soxTone;
using kmedia::avprocess::AudioProcessor;
using kmedia::avprocess::createProcessor;
using kmedia::avprocess::ProcessChain;
using kmedia::avprocess::Processor;

std::shared_ptr<AudioProcessor> makeAudio(int32_t type) {
    return std::dynamic_pointer_cast<AudioProcessor>(createProcessor(type));
}

TEST(CreateProcessorTest, MakesTheSevenAudioProcessorsByNumber) {
    for (int32_t type = 0; type <= 6; ++type) {
        SCOPED_TRACE(type);
        const auto p = makeAudio(type);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->type(), type);
        EXPECT_FALSE(p->isAsync());
        EXPECT_EQ(p->processingRate(), 8000);
        EXPECT_EQ(p->algorithmVersion(), 0u);
    }
}

// What each processor of the factory answers when it cannot make a block:
// -2 without an input, -1 for a frame it cannot use (dropped), and 2 for
// either once its input is finished.
TEST(CreateProcessorTest, EndCodesWithoutUsableInput) {
    struct Case {
        const char* name;
        bool withInput;     // an input queue, holding one frame of rate 0
        bool finished;      // finishInput() before process()
        int32_t expected;
    };
    const Case cases[] = {
        {"no input", false, false, Processor::kNeedsInput},
        {"no input, finished", false, true, Processor::kFinished},
        {"unusable frame", true, false, Processor::kFailed},
        {"unusable frame, finished", true, true, Processor::kFinished},
    };
    const std::vector<int16_t> block(320, 100);
    for (int32_t type = 0; type <= 6; ++type) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(type) + ": " + c.name);
            const auto p = makeAudio(type);
            ASSERT_NE(p, nullptr);
            auto out = pcmQueue();
            p->setOutput(out);
            auto reference = pcmQueue();
            ASSERT_TRUE(pushPcm(*reference, block.data(), static_cast<int32_t>(block.size()), 8000));
            p->setReferenceQueue(reference);
            auto in = pcmQueue();
            if (c.withInput) {
                ASSERT_TRUE(pushPcm(*in, block.data(), static_cast<int32_t>(block.size()), 0));
                p->setInputs({in});
            }
            if (c.finished) p->finishInput();
            EXPECT_EQ(p->process(), c.expected);
            EXPECT_EQ(out->size(), 0);
            EXPECT_EQ(in->size(), 0) << "an unusable frame is dropped";
        }
    }
}

// Each processor alone in a chain, fed sox-made PCM at an input rate: the
// rate it settles on, the length of its output frames, and whether its
// first process() asks to be re-initialised.
TEST(CreateProcessorTest, RatesAreAdoptedOrConverted) {
    struct Row {
        const char* name;
        int32_t type;
        int32_t inRate;
        int32_t processingRate;
        int32_t frameSamples;
        bool firstAsksReset;
    };
    const Row rows[] = {
        // The echo canceller takes its rate from the played audio and converts
        // the microphone to it (the rate change is its own business).
        {"AEC 44.1k", 0, 44100, 16000, 160, false},  {"NS 44.1k", 1, 44100, 16000, 160, true},
        {"HS 44.1k", 6, 44100, 16000, 768, true},    {"AEC 12k", 0, 12000, 8000, 80, false},
        {"NS 12k", 1, 12000, 8000, 80, false},       {"HS 12k", 6, 12000, 8000, 768, false},
        {"NS 8k adopted", 1, 8000, 8000, 80, false}, {"NS 16k adopted", 1, 16000, 16000, 160, true},
        {"HS 16k adopted", 6, 16000, 16000, 768, true}, {"VAD 6k", 2, 6000, 8000, 240, false},
        {"VAD 96k", 2, 96000, 48000, 1440, true},    {"VAD 32k adopted", 2, 32000, 32000, 960, true},
        {"VC 44.1k", 4, 44100, 44100, 160, true},    {"EQ 44.1k", 3, 44100, 44100, 160, true},
        {"AGC 32k", 5, 32000, 32000, 160, true},     {"EQ 8k", 3, 8000, 8000, 80, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto p = makeAudio(row.type);
        ASSERT_NE(p, nullptr);
        // The first process() alone, on a fresh input.
        {
            auto in = pcmQueue();
            auto out = pcmQueue();
            p->setInputs({in});
            p->setOutput(out);
            const auto tone = soxTone(row.inRate, row.inRate / 10);
            ASSERT_TRUE(pushPcm(*in, tone.data(), static_cast<int32_t>(tone.size()), row.inRate));
            auto reference = pcmQueue();
            ASSERT_TRUE(pushPcm(*reference, tone.data(), static_cast<int32_t>(tone.size()), row.inRate));
            p->setReferenceQueue(reference);
            const int32_t first = p->process();
            if (row.firstAsksReset) {
                EXPECT_EQ(first, Processor::kReinitialise);
                p->reset();  // as the chain does
            } else {
                EXPECT_EQ(first, Processor::kProgress);
            }
        }
        p->readOffset = 0;
        ProcessChain chain;
        setUpChain(chain, {p});
        const auto tone = soxTone(row.inRate, row.inRate / 2, 300);
        auto reference = pcmQueue(256, 4 << 20);
        p->setReferenceQueue(reference);
        size_t referenced = 0;
        const ChainOutput out = runChain(chain, tone, row.inRate, 441, [&](size_t pushed) {
            if (pushed > referenced) {
                pushPcm(*reference, tone.data() + referenced, static_cast<int32_t>(pushed - referenced), row.inRate);
                referenced = pushed;
            }
        });
        EXPECT_EQ(p->processingRate(), row.processingRate);
        ASSERT_FALSE(out.frameSamples.empty());
        EXPECT_EQ(std::set<int32_t>(out.frameSamples.begin(), out.frameSamples.end()),
                  std::set<int32_t>{row.frameSamples});
        EXPECT_EQ(std::set<int32_t>(out.frameRates.begin(), out.frameRates.end()),
                  std::set<int32_t>{row.processingRate});
        // Half a second in, less than a block short of half a second out.
        const size_t expected = static_cast<size_t>(row.processingRate / 2);
        EXPECT_LE(out.samples.size(), expected + 1);
        EXPECT_GT(out.samples.size() + static_cast<size_t>(row.frameSamples) + 2, expected);
    }
}

// Every processor of the factory, with and without an echo canceller before
// it, on seeded random PCM in frames of random length whose rate changes now
// and then (among them rates no engine takes) and with a reference queue of
// its own random frames: nothing crashes, every output frame has a known
// length, and the chain keeps draining its input.
TEST(CreateProcessorTest, RandomPcmAndRateChanges) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const int32_t rates[] = {8000, 16000, 44100, 12000, 48000, 6000, 96000, 32000, 22050};
    for (int32_t type = 0; type <= 6; ++type) {
        for (const bool withAec : {false, true}) {
            if (withAec && type == 0) continue;
            SCOPED_TRACE("type " + std::to_string(type) + (withAec ? " behind AEC" : ""));
            auto p = makeAudio(type);
            auto hs = std::dynamic_pointer_cast<AudioProcessor>(p);
            p->setOutputSampleRate(type == 6 ? 8000 : 0);
            p->configure(0, static_cast<int32_t>(rng() % 3));
            ProcessChain chain;
            std::vector<std::shared_ptr<Processor>> members = {p};
            std::shared_ptr<AudioProcessor> aec;
            if (withAec) {
                aec = makeAudio(0);
                members.push_back(aec);
            }
            setUpChain(chain, members);
            auto reference = pcmQueue(64, 1 << 20);
            (aec ? aec : p)->setReferenceQueue(reference);
            int32_t rate = 16000;
            for (int round = 0; round < 40; ++round) {
                if (rng() % 5 == 0) rate = rates[rng() % std::size(rates)];
                const int32_t n = static_cast<int32_t>(1 + rng() % 3000);
                std::vector<int16_t> pcm(static_cast<size_t>(n));
                for (auto& v : pcm) v = static_cast<int16_t>(rng());
                pushPcm(*chain.inputs[0], pcm.data(), n, rate);
                pushPcm(*reference, pcm.data(), std::max<int32_t>(1, n / 2), rates[rng() % std::size(rates)]);
                for (int pass = 0; pass < 4; ++pass) {
                    const int32_t rc = chain.runOnce();
                    ASSERT_TRUE(rc == Processor::kNeedsInput || rc == Processor::kProgress) << rc;
                }
                while (kmedia::Frame* f = chain.output->front()) {
                    const int32_t samples = f->avFrame()->nb_samples;
                    EXPECT_EQ(f->lineSize(0), samples * 2);
                    EXPECT_GT(samples, 0);
                    EXPECT_LE(samples, 2304);
                    chain.output->pop();
                }
                while (reference->size() > 32) reference->pop();
            }
        }
    }
}

}  // namespace
