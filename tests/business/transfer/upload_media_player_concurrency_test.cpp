// The upload player's id callback: the media session's thread reports new
// item ids while the engine thread replaces the callback, and a receiver
// replaces it from inside the call. Run under ThreadSanitizer.

#include "business/transfer/upload_media_player.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using kbusiness::transfer::UploadMediaPlayer;

constexpr int kReports = 2000;
constexpr auto kDeadline = std::chrono::seconds(60);

TEST(UploadMediaPlayerConcurrency, IdsReportedWhileTheCallbackIsReplacedEachReachOne) {
    UploadMediaPlayer player;
    std::atomic<int> first{0}, second{0};
    std::atomic<int64_t> idSum{0};
    const auto counting = [&idSum](std::atomic<int>& into) {
        return [&into, &idSum](int32_t id) {
            ++into;
            idSum += id;
        };
    };
    player.setUploadIdCallback(counting(first));
    const kmedia::transport::SessionKey key{"DEV-1", {1}};
    std::atomic<bool> started{false};
    auto session = std::async(std::launch::async, [&] {
        pthread_setname_np(pthread_self(), "test session");
        started = true;
        for (int i = 1; i <= kReports; ++i) {
            if (i % 2) {
                player.onGreeterFileId(key, i);
            } else {
                player.onPictureId(key, i);
            }
        }
    });
    while (!started) std::this_thread::yield();
    for (int i = 0; i < kReports / 4; ++i) player.setUploadIdCallback(counting(i % 2 ? first : second));
    ASSERT_EQ(session.wait_for(kDeadline), std::future_status::ready);
    // Every id reached exactly one of the callbacks.
    EXPECT_EQ(first + second, kReports);
    EXPECT_EQ(idSum.load(), int64_t(kReports) * (kReports + 1) / 2);
}

TEST(UploadMediaPlayerConcurrency, AReceiverMayReplaceTheCallbackFromInsideIt) {
    UploadMediaPlayer player;
    std::atomic<int> heard{0};
    std::function<void(int32_t)> replacing = [&](int32_t) {
        ++heard;
        // Runs on the session's thread without the player's lock held.
        player.setUploadIdCallback([&](int32_t) { heard += 100; });
    };
    player.setUploadIdCallback(replacing);
    const kmedia::transport::SessionKey key{"DEV-1", {1}};
    auto session = std::async(std::launch::async, [&] {
        pthread_setname_np(pthread_self(), "test session");
        player.onGreeterFileId(key, 17);
        player.onPictureId(key, 18);
    });
    ASSERT_EQ(session.wait_for(kDeadline), std::future_status::ready) << "the callback was called under the lock";
    EXPECT_EQ(heard.load(), 101);
}

}  // namespace
