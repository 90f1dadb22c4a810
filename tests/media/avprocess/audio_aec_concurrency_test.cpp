#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "media/avprocess/audio_aec.h"
#include "media/avprocess/process_chain.h"
#include "tests/media/avprocess/processing_support.h"
#include "tests/support/run_together.h"

namespace {

using halvo::test::avprocess::pcmQueue;
using halvo::test::avprocess::pushPcm;
using halvo::test::avprocess::setUpChain;
using halvo::test::avprocess::soxTone;
using kmedia::avprocess::AudioAEC;
using kmedia::avprocess::ProcessChain;

// The render thread fills the echo canceller's reference with the audio it
// plays while the engine's thread feeds the microphone and runs the chain:
// the queue is the only thing they share, and every microphone block comes
// out.
TEST(AudioAECConcurrencyTest, RenderFillsTheReferenceWhileTheEngineProcesses) {
    constexpr int kBlocks = 600;  // 6 s at 16 kHz
    const auto far = soxTone(16000, kBlocks * 160, 300);
    const auto near = soxTone(16000, kBlocks * 160, 500);
    auto aec = std::make_shared<AudioAEC>();
    ProcessChain chain;
    setUpChain(chain, {aec});
    auto reference = pcmQueue(20, 1 << 16);
    aec->setReferenceQueue(reference);
    // The first played frame is there before the microphone: it sets the
    // processing rate.
    ASSERT_TRUE(pushPcm(*reference, far.data(), 160, 16000));
    std::atomic<bool> renderDone{false};
    int produced = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    halvo::test::runTogether(2, [&](int who) {
        if (who == 0) {
            // The render: one played frame at a time, when the queue has room.
            for (int b = 1; b < kBlocks && std::chrono::steady_clock::now() < deadline;) {
                if (pushPcm(*reference, far.data() + b * 160, 160, 16000)) {
                    ++b;
                } else {
                    std::this_thread::yield();
                }
            }
            renderDone.store(true);
            return;
        }
        // The engine.
        int pushed = 0;
        while (produced < kBlocks && std::chrono::steady_clock::now() < deadline) {
            while (pushed < kBlocks && pushPcm(*chain.inputs[0], near.data() + pushed * 160, 160, 16000)) ++pushed;
            chain.runOnce();
            while (chain.output->front()) {
                ++produced;
                chain.output->pop();
            }
            std::this_thread::yield();
        }
    });
    EXPECT_TRUE(renderDone.load());
    EXPECT_EQ(produced, kBlocks);
    EXPECT_GT(aec->farBlocks(), 0);
    EXPECT_EQ(aec->nearBlocks(), kBlocks);
}

}  // namespace
