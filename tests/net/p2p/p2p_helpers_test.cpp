#include "net/p2p/p2p_helpers.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

#include "net/p2p/p2p_error.h"
#include "net/p2p/p2p_http_client.h"
#include "net/p2p/relay_protocol.h"
#include "net/p2p/stream_request.h"
#include "tests/support/simulator.h"
#include "util/string/password_scrambler.h"

namespace knet::p2p {
namespace {

using nlohmann::json;
using halvo::test::Simulator;

TEST(P2PHelpersTest, ReplyErrorCode) {
    struct Row {
        json reply;
        int32_t code;
    };
    const Row rows[] = {
        {json::parse(R"({"error_code":0})"), 0},
        {json::parse(R"({"error_code":-40401})"), -40401},
        {json::parse(R"({"error_code":"0"})"), error::kBadBody},
        {json::parse(R"({"result":{}})"), error::kBadBody},
        {json::parse(R"([0])"), error::kBadBody},
        {json::parse(R"({"error_code":4294967296})"), error::kBadBody},
        // Numbers written as floating point count as long as they are whole
        // and fit a code.
        {json::parse(R"({"error_code":0.0})"), 0},
        {json::parse(R"({"error_code":-40401.0})"), -40401},
        {json::parse(R"({"error_code":-52212.0})"), error::kPrivacyAuth},
        {json::parse(R"({"error_code":-80703.0})"), error::kRelayPrepared},
        {json::parse(R"({"error_code":-2147483648.0})"), INT32_MIN},
        {json::parse(R"({"error_code":-2147483649.0})"), error::kBadBody},
        {json::parse(R"({"error_code":-0.5})"), error::kBadBody},
        {json::parse(R"({"error_code":1e300})"), error::kBadBody},
        {json::parse(R"({"error_code":-1e300})"), error::kBadBody},
        {json::parse(R"({"error_code":18446744073709551615})"), error::kBadBody},
        {json(json::value_t::discarded), error::kBadBody},
    };
    for (const Row& row : rows) EXPECT_EQ(kutil::errorCode(checkReplyErrorCode(row.reply)), row.code) << row.reply;
}

// One exchange with the camera's media road: the client's response head
// is waited for with a deadline.
struct Exchange {
    std::shared_ptr<P2PHTTPClient> client = P2PHTTPClient::create(aio::HTTPClient::kTransportTCP, streamRunnerOptions());
    std::mutex mutex;
    std::condition_variable cond;
    int heads = 0;

    Exchange() {
        client->setHeadToData(true);
        aio::HTTPClientCallbacks cb;
        cb.onData = [this](const char* data, int) {
            if (!data) return;
            std::lock_guard<std::mutex> lock(mutex);
            ++heads;
            cond.notify_all();
        };
        client->setCallbacks(cb, false);
    }
    // The callbacks go before the members they use: clearing them waits,
    // under the transport's mutex, for one that is running on the runner.
    ~Exchange() { client->setCallbacks(aio::HTTPClientCallbacks{}, false); }
    bool waitHeads(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        return cond.wait_for(lock, std::chrono::seconds(20), [&] { return heads >= n; });
    }
};

TEST(P2PHelpersTest, DigestAuthorizationAndDefaultHeadersReachTheCamera) {
    kutil::string::PasswordScramblerSettings settings;
    settings.fixedValue = "fixed-value-123";
    settings.table = "abcdefghijklmnopqrstuvwxyz";
    const auto saved = kutil::string::passwordScramblerSettings();
    ASSERT_TRUE(kutil::string::setPasswordScramblerSettings(settings));
    Simulator camera(Simulator::Kind::Camera);
    ASSERT_TRUE(camera.start({"--coap-port", "-1", "--media-port", "0", "--media-auth", "digest", "--account",
                              "admin=pw", "--scramble-fixed", settings.fixedValue, "--scramble-table", settings.table,
                              "--scramble-filler", "0", "--scramble-combine", "xor"}))
        << camera.error();
    auto params = std::make_shared<P2PParams>();
    params->strUserName = "admin";
    params->strPassword = "pw";
    EXPECT_EQ(kutil::errorCode(applyDigestAuthorization(params, nullptr)), error::kUnavailable);

    Exchange ex;
    auto info = std::make_shared<P2PClientInfo>();
    info->clientModel = "m";
    info->uuid = "u";
    setDefaultP2PHeaders(info, ex.client);
    setDefaultP2PHeaders(nullptr, ex.client);  // nothing happens
    ASSERT_FALSE(ex.client->setServer("127.0.0.1", camera.port("media")));
    ASSERT_FALSE(ex.client->sendRequest("POST", "/stream?x=1", nullptr, 0));
    ASSERT_TRUE(ex.waitHeads(1));
    ASSERT_FALSE(applyDigestAuthorization(params, ex.client));
    ASSERT_FALSE(ex.client->sendRequest("POST", "/stream?x=1", nullptr, 0));
    ASSERT_TRUE(ex.waitHeads(2));
    auto lines = camera.waitForLogLines(2);
    ASSERT_EQ(lines.size(), 2u);
    const json first = json::parse(lines[0]);
    const json second = json::parse(lines[1]);
    EXPECT_EQ(first["headers"]["Host"], "127.0.0.1");
    EXPECT_EQ(first["headers"]["Connection"], "keep-alive");
    EXPECT_EQ(first["headers"]["X-Client-Model"], "m");
    EXPECT_EQ(first["headers"]["X-Client-UUID"], "u");
    // Signed without the query, checked by the camera with hashlib.
    EXPECT_EQ(second["auth"]["ok"], true) << second.dump();
    EXPECT_EQ(second["auth"]["uri"], "/stream");
    EXPECT_EQ(second["status"], 200);
    kutil::string::setPasswordScramblerSettings(saved);
}

TEST(P2PHelpersTest, NoChallengeIsRefused) {
    Simulator camera(Simulator::Kind::Camera);
    ASSERT_TRUE(camera.start({"--coap-port", "-1", "--media-port", "0", "--media-auth", "no-challenge"}))
        << camera.error();
    Exchange ex;
    ASSERT_FALSE(ex.client->setServer("127.0.0.1", camera.port("media")));
    ASSERT_FALSE(ex.client->sendRequest("GET", "/stream", nullptr, 0));
    ASSERT_TRUE(ex.waitHeads(1));
    EXPECT_EQ(kutil::errorCode(applyDigestAuthorization(std::make_shared<P2PParams>(), ex.client)),
              error::kNoResponse);
}

}  // namespace
}  // namespace knet::p2p
