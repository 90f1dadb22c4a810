// The channel commands against the simulated management server through a
// started gateway: the bodies as the server reads them, a URL that is ready
// only at the fourth ask, and the server's faults.

#include "business/media/halvo_private_cloud_cmd_handler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/business/halvo/platform_sim_fixture.h"
#include "tests/business/media/halvo_private_cloud_support.h"

namespace {

using halvo::test::platform::once;
using halvo::test::platform::PlatformSim;
using halvo::test::privatecloud::Recorder;
using kbusiness::media::DeviceMediaID;
using kbusiness::media::HalvoPrivateCloudCmdHandler;
using kbusiness::media::HalvoPrivateCloudParams;
using kbusiness::media::PlaybackStartArgs;
using kbusiness::media::PreviewStartArgs;
using nlohmann::json;
using Handler = HalvoPrivateCloudCmdHandler;

class CmdHandlerAgainstTheServer : public testing::Test {
protected:
    void start(const json& rules = json::array()) {
        const json business = {{"stream_devices",
                                {{"dev1", {{"session_id", "S-1"}, {"url", "rtsp://u:pw@127.0.0.1:8554/a"},
                                           {"not_ready", 3}}},
                                 {"dev2", {{"channel_errors", {{"suspendPlayback", -80710}}}}}}}};
        ASSERT_TRUE(sim_.start(rules, business)) << sim_.error();
        auto gateway = sim_.gateway();
        handler_ = std::make_shared<Handler>(&listener_, Handler::platformSender([gateway] { return gateway; }),
                                             nullptr);
        handler_->setWakeSemaphore(wake_);
    }
    // Runs the handler as the player's thread does until `count` listener
    // calls have come or the deadline passes.
    bool runUntil(size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            const uint64_t seen = wake_->signalCount();
            handler_->process();
            if (listener_.events().size() >= count) return true;
            const int64_t retry = handler_->timeUntilRetry();
            const auto until = std::min(deadline, std::chrono::steady_clock::now() +
                                                      std::chrono::milliseconds(std::min<int64_t>(retry, 1000)));
            wake_->waitForSignalAfter(seen, until);
        }
        return false;
    }
    static DeviceMediaID item(const std::string& device) {
        DeviceMediaID id;
        id.deviceID = device;
        id.renderHandle = 5;
        return id;
    }

    PlatformSim sim_;
    Recorder listener_;
    std::shared_ptr<kutil::threads::Semaphore> wake_ = kutil::threads::Semaphore::create();
    std::shared_ptr<Handler> handler_;
};

TEST_F(CmdHandlerAgainstTheServer, APreviewGetsItsUrlAtTheFourthAsk) {
    start();
    ASSERT_TRUE(handler_->start(item("dev1"), 5, std::make_shared<PreviewStartArgs>(), nullptr, 1));
    ASSERT_TRUE(runUntil(1));
    EXPECT_EQ(listener_.events(), std::vector<std::string>{"url dev1 5 rtsp://u:pw@127.0.0.1:8554/a"});
    const auto adds = sim_.entriesOf(Handler::kAddPreviewChnPath, 1);
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0].value("body", ""), R"({"id":"dev1","streamType":0})");
    const auto gets = sim_.entriesOf(Handler::kGetPreviewUrlPath, 4);
    ASSERT_EQ(gets.size(), 4u);
    for (const json& e : gets) EXPECT_EQ(e.value("body", ""), R"({"id":"dev1","sessionId":"S-1"})");
    ASSERT_TRUE(handler_->deleteChannel());
    const auto deletes = sim_.entriesOf(Handler::kDelPreviewChnPath, 1);
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].value("refused", ""), "");
}

TEST_F(CmdHandlerAgainstTheServer, APlaybackAndItsControls) {
    start();
    auto args = std::make_shared<PlaybackStartArgs>();
    args->startTime = 1700000000000;
    args->endTime = 1700000600000;
    auto params = std::make_shared<HalvoPrivateCloudParams>();
    params->eventTypes = {1, 2};
    ASSERT_TRUE(handler_->start(item("dev2"), 5, args, params, 2));
    ASSERT_TRUE(runUntil(1));
    EXPECT_EQ(listener_.events()[0], "url dev2 5 rtsp://127.0.0.1:554/dev2");
    ASSERT_TRUE(handler_->seek(90500));
    ASSERT_TRUE(runUntil(2));
    ASSERT_TRUE(handler_->pause());
    ASSERT_TRUE(runUntil(3));
    EXPECT_EQ(listener_.events()[1], "control-done dev2 5 5");
    EXPECT_EQ(listener_.events()[2], "control-failed dev2 5 4 -80710");
    for (const char* path : {Handler::kAddPlaybackChnPath, Handler::kGetPlaybackUrlPath, Handler::kSetPlaybackCfgPath,
                             Handler::kSuspendPlaybackPath}) {
        const auto entries = sim_.entriesOf(path, 1);
        ASSERT_EQ(entries.size(), 1u) << path;
        EXPECT_EQ(entries[0].value("refused", ""), "") << path;
    }
    EXPECT_EQ(sim_.entriesOf(Handler::kSetPlaybackCfgPath, 1)[0].value("body", ""),
              R"({"id":[{"sessionId":"s-dev2","videoDevId":"dev2"}],"startTime":90})");
}

TEST_F(CmdHandlerAgainstTheServer, ServerFaultsEndTheWait) {
    struct Row {
        json rule;
        const char* event;
    } rows[] = {
        {{{"status", 500}}, "failed dev1 5 -600142"},
        {{{"fault", "non_json"}}, "failed dev1 5 -600005"},
        {{{"fault", "empty"}}, "failed dev1 5 -600003"},
        {{{"reply", {{"error_code", "0"}}}}, "failed dev1 5 -600005"},
        {{{"wrong_type", {"result.url"}}}, "failed dev1 5 -600005"},
        {{{"patch", {{"result", json::array({1})}}}}, "failed dev1 5 -600005"},
    };
    json rules = json::array();
    for (const Row& row : rows) rules.push_back(once(Handler::kGetPreviewUrlPath, row.rule));
    start(rules);
    for (const Row& row : rows) {
        listener_.clear();
        ASSERT_TRUE(handler_->start(item("dev1"), 5, std::make_shared<PreviewStartArgs>(), nullptr, 1));
        ASSERT_TRUE(runUntil(1)) << row.rule.dump();
        EXPECT_EQ(listener_.events(), std::vector<std::string>{row.event}) << row.rule.dump();
    }
}

}  // namespace
