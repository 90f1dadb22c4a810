// The channel commands from three sides at once: replies completing on a
// gateway thread, the player's thread running the queue and the retries,
// and the GUI thread pausing, seeking and finally letting the handler go.
// After the handler is gone, replies still in flight reach nobody.

#include "business/media/halvo_private_cloud_cmd_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "tests/business/media/halvo_private_cloud_support.h"

namespace {

using halvo::test::privatecloud::Recorder;
using halvo::test::privatecloud::RecordingSender;
using kbusiness::media::DeviceMediaID;
using kbusiness::media::HalvoPrivateCloudCmdHandler;
using kbusiness::media::PreviewStartArgs;
using Handler = HalvoPrivateCloudCmdHandler;

TEST(CmdHandlerConcurrency, RepliesWhileTheGuiPausesSeeksAndLetsGo) {
    Recorder listener;
    RecordingSender sender;
    auto wake = std::shared_ptr<kutil::threads::Semaphore>(kutil::threads::Semaphore::create());
    auto handler = std::make_shared<Handler>(&listener, sender.sender(), nullptr);
    handler->setWakeSemaphore(wake);
    DeviceMediaID item;
    item.deviceID = "dev1";
    ASSERT_TRUE(handler->start(item, 3, std::make_shared<PreviewStartArgs>(), nullptr, 1));

    // The server: a session, a URL after every second ask, and channel
    // results for the controls.
    auto reply = [&sender](size_t i) -> std::string {
        const std::string path = sender.pathAt(i);
        if (path == Handler::kAddPreviewChnPath) return R"({"error_code":0,"result":{"sessionId":"s1"}})";
        if (path == Handler::kGetPreviewUrlPath) {
            return i % 2 ? R"({"error_code":-80703})" : R"({"error_code":0,"result":{"url":"rtsp://h/x"}})";
        }
        return i % 7 ? R"({"error_code":0,"result":[{"errorCode":0}]})" : R"({"error_code":-5})";
    };
    // The gateway: answers requests once each, in order, until told to
    // hold the rest back.
    std::atomic<bool> holdBack{false};
    std::atomic<size_t> answered{0};
    std::thread gateway([&] {
        size_t next = 0;
        while (!holdBack.load()) {
            if (next >= sender.count()) {
                std::this_thread::yield();
                continue;
            }
            sender.answer(next, reply(next));
            answered.store(++next);
        }
    });
    // The player's thread.
    std::weak_ptr<Handler> weak = handler;
    std::atomic<bool> playerDone{false};
    std::thread player([&] {
        while (!playerDone.load()) {
            auto h = weak.lock();
            if (!h) break;
            const uint64_t seen = wake->signalCount();
            h->process();
            const int64_t retry = std::max<int64_t>(0, std::min<int64_t>(h->timeUntilRetry(), 5));
            h.reset();
            wake->waitForSignalAfter(seen, std::chrono::steady_clock::now() + std::chrono::milliseconds(retry));
        }
    });
    // The GUI, once the channel has its session.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (handler->sessionId().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(handler->sessionId(), "s1");
    for (int i = 0; i < 300; ++i) {
        if (i % 2 == 0) {
            handler->pause();
        } else {
            handler->seek(1000 * i);
        }
        if (i % 50 == 49) handler->resume();
        if (i == 250) holdBack.store(true);
    }
    gateway.join();
    handler.reset();
    playerDone.store(true);
    wake->notifyAll();
    player.join();
    ASSERT_TRUE(weak.expired());
    const size_t after = listener.events().size();
    // What was still in flight completes now.
    ASSERT_LT(answered.load(), sender.count());
    for (size_t i = answered.load(); i < sender.count(); ++i) sender.answer(i, reply(i));
    EXPECT_EQ(listener.events().size(), after) << "a listener call after the handler went";
}

}  // namespace
