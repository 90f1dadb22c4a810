// The echo reference under load: the render's audio thread fills it while
// the GUI switches echo cancelling on and off and the engine's side reads
// whichever queue it holds. Run under ThreadSanitizer in the sanitizer
// build; here it checks that every block lands in a live queue.

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include "business/media/biz_media_player.h"
#include "media/render/render_manager.h"
#include "tests/business/media/talk_support.h"
#include "tests/support/run_together.h"

namespace {

using halvo::test::biz::TalkBizPlayer;
using kbusiness::media::BizMediaPlayer;
using kbusiness::media::DeviceMediaID;
using kbusiness::media::RenderBinding;

constexpr int64_t kHandle = 7301;
constexpr int kSwitches = 300;

TEST(TalkEchoConcurrencyTest, TheRenderFillsWhileTheGuiSwitchesAndTheEngineReads) {
    // No thread drives this player: the engine's requests only queue, so the
    // reader below is the references' one consumer.
    auto player = std::make_shared<TalkBizPlayer>(true);
    {
        auto talk = player->GetTalkInstance();
        std::unique_lock<std::shared_mutex> lock(talk->bindingsLock);
        talk->bindings[kHandle] = RenderBinding{0, false, 0.0f, 0};
    }
    kmedia::Frame frame;
    AVFrame* av = frame.avFrame();
    av->format = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&av->ch_layout, 1);
    av->sample_rate = 16000;
    av->nb_samples = 160;
    ASSERT_EQ(av_frame_get_buffer(av, 0), 0);
    frame.format = kmedia::format::kS16;
    kmedia::player::AudioFrameInfo silence;
    silence.sampleRate = 16000;
    silence.channels = 1;
    silence.samples = 160;

    std::atomic<bool> switching{true};
    std::atomic<int64_t> read{0};
    auto& renders = kmedia::render::RenderManagerWindows::instance();
    halvo::test::runTogether(3, [&](int role) {
        if (role == 0) {
            pthread_setname_np(pthread_self(), "GuiThread");
            for (int i = 0; i < kSwitches; ++i) {
                EXPECT_TRUE(player->EnableTalkEchoCancel());
                EXPECT_TRUE(player->DisableTalkEchoCancel());
            }
            EXPECT_TRUE(player->EnableTalkEchoCancel());
            // On a loaded machine the other two may not have run yet: echo
            // cancelling stays on until the engine has read a block.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (read.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
            switching = false;
        } else if (role == 1) {
            pthread_setname_np(pthread_self(), "AudioThread");
            while (switching) {
                renders.dispatchAudioFrame(kHandle, &frame);
                renders.dispatchSilence(kHandle, &silence);
            }
        } else {
            pthread_setname_np(pthread_self(), "Engine");
            while (switching) {
                std::shared_ptr<kmedia::FrameQueue> queue = player->TalkEchoReference();
                if (!queue) continue;
                while (kmedia::FrameQueue::Slot* slot = queue->front()) {
                    EXPECT_EQ(slot->avFrame()->nb_samples, 160);
                    queue->pop();
                    ++read;
                }
            }
        }
    });
    EXPECT_GT(read.load(), 0);
    // The last switch left echo cancelling on: the render still feeds it.
    std::shared_ptr<kmedia::FrameQueue> last = player->TalkEchoReference();
    ASSERT_NE(last, nullptr);
    while (last->front()) last->pop();
    renders.dispatchAudioFrame(kHandle, &frame);
    EXPECT_EQ(last->size(), 1);
    EXPECT_TRUE(player->DisableTalkEchoCancel());
    renders.dispatchAudioFrame(kHandle, &frame);
    EXPECT_EQ(last->size(), 1);
}

// One talk instance serves every talk of a player: a talk started again at
// once takes the new device while the engine still reports on the old one.
// Each report names one device or the other, never a mix (and never a
// string freed under it).
TEST(TalkDeviceConcurrencyTest, ReportsNameOneDeviceWhileTheGuiTalksToAnother) {
    auto player = std::make_shared<TalkBizPlayer>(true);
    const std::string first(20, 'a');
    const std::string second(40, 'b');
    std::atomic<bool> talking{true};
    std::atomic<int64_t> named{0};
    halvo::test::runTogether(2, [&](int role) {
        if (role == 0) {
            pthread_setname_np(pthread_self(), "GuiThread");
            for (int i = 0; i < kSwitches; ++i) {
                DeviceMediaID id;
                id.deviceID = i % 2 ? second : first;
                id.renderHandle = kHandle;
                player->StartTalk(id, 0, false);
                player->StopTalk(0);
            }
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (named.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
            talking = false;
        } else {
            pthread_setname_np(pthread_self(), "Engine");
            while (talking) {
                const DeviceMediaID id = player->MakeDeviceMediaID(BizMediaPlayer::kTalkDataId, kHandle);
                if (id.deviceID.empty()) continue;
                EXPECT_TRUE(id.deviceID == first || id.deviceID == second) << id.deviceID;
                ++named;
            }
        }
    });
    EXPECT_GT(named.load(), 0);
    halvo::test::biz::finish(player);
}

}  // namespace
