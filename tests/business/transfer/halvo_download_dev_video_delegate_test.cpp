// The platform's recording download delegate against the simulated
// business platform: the credentials taken out of the URL, the "not ready"
// schedule on a test clock, refusals, a stop while waiting, and the user-id
// roads. No stream is played here: the target cannot be made, so a road
// ends right after it opened its source, with the cancel codes.

#include "business/transfer/halvo_download_dev_video_delegate.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/halvo_get_download_params_delegate.h"
#include "business/halvo/halvo_get_download_url_delegate.h"
#include "business/halvo/halvo_get_user_id_delegate.h"
#include "business/transfer/download_dev_image_request.h"
#include "business/transfer/transfer_error.h"
#include "media/player/data_source_rtsp.h"
#include "tests/business/transfer/halvo_download_support.h"

namespace {

using halvo::test::platform::once;
using halvo::test::platform::PlatformSim;
using kbusiness::HalvoBusiness::playback::HalvoPlaybackID;
using kbusiness::HalvoBusiness::playback::RecordSegment;
using namespace kbusiness::HalvoBusiness::transfer;
using namespace kbusiness::transfer;
using nlohmann::json;

using halvo::test::download::Download;
using halvo::test::download::Opened;
using halvo::test::download::TestClock;

TEST(SplitRtspCredentials, TakesTheUserInformationOutOfTheUrl) {
    struct Row {
        const char* name;
        const char* url;
        const char* cleaned;
        const char* user;
        const char* password;
    } rows[] = {
        {"name and password", "rtsp://admin:secret@10.0.0.1:554/dl/s1", "rtsp://10.0.0.1:554/dl/s1", "admin", "secret"},
        {"no ':'", "rtsp://admin@10.0.0.1/dl", "rtsp://10.0.0.1/dl", "", ""},
        {"a ':' inside the password", "rtsp://admin:se:cr:et@h/p", "rtsp://h/p", "admin", "se:cr:et"},
        {"two '@'", "rtsp://admin:pw@h/p@q", "rtsp://h/p@q", "admin", "pw"},
        {"no '@'", "rtsp://10.0.0.1:554/dl/s1", "rtsp://10.0.0.1:554/dl/s1", "", ""},
        {"no rtsp://", "http://a:b@h/p", "http://a:b@h/p", "", ""},
        {"text before the scheme", "xrtsp://a:b@h/p", "rtsp://h/p", "a", "b"},
        {"empty user information", "rtsp://@h/p", "rtsp://h/p", "", ""},
        {"empty", "", "", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string url = row.url;
        std::string user = "stale";
        std::string password = "stale";
        splitRtspCredentials(url, user, password);
        EXPECT_EQ(url, row.cleaned);
        EXPECT_EQ(user, row.user);
        EXPECT_EQ(password, row.password);
    }
}

TEST(UrlRetryDelay, FollowsTheScheduleAndItsBound) {
    struct Row {
        int retry;
        int64_t delayMs;
    } rows[] = {{0, -1}, {1, 100}, {9, 100}, {10, 200}, {14, 200}, {15, 500}, {135, 500}, {136, -1}, {-1, -1}};
    for (const Row& row : rows) EXPECT_EQ(urlRetryDelayMs(row.retry), row.delayMs) << row.retry;
}

// What both listeners heard once each has heard its finish and the engine
// has run what was posted before: anything late would come after this.
// Empty when the finishes do not come.
auto settledFinishes(Download& d) -> decltype(d.heard.finishes()) {
    if (!d.heard.waitFor(2) || !halvo::test::onEngine(TransferManager::instance().engine(), [] {})) return {};
    return d.heard.finishes();
}

class HalvoDownloadDevVideoDelegateTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(halvo::test::startDevMediaKinds({})); }
};

TEST_F(HalvoDownloadDevVideoDelegateTest, NotReadyTwiceThenOneStreamWithoutCredentialsInItsUrl) {
    PlatformSim sim;
    ASSERT_TRUE(sim.start(json::array(), {{"url_busy_calls", 2}, {"download_url_base", "rtsp://user:password@127.0.0.1:8554/dl/"}}))
        << sim.error();
    TestClock clock;
    Download d(sim, true, true, true, &clock);
    ASSERT_EQ(d.start(), 0);
    // The road ends once the source is set: its target cannot be made.
    ASSERT_TRUE(d.heard.waitFor(2));
    EXPECT_EQ(sim.loggedEntriesOf(HalvoGetDownloadUrlDelegate::kUrlPath).size(), 3u);
    const auto channels = sim.loggedEntriesOf(HalvoGetDownloadUrlDelegate::kAddChannelPath);
    ASSERT_EQ(channels.size(), 1u);
    const json body = json::parse(channels[0].value("body", ""), nullptr, false);
    EXPECT_EQ(body.value("startTime", 0), 90);
    EXPECT_EQ(body.value("endTime", 0), 120);
    EXPECT_EQ(clock.delays(), (std::vector<int64_t>{100, 100}));
    ASSERT_EQ(d.opened->rtspCount(), 1u);
    EXPECT_EQ(d.opened->rtsp[0], "rtsp://127.0.0.1:8554/dl/s1 user password");
    EXPECT_TRUE(d.opened->clientIds.empty());
    const std::thread::id engine = halvo::test::engineThreadId();
    for (const auto& f : d.heard.finishes()) {
        EXPECT_EQ(f.code, error::kCannotStart);
        EXPECT_EQ(f.thread, engine);
    }
    EXPECT_TRUE(sim.loggedEntriesOf(HalvoGetUserIdDelegate::kMediaListPath).empty());
}

TEST_F(HalvoDownloadDevVideoDelegateTest, ARefusalTellsEveryListenerOnceAndOpensNothing) {
    // A platform code of either sign is a refusal, and so is a success that
    // names no URL: none of them may open a stream on an empty address.
    struct Case {
        const char* what;
        std::string path;
        json rule;
        int code;
        int real;
    } cases[] = {
        {"a negative code for the URL", HalvoGetDownloadUrlDelegate::kUrlPath, {{"reply", {{"error_code", -80125}}}},
         -80125, -80125},
        {"a positive code for the URL", HalvoGetDownloadUrlDelegate::kUrlPath, {{"reply", {{"error_code", 3}}}},
         error::kCannotStart, 3},
        {"a positive code for the channel", HalvoGetDownloadUrlDelegate::kAddChannelPath,
         {{"reply", {{"error_code", 7}}}}, error::kCannotStart, 7},
        {"a success with an empty URL", HalvoGetDownloadUrlDelegate::kUrlPath, {{"patch", {{"result.url", ""}}}},
         error::kCannotStart, kNoUrl},
        {"a channel without a session id", HalvoGetDownloadUrlDelegate::kAddChannelPath,
         {{"patch", {{"result.sessionId", ""}}}}, error::kCannotStart, kNoUrl},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlatformSim sim;
        ASSERT_TRUE(sim.start(json::array({once(c.path, c.rule)}))) << sim.error();
        TestClock clock;
        Download d(sim, true, true, false, &clock);
        ASSERT_EQ(d.start(), 0);
        const auto finishes = settledFinishes(d);
        ASSERT_EQ(finishes.size(), 2u);
        for (size_t i = 0; i < finishes.size(); ++i) {
            EXPECT_EQ(finishes[i].listener, static_cast<int>(i));
            EXPECT_EQ(finishes[i].code, c.code);
            EXPECT_EQ(finishes[i].real, c.real);
            EXPECT_EQ(finishes[i].thread, halvo::test::engineThreadId());
        }
        EXPECT_EQ(d.opened->rtspCount(), 0u);
        EXPECT_TRUE(clock.delays().empty());
    }
}

TEST_F(HalvoDownloadDevVideoDelegateTest, NotReadyPastTheBoundEndsWithOneNotReady) {
    PlatformSim sim;
    ASSERT_TRUE(sim.start(json::array(), {{"url_busy_calls", 1000}})) << sim.error();
    TestClock clock;
    Download d(sim, true, true, false, &clock);
    ASSERT_EQ(d.start(), 0);
    const auto finishes = settledFinishes(d);
    ASSERT_EQ(finishes.size(), 2u);
    for (const auto& f : finishes) {
        EXPECT_EQ(f.code, kUrlNotReady);
        EXPECT_EQ(f.real, kUrlNotReady);
    }
    EXPECT_EQ(sim.loggedEntriesOf(HalvoGetDownloadUrlDelegate::kUrlPath).size(), 136u);
    std::vector<int64_t> expected(9, 100);
    expected.insert(expected.end(), 5, 200);
    expected.insert(expected.end(), 121, 500);
    EXPECT_EQ(clock.delays(), expected);
    EXPECT_EQ(d.opened->rtspCount(), 0u);
}

TEST_F(HalvoDownloadDevVideoDelegateTest, StopWhileWaitingEndsTheRetries) {
    PlatformSim sim;
    ASSERT_TRUE(sim.start(json::array(), {{"url_busy_calls", 1000}})) << sim.error();
    TestClock clock(true);
    Download d(sim, true, true, false, &clock);
    ASSERT_EQ(d.start(), 0);
    ASSERT_TRUE(clock.waitForDelays(1));
    d.stop();
    ASSERT_TRUE(d.heard.waitFor(2));
    // The wait that was due runs now and asks nothing.
    clock.runKept();
    ASSERT_TRUE(halvo::test::onEngine(TransferManager::instance().engine(), [] {}));
    ASSERT_TRUE(halvo::test::onEngine(TransferManager::instance().engine(), [] {}));
    EXPECT_EQ(sim.loggedEntriesOf(HalvoGetDownloadUrlDelegate::kUrlPath).size(), 1u);
    const auto finishes = d.heard.finishes();
    ASSERT_EQ(finishes.size(), 2u);
    for (const auto& f : finishes) EXPECT_EQ(f.code, error::kCannotStart);
    EXPECT_EQ(clock.delays().size(), 1u);
}

TEST_F(HalvoDownloadDevVideoDelegateTest, StopWithTheUrlRequestOutEndsWhenItIsAnswered) {
    PlatformSim sim;
    ASSERT_TRUE(sim.start(json::array(), {{"url_busy_calls", 1000}})) << sim.error();
    // The delegate's own timer: the stop may come during a wait or a request.
    Download d(sim, true, true, false, nullptr);
    ASSERT_EQ(d.start(), 0);
    d.stop();
    EXPECT_EQ(settledFinishes(d).size(), 2u);
    EXPECT_LE(sim.loggedEntriesOf(HalvoGetDownloadUrlDelegate::kUrlPath).size(), 1u);
}

TEST_F(HalvoDownloadDevVideoDelegateTest, UserIdRoads) {
    PlatformSim sim;
    ASSERT_TRUE(sim.start(json::array(), {{"media_user_id", 4242}})) << sim.error();
    struct Row {
        const char* name;
        bool platformFlag, withUrl, withUserId;
        int started;
        const char* clientId;  // nullptr: no device source
    } rows[] = {
        {"the platform's user id", false, false, true, 0, "4242"},
        {"no user-id delegate", false, true, false, error::kWrongRequest, nullptr},
        // The steps' own failure (no target) is the start's result here.
        {"flag set without a URL delegate", true, false, true, error::kCannotStart, "0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Download d(sim, row.platformFlag, row.withUrl, row.withUserId, nullptr);
        const size_t mediaLists = sim.loggedEntriesOf(HalvoGetUserIdDelegate::kMediaListPath).size();
        EXPECT_EQ(d.start(), row.started);
        if (row.clientId) {
            if (row.started == 0) {
                ASSERT_TRUE(d.heard.waitFor(2));
            }
            std::lock_guard<std::mutex> lock(d.opened->mutex);
            EXPECT_EQ(d.opened->clientIds, std::vector<std::string>{row.clientId});
            EXPECT_TRUE(d.opened->rtsp.empty());
        }
        const bool asked = row.clientId && std::string(row.clientId) != "0";
        EXPECT_EQ(sim.loggedEntriesOf(HalvoGetUserIdDelegate::kMediaListPath).size(), mediaLists + (asked ? 1 : 0));
        EXPECT_TRUE(sim.loggedEntriesOf(HalvoGetDownloadUrlDelegate::kUrlPath).empty());
    }
}

TEST_F(HalvoDownloadDevVideoDelegateTest, RequestsOfAnotherKindAreRefused) {
    PlatformSim sim;
    ASSERT_TRUE(sim.start()) << sim.error();
    {
        SCOPED_TRACE("an image request");
        Download d(sim, false, false, true, nullptr);
        d.delegate->request = std::make_shared<DownloadDevImageRequest>();
        EXPECT_EQ(d.start(), error::kWrongRequest);
    }
    {
        SCOPED_TRACE("parameters that are not the platform's");
        Download d(sim, false, false, true, nullptr);
        d.request->paramsDelegate = std::make_shared<halvo::test::FixedParamsDelegate>("k", "g");
        EXPECT_EQ(d.start(), error::kWrongRequest);
    }
    EXPECT_TRUE(sim.loggedEntriesOf("").empty());
}

TEST_F(HalvoDownloadDevVideoDelegateTest, AReleasedDelegateIgnoresItsLateAnswer) {
    PlatformSim sim;
    ASSERT_TRUE(sim.start(json::array({once(HalvoGetDownloadUrlDelegate::kUrlPath, {{"delay_ms", 300}})}))) << sim.error();
    // Counts what the answer posts: the answer's thread posts even for a
    // released delegate, and the posted task must find nobody.
    struct Posts {
        std::mutex mutex;
        std::condition_variable cond;
        int count = 0;
    };
    auto posts = std::make_shared<Posts>();
    auto opened = std::make_shared<Opened>();
    std::weak_ptr<HalvoDownloadDevVideoDelegate> weak;
    halvo::test::download::Heard* heard = nullptr;
    auto download = std::make_unique<Download>(sim, true, true, false, nullptr);
    {
        opened = download->opened;
        weak = download->delegate;
        heard = &download->heard;
        auto inner = download->delegate->poster;
        download->delegate->poster = [posts, inner](std::function<void()> task) {
            inner(std::move(task));
            std::lock_guard<std::mutex> lock(posts->mutex);
            ++posts->count;
            posts->cond.notify_all();
        };
        ASSERT_EQ(download->start(), 0);
        ASSERT_EQ(sim.entriesOf(HalvoGetDownloadUrlDelegate::kUrlPath, 1).size(), 1u);
        download->delegate.reset();
    }
    EXPECT_TRUE(weak.expired());
    {
        std::unique_lock<std::mutex> lock(posts->mutex);
        ASSERT_TRUE(posts->cond.wait_for(lock, halvo::test::kTransferDeadline, [&] { return posts->count >= 1; }));
    }
    ASSERT_TRUE(halvo::test::onEngine(TransferManager::instance().engine(), [] {}));
    EXPECT_EQ(opened->rtspCount(), 0u);
    EXPECT_TRUE(heard->finishes().empty());
}

}  // namespace
