// Damaged management-server replies for every channel command: nothing
// escapes the reader, every reply ends in exactly one outcome or in a retry,
// and a URL that is told always is a text the server sent.

#include "business/media/halvo_private_cloud_cmd_handler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/business/halvo/mutated_reply.h"
#include "tests/business/media/halvo_private_cloud_support.h"
#include "tests/support/fixed_seed.h"
#include "util/log/log.h"

namespace {

using halvo::test::privatecloud::Recorder;
using halvo::test::privatecloud::RecordingSender;
using kbusiness::media::DeviceMediaID;
using kbusiness::media::HalvoPrivateCloudCmdHandler;
using kbusiness::media::HalvoPrivateCloudParams;
using kbusiness::media::PlaybackStartArgs;
using kbusiness::media::PreviewStartArgs;
using nlohmann::json;
using Handler = HalvoPrivateCloudCmdHandler;

// Keeps the 100,000 reads off the console.
class QuietLog {
public:
    QuietLog() : level_(kutil::Log::level()) { kutil::Log::setLevel(kutil::Log::Error + 1); }
    ~QuietLog() { kutil::Log::setLevel(level_); }

private:
    int level_;
};

TEST(CmdHandlerFuzz, DamagedRepliesNeverEscape) {
    const uint32_t seed = halvo::test::testSeed();
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    QuietLog quiet;
    const json bases[] = {
        {{"error_code", 0}, {"result", {{"sessionId", "s1"}}}},
        {{"error_code", 0}, {"result", {{"url", "rtsp://u:p@127.0.0.1/x"}}}},
        {{"error_code", 0}, {"result", json::array({{{"errorCode", 0}, {"sessionId", "p1"}}})}},
        {{"error_code", 0}, {"result", json::array({{{"errorCode", 0}, {"url", "rtsp://h/p"}}})}},
        {{"error_code", 0}, {"result", json::array({{{"errorCode", 0}}})}},
    };
    constexpr int kRuns = 100000;
    int urls = 0;
    int failures = 0;
    for (int i = 0; i < kRuns; ++i) {
        const int stage = static_cast<int>(rng() % 5);
        Recorder listener;
        RecordingSender sender;
        int64_t now = 0;
        auto handler = std::make_shared<Handler>(&listener, sender.sender(), [&now] { return now; });
        DeviceMediaID item;
        item.deviceID = "dev1";
        const bool preview = stage < 2;
        if (preview) {
            ASSERT_TRUE(handler->start(item, 1, std::make_shared<PreviewStartArgs>(), nullptr, 1));
        } else {
            auto args = std::make_shared<PlaybackStartArgs>();
            args->startTime = 5000;
            args->endTime = 9000;
            auto params = std::make_shared<HalvoPrivateCloudParams>();
            params->eventTypes = {1};
            ASSERT_TRUE(handler->start(item, 1, args, params, 2));
        }
        // Bring the handler to the stage whose reply is damaged.
        if (stage == 1) sender.answer(0, R"({"error_code":0,"result":{"sessionId":"s1"}})");
        if (stage >= 3) sender.answer(0, R"({"error_code":0,"result":[{"errorCode":0,"sessionId":"p1"}]})");
        if (stage == 4) {
            handler->process();
            sender.answer(1, R"({"error_code":0,"result":[{"errorCode":0,"url":"rtsp://h/p"}]})");
            handler->process();
            listener.clear();
            ASSERT_TRUE(handler->pause());
        }
        handler->process();
        const std::string body = halvo::test::platform::mutatedBody(bases[stage], rng);
        SCOPED_TRACE(body);
        sender.answer(sender.count() - 1, body);
        handler->process();
        const auto events = listener.events();
        ASSERT_LE(events.size(), 1u);
        if (events.empty()) {
            // Only a retry, the next command or a second open may follow.
            EXPECT_TRUE(handler->timeUntilRetry() != Handler::kNoRetry || sender.count() > 1u) << "a reply that ended nowhere";
            continue;
        }
        if (events[0].rfind("url ", 0) == 0) {
            ++urls;
            const json reply = json::parse(body, nullptr, false);
            ASSERT_TRUE(reply.is_object());
            const json& result = reply.at("result");
            const json& holder = result.is_array() ? result.at(0) : result;
            EXPECT_EQ(events[0], "url dev1 1 " + holder.at("url").get<std::string>());
        } else {
            ++failures;
        }
    }
    EXPECT_GT(urls, 0);
    EXPECT_GT(failures, 0);
}

}  // namespace
