// Cloud clip downloads started and cancelled from several threads while
// the index pages and the key come in on the gateway's thread and the
// player's threads ask for the next page: every start ends once, and the
// clip nobody cancelled lands whole.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/business/transfer/cloud_video_download_fixture.h"

namespace {

using namespace halvo::test::cloud_clip;

TEST_F(CloudVideoDownloadTest, StartsAndCancelsFromThreadsEachEndOnce) {
    const Clip shared = clip(0, "t.h264", "h264");
    const Clip kept = clip(1, "t.h264", "h264");
    ASSERT_EQ(shared.pages.size(), 2u);
    serve({shared, kept});

    // Three threads start the same clip (one download they join); once it
    // is under way a fourth starts the other clip, which waits for the
    // first (one clip at a time); a fifth cancels the first start. The
    // other clip must not go first: a start that finds its twin waiting is
    // merged into it and never hears an end.
    std::vector<TransferID> sharedIds(3, 0);
    std::atomic<TransferID> keptId{0};  // ids count from 0
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&, i] {
            pthread_setname_np(pthread_self(), "test start");
            sharedIds[i] = start(params(shared, "shared.mp4", "shared" + std::to_string(i)));
        });
    }
    for (auto& t : threads) t.join();
    threads.clear();
    // Its first page is asked for (the second may be too by now).
    const auto asked = sim->entriesOf(kIndexPath, 1);
    ASSERT_FALSE(asked.empty());
    EXPECT_NE(asked[0].dump().find(shared.device), std::string::npos) << asked[0].dump();
    std::thread keeper([&] {
        pthread_setname_np(pthread_self(), "test start");
        keptId = start(params(kept, "kept.mp4", "kept"));
    });
    keeper.join();
    std::thread canceller([&] {
        pthread_setname_np(pthread_self(), "test cancel");
        transfer::CancelCloudVideoDownload(sharedIds[0], &manager);
    });
    canceller.join();

    for (TransferID id : sharedIds) ASSERT_TRUE(reports.waitFinish(id)) << id;
    ASSERT_TRUE(reports.waitFinish(keptId));
    for (TransferID id : sharedIds) EXPECT_EQ(reports.finishCount(id), 1u) << id;
    EXPECT_EQ(reports.finishCount(keptId), 1u);
    const auto f = reports.finish(keptId);
    EXPECT_EQ(f.code, 0);
    EXPECT_EQ(f.path, dir.file("kept.mp4"));
    EXPECT_EQ(halvo::test::probeStream(f.path, "v:0")["codec_name"], "h264");
}

}  // namespace
