// A management-server player whose server replies complete on a gateway
// thread while the GUI pauses, resumes, seeks, changes speed and finally
// destroys the player; replies still in flight afterwards reach nothing.

#include "business/media/halvo_private_cloud_player.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/business/media/biz_player_support.h"
#include "tests/business/media/halvo_private_cloud_support.h"

namespace {

using halvo::test::privatecloud::RecordingSender;
using kbusiness::media::BizMediaPlayer;
using kbusiness::media::DeviceMediaID;
using kbusiness::media::HalvoPrivateCloudCmdHandler;
using kbusiness::media::HalvoPrivateCloudParams;
using kbusiness::media::HalvoPrivateCloudPlayer;
using kbusiness::media::PlaybackStartArgs;
using Handler = HalvoPrivateCloudCmdHandler;

TEST(PrivateCloudPlayerConcurrency, RepliesWhileTheGuiControlsAndDestroysThePlayer) {
    RecordingSender sender;
    // The server: channels open, their URLs are answered only once the
    // player is gone (the window keeps waiting, nothing is played), controls
    // succeed or fail in turn.
    auto reply = [&sender](size_t i) -> std::string {
        const std::string path = sender.pathAt(i);
        if (path == Handler::kAddPlaybackChnPath) return R"({"error_code":0,"result":[{"errorCode":0,"sessionId":"p"}]})";
        if (path == Handler::kGetPlaybackUrlPath) return R"({"error_code":0,"result":[{"errorCode":0,"url":"ftp://h/x"}]})";
        return i % 5 ? R"({"error_code":0,"result":[{"errorCode":0}]})" : R"({"error_code":0,"result":[{"errorCode":-3}]})";
    };
    std::atomic<bool> holdBack{false};
    std::atomic<size_t> answered{0};
    std::vector<size_t> urlRequests;  // the gateway thread's until it is joined
    std::thread gateway([&] {
        size_t next = 0;
        while (!holdBack.load()) {
            if (next >= sender.count()) {
                std::this_thread::yield();
                continue;
            }
            if (sender.pathAt(next) == Handler::kGetPlaybackUrlPath) {
                urlRequests.push_back(next);
            } else {
                sender.answer(next, reply(next));
            }
            answered.store(++next);
        }
    });

    auto player = std::make_shared<HalvoPrivateCloudPlayer>(true, sender.sender());
    std::weak_ptr<Handler> handler = player->handler();
    player->SetFlags(BizMediaPlayer::kDevicePlayback);
    auto params = std::make_shared<HalvoPrivateCloudParams>();
    params->eventTypes = {1};
    player->SetPlaybackParams("dev1", params);
    auto args = std::make_shared<PlaybackStartArgs>();
    args->startTime = 1700000000000;
    args->endTime = 1700000600000;
    DeviceMediaID item{"dev1", -1, 4242, 4242, false};
    ASSERT_EQ(player->Start({item}, args), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (player->handler()->sessionId().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_EQ(player->handler()->sessionId(), "p");
    for (int i = 0; i < 200; ++i) {
        switch (i % 4) {
        case 0:
            player->Pause(item);
            break;
        case 1:
            player->Resume(item);
            break;
        case 2:
            player->SetSpeed("dev1", 1 + i % 3, 1);
            break;
        default:
            player->Seek(1700000000000 + 1000 * i);
            break;
        }
        if (i == 150) holdBack.store(true);
    }
    gateway.join();
    player->Stop({item}, 0);
    halvo::test::biz::finish(player);
    player.reset();
    EXPECT_TRUE(handler.expired()) << "the handler lives exactly as long as its player";
    ASSERT_LT(answered.load(), sender.count());
    for (size_t i : urlRequests) sender.answer(i, reply(i));
    for (size_t i = answered.load(); i < sender.count(); ++i) sender.answer(i, reply(i));
}

}  // namespace
