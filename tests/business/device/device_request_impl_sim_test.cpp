// The device request channel against the simulated camera over the direct
// HTTP road: the login retry with every password form, synchronous and
// asynchronous, the device's refusals, expired tokens, cancels and a stopped
// gateway, and what the most verbose log holds after a login.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "business/device/device_login.h"
#include "business/device/device_request_error.h"
#include "net/utils/gateway_error_codes.h"
#include "tests/business/device/direct_road.h"
#include "tests/net/gateway/deep_json.h"
#include "tests/support/log_capture.h"
#include "util/string/password_scrambler.h"
#include "util/string/url_coding.h"

namespace {

using halvo::test::device::DirectRoad;
using halvo::test::device::LoginCamera;
using kbusiness::device::DeviceCommParam;
using kbusiness::device::DeviceRequestImpl;
using kbusiness::device::DeviceResponse;
using nlohmann::json;
using namespace std::chrono_literals;

// Long enough for any loaded machine; only a fault makes a test wait this long.
constexpr auto kPatience = 30s;
const std::string kRequest = R"({"method":"get","device_info":{"name":["basic_info"]}})";
constexpr const char* kPassword = "Cam-Pa55word!";

// The RSA key pair of the simulated camera, made once for the run.
const std::string& cameraKey() {
    static halvo::test::TempDir dir;
    static const std::string path = halvo::test::device::makeRsaKey(dir, "camera.pem", 1024);
    return path;
}

// The reply of one send, synchronous or asynchronous.
DeviceResponse sendOnce(const std::shared_ptr<DeviceRequestImpl>& channel, bool async,
                        const std::string& text = kRequest, int timeoutMs = -1) {
    if (!async) return channel->sendSync(text, 1, timeoutMs);
    auto done = std::make_shared<std::promise<DeviceResponse>>();
    // The id is 0 only when there is no gateway, and then the callback has
    // already run.
    channel->sendAsync(text, [done](DeviceResponse& reply) { done->set_value(reply); }, 1, timeoutMs);
    auto future = done->get_future();
    if (future.wait_for(kPatience) != std::future_status::ready) {
        ADD_FAILURE() << "no callback";
        return DeviceResponse();
    }
    return future.get();
}

// The reply the device sent for a logged request (its text values
// percent-decoded, as the client reads login replies).
json replyOf(const json& entry) {
    if (!entry.contains("reply") || !entry["reply"].is_string()) return json();
    return json::parse(kutil::string::urlDecode(entry["reply"].get<std::string>()), nullptr, false);
}

int32_t bodyCode(const std::string& body) {
    const json reply = json::parse(body, nullptr, false);
    return reply.is_object() ? reply.value("error_code", 12345) : 12345;
}

class DeviceLoginSimTest : public ::testing::TestWithParam<bool> {
protected:
    bool async() const { return GetParam(); }

    void start(std::vector<std::string> args) { ASSERT_TRUE(camera_.start(std::move(args))) << camera_.error(); }

    // The camera's log entries once it has logged `count` requests.
    std::vector<json> entries(size_t count) { return camera_.entries(count); }

    LoginCamera camera_;
    DirectRoad road_;
};

// One password form on offer and what the device sees of it.
struct FormCase {
    const char* name;
    std::vector<std::string> cameraArgs;
    bool rsaKey;
    std::string password;
    const char* form;         // the form the device found
    const char* encryptType;  // "encrypt_type" as sent
    const char* md5Flag;      // "md5_encrypt_type" as sent
};

std::vector<FormCase> formCases() {
    return {
        {"Scrambled", {"--encrypt-types", "1"}, false, kPassword, "scrambled", "1", ""},
        {"NothingElseOffered", {"--encrypt-types", ""}, false, kPassword, "scrambled", "1", ""},
        {"Rsa", {"--encrypt-types", "1,2"}, true, kPassword, "rsa", "2", ""},
        {"RsaKeyAsPem", {"--encrypt-types", "2,1", "--key-form", "pem"}, true, kPassword, "rsa", "2", ""},
        {"Md5", {"--encrypt-types", "1,2,3"}, true, kPassword, "md5", "3", ""},
        {"Md5FlagOverRsa", {"--encrypt-types", "1,2", "--md5-encrypt-type", "1"}, true, kPassword, "md5", "2",
         "1"},
        // The digest needs no key: one that is no RSA key does not stop it.
        {"Md5WithAKeyThatIsNoRsaKey", {"--encrypt-types", "1,3", "--key-text", "bm90IGEga2V5"}, false, kPassword,
         "md5", "3", ""},
        {"LongPassword", {"--encrypt-types", "1,2"}, true, std::string(40, 'p') + "\xc3\xa9", "rsa", "2", ""},
        {"NoPassword", {"--encrypt-types", "1,2,3"}, true, "", "no_password", "3", ""},
    };
}

TEST_P(DeviceLoginSimTest, EveryPasswordFormLogsInAndResendsWithTheToken) {
    for (const FormCase& c : formCases()) {
        SCOPED_TRACE(c.name);
        LoginCamera camera;
        std::vector<std::string> args = c.cameraArgs;
        args.insert(args.end(), {"--account", "admin=" + c.password});
        if (c.rsaKey) {
            ASSERT_FALSE(cameraKey().empty());
            args.insert(args.end(), {"--rsa-key", cameraKey()});
        }
        ASSERT_TRUE(camera.start(args)) << camera.error();
        auto param = camera.param(c.password);
        const DeviceResponse reply = sendOnce(road_.channel(param), async());

        EXPECT_EQ(reply.code, 0);
        const json body = json::parse(reply.body, nullptr, false);
        ASSERT_TRUE(body.is_object()) << reply.body;
        EXPECT_EQ(body["error_code"], 0);
        EXPECT_EQ(body["device_info"]["basic_info"]["dev_id"], "SIMCAM0001");

        const auto log = camera.entries(4);
        ASSERT_EQ(log.size(), 4u);
        // Refused without a token, the probe, the credentials, the resend.
        EXPECT_EQ(log[0]["path"], "/");
        EXPECT_EQ(log[0]["token_state"], "none");
        EXPECT_EQ(replyOf(log[0])["error_code"], -40401);
        EXPECT_EQ(log[1]["login"]["step"], "probe");
        EXPECT_TRUE(log[1]["login"]["user"].is_null());
        const json& login = log[2]["login"];
        EXPECT_EQ(login["step"], "credentials");
        EXPECT_EQ(login["form"], c.form);
        EXPECT_EQ(login["encrypt_type"], c.encryptType);
        EXPECT_EQ(login["md5_encrypt_type"], c.md5Flag);
        EXPECT_EQ(login["user"], "admin");
        EXPECT_EQ(login["matched"], true) << login.dump();
        EXPECT_EQ(login["outcome"], "token");
        const std::string token = param->token();
        EXPECT_FALSE(token.empty());
        EXPECT_EQ(log[3]["path"], "/stok=" + token + "/ds");
        EXPECT_EQ(log[3]["token_state"], "login");
        EXPECT_EQ(log[3]["body"], kRequest);
    }
}

TEST_P(DeviceLoginSimTest, LoginUserKindOneNamesAdminInTheProbe) {
    start({"--encrypt-types", "1", "--account", std::string("admin=") + kPassword});
    auto param = camera_.param(kPassword);
    param->loginUser = 1;
    EXPECT_EQ(sendOnce(road_.channel(param), async()).code, 0);
    const auto log = entries(2);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1]["login"]["user"], "admin");
    EXPECT_EQ(log[1]["body"], R"({"method":"do","login":{"username":"admin"}})");
}

// A login that fails: the caller gets `code`, no token is kept, and the
// device saw exactly `steps` requests.
struct RefusalCase {
    const char* name;
    std::vector<std::string> cameraArgs;
    std::string password;
    int32_t code;
    size_t steps;
};

TEST_P(DeviceLoginSimTest, FailedLoginsEndWithTheirCodeAndKeepNoToken) {
    const std::string account = std::string("admin=") + kPassword;
    const RefusalCase cases[] = {
        {"WrongPassword", {"--encrypt-types", "1", "--account", account}, "wrong", -40401, 3},
        {"WrongPasswordMd5", {"--encrypt-types", "1,2,3", "--rsa-key", cameraKey(), "--account", account},
         "wrong", -40401, 3},
        {"AccountOutsideRoot", {"--encrypt-types", "1", "--account", account, "--group", "admin=operator"},
         kPassword, kbusiness::device::error::kLoginFailed, 3},
        // Offered forms that need the device's key, without one: the
        // scrambled password is never sent instead.
        {"RsaOfferedWithoutKey", {"--encrypt-types", "1,2", "--account", account}, kPassword,
         kbusiness::device::error::kLoginFailed, 2},
        {"Md5OfferedWithoutKey", {"--encrypt-types", "1,3", "--account", account}, kPassword,
         kbusiness::device::error::kLoginFailed, 2},
        {"KeyThatIsNoKey", {"--encrypt-types", "1,2", "--key-text", "bm90IGEga2V5", "--account", account},
         kPassword, kbusiness::device::error::kLoginFailed, 2},
        // A token that cannot go into the request path.
        {"TokenWithSlash", {"--encrypt-types", "1", "--account", account, "--login-token", "ab/../cd"},
         kPassword, kbusiness::device::error::kLoginFailed, 3},
        {"TokenWithSpace", {"--encrypt-types", "1", "--account", account, "--login-token", "ab cd"},
         kPassword, kbusiness::device::error::kLoginFailed, 3},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoginCamera camera;
        ASSERT_TRUE(camera.start(c.cameraArgs)) << camera.error();
        auto param = camera.param(c.password);
        param->setToken("left-from-before");
        const DeviceResponse reply = sendOnce(road_.channel(param), async());
        EXPECT_EQ(reply.code, c.code) << reply.body;
        EXPECT_EQ(param->token(), "");
        const auto log = camera.entries(c.steps);
        EXPECT_EQ(log.size(), c.steps);
        // The request went out with the old token, which the device did not know.
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log[0]["token_state"], "unknown");
    }
}

TEST_P(DeviceLoginSimTest, LockedDeviceAnswersWithItsCodeAndTheSecondsLeft) {
    start({"--encrypt-types", "1", "--locked-for", "600"});
    auto param = camera_.param(kPassword);
    const DeviceResponse reply = sendOnce(road_.channel(param), async());
    EXPECT_EQ(reply.code, -40401);
    const json body = json::parse(reply.body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << reply.body;
    EXPECT_EQ(body["data"]["code"], -40404);
    EXPECT_GT(body["data"]["sec_left"].get<int>(), 0);
    EXPECT_LE(body["data"]["sec_left"].get<int>(), 600);
    EXPECT_EQ(param->token(), "");
    const auto log = entries(2);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1]["login"]["outcome"], "locked");
}

TEST_P(DeviceLoginSimTest, LockOutAfterWrongPasswordsEndsEachLoginOnce) {
    start({"--encrypt-types", "1", "--lock-after", "2", "--account", std::string("admin=") + kPassword});
    auto param = camera_.param("wrong");
    EXPECT_EQ(sendOnce(road_.channel(param), async()).code, -40401);
    const DeviceResponse second = sendOnce(road_.channel(param), async());
    EXPECT_EQ(second.code, -40401);
    EXPECT_EQ(json::parse(second.body, nullptr, false)["data"]["code"], -40404);
    const auto log = entries(6);
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[5]["login"]["outcome"], "locked");
}

TEST_P(DeviceLoginSimTest, ExpiredTokenLeadsToOneFreshLogin) {
    start({"--encrypt-types", "1", "--token-requests", "2", "--account", std::string("admin=") + kPassword});
    auto param = camera_.param(kPassword);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const DeviceResponse reply = sendOnce(road_.channel(param), async());
        EXPECT_EQ(reply.code, 0);
        EXPECT_EQ(bodyCode(reply.body), 0);
    }
    const std::string firstToken = entries(4)[3]["token"];
    // 1: login and resend (the token's first request); 2: its second;
    // 3: refused as expired, one fresh login, resend with the new token.
    const auto log = entries(9);
    ASSERT_EQ(log.size(), 9u);
    EXPECT_EQ(log[4]["token_state"], "login");
    EXPECT_EQ(log[5]["token_state"], "expired");
    EXPECT_EQ(log[6]["login"]["step"], "probe");
    EXPECT_EQ(log[7]["login"]["outcome"], "token");
    EXPECT_EQ(log[8]["token_state"], "login");
    EXPECT_NE(log[8]["token"], firstToken);
    EXPECT_EQ(log[8]["token"], param->token());
}

TEST_P(DeviceLoginSimTest, DeviceThatStillRefusesAfterTheLoginGetsItsReplyReturned) {
    for (const char* code : {"-40409", "-40401"}) {
        SCOPED_TRACE(code);
        LoginCamera camera;
        ASSERT_TRUE(camera.start({"--encrypt-types", "1", "--refuse-after-login", code, "--account",
                                  std::string("admin=") + kPassword}))
            << camera.error();
        const DeviceResponse reply = sendOnce(road_.channel(camera.param(kPassword)), async());
        EXPECT_EQ(reply.code, 0);
        EXPECT_EQ(bodyCode(reply.body), std::stoi(code));
        const auto log = camera.entries(4);
        ASSERT_EQ(log.size(), 4u);
        EXPECT_EQ(log[3]["token_state"], "refused_after_login");
        // Nothing after the one login.
        EXPECT_EQ(camera.simulator().logLines().size(), 4u);
    }
}

TEST_P(DeviceLoginSimTest, DeviceReachedThroughTheCloudIsNeverLoggedInto) {
    start({"--encrypt-types", "1"});
    auto param = camera_.param(kPassword);
    param->directConnection = 0;
    const DeviceResponse reply = sendOnce(road_.channel(param), async());
    EXPECT_EQ(reply.code, 0);
    EXPECT_EQ(bodyCode(reply.body), -40401);
    EXPECT_EQ(entries(1).size(), 1u);
    EXPECT_EQ(camera_.simulator().logLines().size(), 1u);
}

TEST_P(DeviceLoginSimTest, CancelledChannelSendsNothing) {
    start({"--encrypt-types", "1"});
    auto channel = road_.channel(camera_.param(kPassword));
    EXPECT_FALSE(channel->markCancelled());
    EXPECT_TRUE(channel->markCancelled());
    if (async()) {
        bool called = false;
        EXPECT_EQ(channel->sendAsync(kRequest, [&](DeviceResponse&) { called = true; }, 1, -1), 0u);
        EXPECT_FALSE(called);
    } else {
        const DeviceResponse reply = channel->sendSync(kRequest, 1, -1);
        EXPECT_EQ(reply.code, kbusiness::device::error::kCancelled);
        EXPECT_EQ(reply.body, "");
    }
    // A request that is sent afterwards is the first the device sees.
    EXPECT_EQ(road_.channel(camera_.param(kPassword))->sendAndWait(kRequest, 1, -1).code, 0);
    const auto log = entries(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(replyOf(log[0])["error_code"], -40401);
}

// Waits until the channel has a request in flight.
bool waitInFlight(const std::shared_ptr<DeviceRequestImpl>& channel) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!channel->currentRequest()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST_P(DeviceLoginSimTest, CancelEndsARequestInFlight) {
    // The device answers long after the wait below gives up; a request
    // timeout longer still.
    start({"--delay-ms", "120000"});
    auto channel = road_.channel(camera_.param(kPassword));
    auto finished = std::make_shared<std::promise<DeviceResponse>>();
    auto future = finished->get_future();
    std::thread caller;
    if (async()) {
        EXPECT_NE(channel->sendAsync(
                      kRequest, [finished](DeviceResponse& reply) { finished->set_value(reply); }, 1,
                      300000),
                  0u);
    } else {
        caller = std::thread([&] { finished->set_value(channel->sendSync(kRequest, 1, 300000)); });
    }
    ASSERT_TRUE(waitInFlight(channel));
    auto inFlight = channel->currentRequest();
    EXPECT_FALSE(channel->markCancelled());
    EXPECT_TRUE(inFlight->cancelled.load());
    if (async()) {
        // The service drops the cancelled request: no callback follows.
        EXPECT_NE(future.wait_for(0s), std::future_status::ready);
    } else {
        ASSERT_EQ(future.wait_for(kPatience), std::future_status::ready);
        caller.join();
        EXPECT_EQ(future.get().code, kbusiness::device::error::kCancelled);
    }
    EXPECT_TRUE(channel->markCancelled());
}

// A channel let go while its asynchronous request is in flight: the reply
// finds it gone, says so in one error line, and calls nobody.
TEST_P(DeviceLoginSimTest, ReplyForAReleasedChannelCallsNobody) {
    if (!async()) GTEST_SKIP() << "a synchronous caller holds its channel until the reply";
    start({"--delay-ms", "300"});
    auto channel = road_.channel(camera_.param(kPassword));
    halvo::test::LogCapture log;
    auto called = std::make_shared<std::atomic<int>>(0);
    const uint32_t id = channel->sendAsync(kRequest, [called](DeviceResponse&) { ++*called; }, 1, 30000);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(waitInFlight(channel));
    std::weak_ptr<DeviceRequestImpl> gone = channel;
    channel.reset();
    ASSERT_TRUE(gone.expired()) << "nothing but the caller holds a channel";

    const std::string line = "DeviceRequestImpl [" + std::to_string(id) + "] Has been deleted\n";
    std::string lines;
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (lines.find(line) == std::string::npos && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(2ms);
        lines += log.take();
    }
    EXPECT_NE(lines.find("DeviceRequest: " + line), std::string::npos) << lines;
    EXPECT_EQ(called->load(), 0);
    EXPECT_EQ(entries(1).size(), 1u) << "the reply needed a login, and none was tried";
}

TEST_P(DeviceLoginSimTest, StoppedGatewayEndsTheCallerInFlight) {
    start({"--delay-ms", "120000"});
    auto channel = road_.channel(camera_.param(kPassword));
    auto finished = std::make_shared<std::promise<DeviceResponse>>();
    auto future = finished->get_future();
    std::thread caller;
    if (async()) {
        channel->sendAsync(kRequest, [finished](DeviceResponse& reply) { finished->set_value(reply); }, 1,
                           300000);
    } else {
        caller = std::thread([&] { finished->set_value(channel->sendSync(kRequest, 1, 300000)); });
    }
    ASSERT_TRUE(waitInFlight(channel));
    road_.shutdown();
    ASSERT_EQ(future.wait_for(kPatience), std::future_status::ready);
    if (caller.joinable()) caller.join();
    EXPECT_EQ(future.get().code, knet::gateway::error::kServiceNotRegistered);
    // A send after the gateway has gone is answered at once.
    EXPECT_EQ(sendOnce(road_.channel(camera_.param(kPassword)), async()).code,
              knet::gateway::error::kServiceNotRegistered);
}

TEST_P(DeviceLoginSimTest, MostVerboseLogHoldsNoSecretOfTheLogin) {
    const std::string nonce = "n0nce7e57a1b2c3d4e5f60718293a4b5";
    const std::string token = "70ke9a8b7c6d5e4f3a2b1c0d9e8f7a6b";
    start({"--encrypt-types", "1,2", "--rsa-key", cameraKey(), "--nonce", nonce, "--login-token", token,
           "--account", std::string("admin=") + kPassword});
    halvo::test::LogCapture capture;
    auto param = camera_.param(kPassword);
    const DeviceResponse reply = sendOnce(road_.channel(param), async());
    // A second device request with the token in its path.
    const DeviceResponse again = sendOnce(road_.channel(param), async());
    const std::string logged = capture.take();
    ASSERT_EQ(reply.code, 0);
    ASSERT_EQ(again.code, 0);
    ASSERT_EQ(param->token(), token);

    const auto log = entries(5);
    ASSERT_EQ(log.size(), 5u);
    const std::string key = replyOf(log[1])["data"]["key"];
    const json credentials = json::parse(log[2]["body"].get<std::string>());
    const std::string sentPassword = credentials["login"]["password"];
    std::string scrambled;
    kutil::string::scramblePassword(kPassword, &scrambled);

    // The request lines are there, so the log was written at all.
    EXPECT_NE(logged.find("Device Send Request"), std::string::npos);
    EXPECT_NE(logged.find("/stok=***/ds"), std::string::npos);
    const std::vector<std::pair<const char*, std::string>> secrets = {
        {"password", kPassword},
        {"scrambled password", scrambled},
        {"password value sent", sentPassword},
        {"its decoded form", kutil::string::urlDecode(sentPassword)},
        {"device key", key.substr(key.size() / 2, 40)},
        {"nonce", nonce},
        {"token", token},
    };
    for (const auto& [what, secret] : secrets) {
        ASSERT_GE(secret.size(), 10u) << what;
        EXPECT_EQ(logged.find(secret), std::string::npos) << what << " in the log";
    }
}

// A recorder's yes that carries no answer of its camera is refused as not
// JSON: a "content" nested a hundred thousand deep (writing it out for the
// caller would have overflowed the stack), and the camera's own text that
// was no JSON, passed on as a string.
TEST_P(DeviceLoginSimTest, ForwardedContentThatIsNoCameraAnswerIsRefusedAsNotJson) {
    const std::pair<const char*, std::string> replies[] = {
        {"deeply nested", halvo::test::gateway::hostileReply(R"({"error_code":0,"content":)", "}")},
        {"camera text", R"({"error_code":0,"content":"<html>busy</html>"})"},
    };
    for (const auto& [name, raw] : replies) {
        SCOPED_TRACE(name);
        halvo::test::TempDir dir;
        const json scenario = {{"rules", json::array({{{"raw", raw}}})}};
        std::ofstream(dir.file("recorder.json")) << scenario.dump();
        halvo::test::Simulator recorder(halvo::test::Simulator::Kind::Camera);
        ASSERT_TRUE(recorder.start({"--coap-port", "-1", "--scenario", dir.file("recorder.json")}))
            << recorder.error();
        auto param = std::make_shared<DeviceCommParam>();
        param->deviceId = "nvr-1";
        param->directConnection = 1;
        param->host = "127.0.0.1";
        param->port = recorder.port("http");
        param->channelMode = true;
        param->channel = 1;

        const DeviceResponse reply = sendOnce(road_.channel(param), async());
        EXPECT_EQ(reply.code, knet::gateway::error::kReplyNotJson);
        EXPECT_TRUE(reply.body.empty());
        const auto log = recorder.waitForLogLines(1);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(json::parse(log[0])["rule"], 0) << "the reply went out";
    }
}

INSTANTIATE_TEST_SUITE_P(SyncAndAsync, DeviceLoginSimTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Async" : "Sync";
                         });

}  // namespace
