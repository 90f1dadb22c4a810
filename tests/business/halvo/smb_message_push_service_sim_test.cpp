/*
 * Runs the message push service against a simulated push server and a simulated cloud, and checks
 * what it sends and what it hands to listeners. One fixture follows registrations: the handshake
 * may bring a token, the gateway posts terminal info, token and upload request, and the cloud's
 * log shows them as they arrived. The other follows incoming frames, which the service
 * acknowledges, parses and passes to recording listeners. With either fixture the push server must
 * run before the service is created, because the service's settings take that server's port.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/smb_message_push_service.h"
#include "net/gateway/gateway_endpoints.h"
#include "net/gateway/service_gateway.h"
#include "net/gateway/smb_service_gate_way_context.h"
#include "tests/business/halvo/push_sim_fixture.h"
#include "tests/net/gateway/cloud_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using kbusiness::HalvoBusiness::message::PushBannerMessage;
using kbusiness::HalvoBusiness::message::SMBLongConnectionPushMsgRequest;
using kbusiness::HalvoBusiness::message::SMBMessagePushService;
using kbusiness::message::PushClientInfo;
using nlohmann::json;
namespace push = halvo::test::push;

// Given both to the simulator on its command line and to the context as the cloud token. The
// upload request's cookie state is checked against this pairing, so both sides have to change
// together.
constexpr const char* kCookie = "SIMSESSION=push-cookie";
// Compared byte for byte with the logged body, so key order and spacing count. The 63 at the end
// comes from setVersionCode(63) in startService().
constexpr const char* kTerminalInfoBody =
    R"({"isFirstConnect":false,"os":"ANDROID","packageName":"com.quorvex.halvo.test",)"
    R"("support":{"supportBadge":true,"supportDevType":["*"],"supportMsg":["nmsAlarmMsg","halvoDeviceMsg"]},)"
    R"("versionCode":63})";

// Fixed values, so a second info() call gives the signature check the same input the service was
// started with, and the upload body's appId and termId can be written out literally.
PushClientInfo info() {
    return {"HalvoSystem_Windows", "0D15EA5E-2222-4333-8444-555566667777", "Linux 6.1", "1.0.0.7", "Unknown",
            "zh-CN", "Debian GNU/Linux 12"};
}

// The consumer cloud's business API and the business cloud, both from the
// simulated server, behind a gateway context of the test's own.
class CloudPeer {
public:
    // The steps depend on each other: the scenario file must exist before the simulator reads it,
    // the simulator must be up before its port can be asked for, and the context needs that port
    // in its endpoints. A false return before the context is made leaves gateway() with nothing to
    // dereference, so callers assert on the result.
    bool start(const json& rules = json::array()) {
        const halvo::test::TestCertificate& cert = halvo::test::localhostCertificate();
        const auto keys = halvo::test::cloud::testSigningSettings();
        const std::string scenario = dir_.file("scenario.json");
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before the simulator starts.
        std::ofstream(scenario) << json{{"rules", rules}}.dump();
        if (!sim_.start({"--scenario", scenario, "--cert", cert.chainPath, "--key", cert.keyPath, "--signing-secret",
                         keys.signingSecret, "--access-key-id", keys.accessKeyId, "--cookie", kCookie})) {
            return false;
        }
        auto endpoints = kbusiness::gateway::defaultGatewayEndpoints();
        // Both clouds share one host and one port, so a log entry is told apart by its path and
        // not by where it was sent.
        endpoints.businessAppCloudUrl = "https://localhost";
        endpoints.businessCloudUrl = "https://localhost";
        endpoints.port = sim_.port("https");
        context_ = std::make_unique<kbusiness::gateway::SMBServiceGateWayContext>(endpoints);
        context_->setCloudToken(kCookie);
        return halvo::test::gateway::GatewayBarrier(*context_->gateway()).settle();
    }
    std::shared_ptr<knet::gateway::ServiceGateway> gateway() { return context_->gateway(); }
    // Returns the logged requests whose path ends with pathEnd, in log order. The default empty
    // ending matches each line, even one that is not a JSON object, so entries().size() is the
    // number of log lines. A suffix lets "/uploadAndroidPushToken" find the full
    // "/korrin/logManager/v2/app/uploadAndroidPushToken".
    std::vector<json> entries(const std::string& pathEnd = "") const {
        std::vector<json> out;
        for (const std::string& line : sim_.logLines()) {
            // With exceptions off, a line that does not parse becomes a discarded value. The
            // is_object() test then gives it an empty path instead of letting value() throw.
            json e = json::parse(line, nullptr, false);
            const std::string path = e.is_object() ? e.value("path", "") : "";
            if (path.size() >= pathEnd.size() && path.compare(path.size() - pathEnd.size(), pathEnd.size(), pathEnd) == 0) {
                out.push_back(e);
            }
        }
        return out;
    }
    size_t count(const std::string& pathEnd) const { return entries(pathEnd).size(); }
    std::string log() const {
        std::string all;
        for (const std::string& line : sim_.logLines()) all += line + "\n";
        return all;
    }
    void stopGateway() { context_.reset(); }

private:
    // Members are destroyed in reverse order: the context first, while the simulator still runs,
    // then the simulator, and last the directory that holds its scenario file.
    halvo::test::TempDir dir_;
    halvo::test::Simulator sim_{halvo::test::Simulator::Kind::Server};
    std::unique_ptr<kbusiness::gateway::SMBServiceGateWayContext> context_;
};

class SMBMessagePushServiceSimTest : public testing::Test {
protected:
    void SetUp() override {
        // A skip ends SetUp() and keeps the test body from running, but TearDown() still runs. It
        // then finds a null service and a null context, and resetting either does nothing.
        if (!halvo::test::haveProgram("openssl")) GTEST_SKIP() << "no openssl";
        ASSERT_NE(halvo::test::registeredTestCA(), nullptr);
    }
    void TearDown() override {
        // The service goes first, so it is not left running on a gateway whose context has been
        // destroyed.
        service.reset();
        cloud.stopGateway();
    }
    // The ASSERT macros return without a value, so helpers that use them have to be void. Each
    // failure message carries the peer's own error text where there is one.
    void startPeers(const std::vector<std::string>& pushArgs, const json& rules = json::array()) {
        ASSERT_TRUE(peer.start(pushArgs)) << peer.error();
        ASSERT_TRUE(cloud.start(rules));
    }
    void startService() {
        // Needs startPeers() first: peer.port() belongs to a running push server, and
        // cloud.gateway() dereferences a context that start() creates.
        service = SMBMessagePushService::create(push::settingsFor(peer.port()), cloud.gateway());
        // Set before start(), because the terminal info is posted once the connection is up and
        // must already carry this number.
        service->setVersionCode(63);
        ASSERT_EQ(service->start(info()), 0);
    }
    bool waitGeneration(int32_t generation) {
        return halvo::test::eventually([&] { return service->generation() >= generation; });
    }

    // Declared first, so the signing settings are in place before the cloud peer is built and are
    // released after the members below are gone.
    halvo::test::cloud::SigningSettingsScope keys;
    push::PushPeer peer;
    CloudPeer cloud;
    std::shared_ptr<SMBMessagePushService> service;
};

// Made shared on the process-wide settings and gateway, the service does
// nothing until it is started: no connection, no registration, no listener.
TEST(SMBMessagePushServiceMade, OnTheProcessSettingsItWaitsForStart) {
    auto service = std::make_shared<SMBMessagePushService>();
    // The callbacks hold a reference to this local, which would be destroyed before the service
    // declared above it. The explicit reset() below ends the service first, and the last check
    // then also covers anything called during its destruction.
    bool heard = false;
    service->addPushMessageListener("savePushMessage",
                                    [&](bool, const SMBLongConnectionPushMsgRequest&) { heard = true; });
    service->addBannerListener("banner", [&](const PushBannerMessage&) { heard = true; });
    EXPECT_EQ(service->state(), kbusiness::message::PushConnectionState::Idle);
    EXPECT_EQ(service->generation(), 0);
    EXPECT_EQ(service->attempts(), 0);
    EXPECT_FALSE(service->isReady());
    service->removePushMessageListener("savePushMessage");
    service->removeBannerListener("banner");
    service.reset();
    EXPECT_FALSE(heard);
}

TEST_F(SMBMessagePushServiceSimTest, RegistersAfterTheHandshakeAndLogsNoSecret) {
    // Opened before the peers and the service start, so the text searched at the end includes the
    // handshake and each registration.
    halvo::test::LogCapture capture;
    startPeers({"--token", "pushtok-9c1e77a0"});
    startService();
    ASSERT_TRUE(halvo::test::eventually([&] { return service->isReady(); })) << cloud.log();
    // Readiness alone is too early to look at the log: it follows the push token's post, and the
    // upload request is sent after that one. Three entries mean that all three registrations have
    // arrived.
    ASSERT_TRUE(halvo::test::eventually([&] { return cloud.entries().size() >= 3; })) << cloud.log();

    const auto terminal = cloud.entries("/biz/v1/postTerminalInfo");
    const auto token = cloud.entries("/biz/v1/postPushToken");
    const auto upload = cloud.entries("/uploadAndroidPushToken");
    ASSERT_EQ(terminal.size(), 1u) << cloud.log();
    ASSERT_EQ(token.size(), 1u);
    ASSERT_EQ(upload.size(), 1u);
    EXPECT_EQ(terminal[0]["body"], kTerminalInfoBody);
    // The token handed out by the push server on its command line has to come back here, posted
    // through the gateway under the WEBSOCKET channel.
    EXPECT_EQ(token[0]["body"], R"({"channel":[{"name":"WEBSOCKET","token":"pushtok-9c1e77a0"}],"os":"ANDROID"})");
    EXPECT_EQ(upload[0]["body"], R"({"appId":"HalvoSystem_Windows","termId":"0D15EA5E-2222-4333-8444-555566667777"})");
    for (const auto& e : {terminal[0], token[0]}) {
        EXPECT_TRUE(e["auth"].value("ok", false)) << e.dump();
        // The basic-cloud service describes the terminal on every request.
        EXPECT_EQ(e["query"].value("appType", ""), "HalvoSystem_Windows") << e.dump();
    }
    EXPECT_TRUE(upload[0].value("canonical", false));
    EXPECT_EQ(upload[0]["cookie"].value("state", ""), "ok");

    // Sent in this order by the gateway's one worker.
    const std::string lines = capture.take();
    const size_t a = lines.find("/biz/v1/postTerminalInfo");
    const size_t b = lines.find("/biz/v1/postPushToken");
    const size_t c = lines.find("/korrin/logManager/v2/app/uploadAndroidPushToken");
    // Checking only the last position is enough. A missing path gives npos, the largest size_t, so
    // if either of the other two were absent, one of the comparisons below would fail.
    ASSERT_NE(c, std::string::npos) << lines;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);

    // Not a key, the token or a signature in the most verbose log.
    const auto signing = halvo::test::cloud::testSigningSettings();
    // The signature is worked out again from the same info and key, so the log is searched for the
    // derived value as well as for its inputs.
    const std::string secrets[] = {push::kAccessKey, push::kSigningKey, "pushtok-9c1e77a0", signing.signingSecret,
                                   kbusiness::message::MessagePushService::signature(info(), push::kSigningKey)};
    for (const std::string& secret : secrets) EXPECT_EQ(lines.find(secret), std::string::npos) << secret;
    // The masked header must be present. Otherwise the searches above would also pass on a log
    // that had not recorded the handshake at all.
    EXPECT_NE(lines.find("Access-Key: ***"), std::string::npos) << lines;
}

// Each registration is tried at most four times; the push token's makes
// the service ready whether it is accepted or given up.
TEST_F(SMBMessagePushServiceSimTest, RejectedRegistrationsAreRetried) {
    struct Case {
        const char* name;
        const char* path;
        // Kept as JSON so that a row can hold either a number or null for the rule's count.
        json times;
        size_t posts;
    };
    // Posts are the refusals plus the one accepted, up to the limit: two refusals give 2 + 1 = 3
    // posts and one gives 2. In the last row the rule could refuse five times, yet 4 posts are
    // expected, so it is the service that stops and not the rule that runs out.
    const Case cases[] = {
        {"push token rejected twice", "/biz/v1/postPushToken", 2, 3},
        {"push token rejected four times", "/biz/v1/postPushToken", nullptr, 4},
        {"terminal rejected once", "/biz/v1/postTerminalInfo", 1, 2},
        {"upload token rejected five times", "/korrin/logManager/v2/app/uploadAndroidPushToken", 5, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json rules = json::array({{{"match", {{"path", c.path}}}, {"times", c.times}, {"error_code", -40101}}});
        // New peers for each case, so the counts start at zero and one case's rule cannot answer
        // another's requests.
        push::PushPeer server;
        CloudPeer refusing;
        ASSERT_TRUE(server.start()) << server.error();
        ASSERT_TRUE(refusing.start(rules));
        auto s = SMBMessagePushService::create(push::settingsFor(server.port()), refusing.gateway());
        ASSERT_EQ(s->start(info()), 0);
        // Waits for at least the expected number of posts, and the line after then requires
        // exactly that number. Readiness is part of the wait, so the row with four refusals also
        // shows that giving up makes the service ready.
        ASSERT_TRUE(halvo::test::eventually([&] { return s->isReady() && refusing.count(c.path) >= c.posts; }))
            << refusing.log();
        EXPECT_EQ(refusing.count(c.path), c.posts) << refusing.log();
        s.reset();
        refusing.stopGateway();
    }
}

TEST_F(SMBMessagePushServiceSimTest, TokenIsPostedOnlyWhenItChanges) {
    struct Case {
        const char* mode;
        size_t posts;
    };
    // With "same" the second connection brings the token already posted, so one post covers both
    // connections. With "new" each connection brings its own and both are posted.
    for (const Case& c : {Case{"same", 1}, Case{"new", 2}}) {
        SCOPED_TRACE(c.mode);
        push::PushPeer server;
        CloudPeer clouds;
        ASSERT_TRUE(server.start({"--token-mode", c.mode})) << server.error();
        ASSERT_TRUE(clouds.start());
        auto s = SMBMessagePushService::create(push::settingsFor(server.port()), clouds.gateway());
        ASSERT_EQ(s->start(info()), 0);
        // The first round of three registrations must be complete before the connection is closed,
        // or its requests could be counted as part of the second round.
        ASSERT_TRUE(halvo::test::eventually([&] { return s->isReady() && clouds.entries().size() >= 3; }));
        // The server closes; the service reconnects at once and registers again.
        ASSERT_TRUE(server.control({{"close", true}}).value("ok", false));
        // For "same" the token count is already met before the reconnect, so the other two counts
        // do the waiting. The upload request follows the token post in the gateway's order, so
        // once the second upload is logged an unwanted second token post would be logged too.
        ASSERT_TRUE(halvo::test::eventually([&] {
            return s->generation() >= 2 && clouds.count("/uploadAndroidPushToken") >= 2 &&
                   clouds.count("/biz/v1/postTerminalInfo") >= 2 && clouds.count("/biz/v1/postPushToken") >= c.posts;
        })) << clouds.log();
        EXPECT_EQ(clouds.count("/biz/v1/postPushToken"), c.posts) << clouds.log();
        s.reset();
        clouds.stopGateway();
    }
}

TEST_F(SMBMessagePushServiceSimTest, NoTokenHeaderMakesReadyWithoutAPost) {
    startPeers({"--token-mode", "none"});
    startService();
    ASSERT_TRUE(halvo::test::eventually([&] { return service->isReady(); }));
    // Two entries are the terminal info and the upload request. As the upload comes last in the
    // order, a token post would already have been counted when it arrives.
    ASSERT_TRUE(halvo::test::eventually([&] { return cloud.entries().size() >= 2; })) << cloud.log();
    EXPECT_EQ(cloud.count("/biz/v1/postPushToken"), 0u) << cloud.log();
}

// ---- Intake: a push server that gives no token, so the service is ready
// at the handshake, and a gateway that never runs (registrations wait). ----

class PushIntakeTest : public testing::Test {
protected:
    void SetUp() override {
        if (!halvo::test::haveProgram("openssl")) GTEST_SKIP() << "no openssl";
        ASSERT_NE(halvo::test::registeredTestCA(), nullptr);
    }
    // Ends the service while the recorders and the counter still exist. They are declared after it
    // and so would be destroyed before it, yet its listeners reach them through this.
    void TearDown() override { service.reset(); }
    // The listeners are added before start(), so no frame can arrive ahead of them. Waiting for
    // generation 1 means the first handshake is done and frames can be sent.
    void start(const std::string& tokenMode) {
        ASSERT_TRUE(peer.start({"--token-mode", tokenMode})) << peer.error();
        service = SMBMessagePushService::create(push::settingsFor(peer.port()), idleGateway);
        service->addPushMessageListener("record", [this](bool, const SMBLongConnectionPushMsgRequest& r) {
            records.add(r);
        });
        service->addBannerListener("record", [this](const PushBannerMessage& b) { banners.add(b); });
        ASSERT_EQ(service->start(info()), 0);
        ASSERT_TRUE(halvo::test::eventually([&] { return service->generation() == 1; })) << peer.log();
    }
    // Sends the frames and then a marker that only acknowledges; once its
    // ack is in, the frames before it have been handled.
    void push(const std::vector<std::string>& frames) {
        std::vector<std::string> all = frames;
        // Gives 100001, 100002 and so on. A fresh id per call keeps an earlier marker's
        // acknowledgement from ending this wait, and the test frames must keep their ids below
        // 100000 to be told apart.
        const int marker = ++markers_ + 100000;
        all.push_back(R"({"id":)" + std::to_string(marker) + R"(,"params":{"data":{"msgType":"nmsAlarmMsg"}}})");
        ASSERT_TRUE(peer.sendFrames(all)) << peer.log();
        const std::string ack = R"({"error_code":0,"id":)" + std::to_string(marker) + "}";
        ASSERT_TRUE(halvo::test::eventually([&] {
            for (const auto& e : peer.entries("ack")) {
                if (e.value("bytes", "") == ack) return true;
            }
            return false;
        })) << peer.log();
    }
    // Acknowledgements pile up over a whole test, so callers see a running total and not just
    // those of the latest push(). Id 7 is kept and 100001 is left out.
    std::vector<json> acksBeforeMarkers() {
        std::vector<json> out;
        for (const auto& e : peer.entries("ack")) {
            if (json::parse(e.value("bytes", "{}")).value("id", 0) < 100000) out.push_back(e);
        }
        return out;
    }

    // Constructed but not started, so whatever the service posts stays unanswered.
    std::shared_ptr<knet::gateway::ServiceGateway> idleGateway = std::make_shared<knet::gateway::ServiceGateway>();
    push::PushPeer peer;
    std::shared_ptr<SMBMessagePushService> service;
    push::Arrivals<SMBLongConnectionPushMsgRequest> records;
    push::Arrivals<PushBannerMessage> banners;
    int markers_ = 0;
};

// The data is pasted in unquoted, so it must itself be JSON text. deviceFrame(7, "{}") gives
// {"id":7,"params":{"data":{}}}.
std::string deviceFrame(int id, const std::string& data) {
    return R"({"id":)" + std::to_string(id) + R"(,"params":{"data":)" + data + "}}";
}

TEST_F(PushIntakeTest, OtherTypesAreAcknowledgedOnly) {
    start("none");
    push({deviceFrame(7, R"({"msgType":"nmsAlarmMsg","inner":{"logId":1}})")});
    const auto acks = acksBeforeMarkers();
    ASSERT_EQ(acks.size(), 1u) << peer.log();
    // The acknowledgement is compared as bytes: error_code comes before id, with no spaces.
    EXPECT_EQ(acks[0]["bytes"], R"({"error_code":0,"id":7})");
    EXPECT_TRUE(acks[0].value("exact", false));
    EXPECT_TRUE(records.values().empty());
    EXPECT_TRUE(banners.values().empty());
}

TEST_F(PushIntakeTest, DeviceMessageBeforeReadyIsAcknowledgedAndDropped) {
    // A token that is never confirmed: the registration waits on the idle gateway.
    start("same");
    // This push server does send a token, so readiness depends on its post. The same frame with
    // "none" would reach both listeners; here it must reach neither.
    ASSERT_FALSE(service->isReady());
    push({deviceFrame(8, R"({"msgType":"halvoDeviceMsg"})")});
    ASSERT_EQ(acksBeforeMarkers().size(), 1u) << peer.log();
    EXPECT_TRUE(records.values().empty());
    EXPECT_TRUE(banners.values().empty());
}

TEST_F(PushIntakeTest, ListenersRunInNameOrder) {
    start("none");
    push::Arrivals<std::string> calls;
    // Registered out of order on purpose for the check: m, b, z, a must be called as a, b, m, z.
    for (const char* name : {"m", "b", "z", "a"}) {
        service->addPushMessageListener(name, [&calls, name](bool fromDatabase, const SMBLongConnectionPushMsgRequest&) {
            // The mark is added when the flag is true. None of the expected strings has it, so the
            // test also requires the flag to be false for messages that come from the server.
            calls.add(std::string("push:") + name + (fromDatabase ? "!" : ""));
        });
        service->addBannerListener(name, [&calls, name](const PushBannerMessage&) { calls.add(std::string("banner:") + name); });
    }
    // Registering a name again replaces its callback; a removed one is gone.
    service->addPushMessageListener("b", [&calls](bool, const SMBLongConnectionPushMsgRequest&) { calls.add("push:b2"); });
    service->removeBannerListener("z");
    service->removePushMessageListener("record");
    push({deviceFrame(9, R"({"msgType":"halvoDeviceMsg"})")});
    // All push listeners run before the first banner listener. The replaced "b" keeps its place in
    // the order, since that depends on the name and not on when it was registered.
    EXPECT_EQ(calls.values(), (std::vector<std::string>{"push:a", "push:b2", "push:m", "push:z", "banner:a",
                                                         "banner:b", "banner:m"}));
    EXPECT_TRUE(records.values().empty());
    // Removing "record" from the push listeners leaves the banner listener of the same name in
    // place: the two kinds are kept separately.
    EXPECT_EQ(banners.values().size(), 1u);
}

TEST_F(PushIntakeTest, FramesOfEveryShape) {
    start("none");
    struct Case {
        const char* name;
        std::string frame;
        // Acknowledging and delivering are independent. A frame with an id is acknowledged even if
        // its data cannot be delivered, and one without an id is delivered but has nothing to
        // acknowledge.
        bool acked;
        bool listened;
        std::function<void(const SMBLongConnectionPushMsgRequest&, const PushBannerMessage&)> check;
    };
    // The record keeps time as text while the banner holds a number, so "abc" survives in one and
    // becomes 0 in the other. Scalars are converted, 5.9 to 5 and true to 1, but an object where a
    // scalar belongs stops delivery.
    const Case cases[] = {
        {"time an integer", deviceFrame(11, R"({"msgType":"halvoDeviceMsg","time":1734652800})"), true, true,
         [](const auto& r, const auto& b) {
             EXPECT_EQ(r.data.time, "1734652800");
             EXPECT_EQ(b.time, 1734652800);
         }},
        {"logId 5.9", deviceFrame(12, R"({"msgType":"halvoDeviceMsg","inner":{"logId":5.9}})"), true, true,
         [](const auto& r, const auto& b) {
             EXPECT_EQ(r.data.inner.logId, 5);
             EXPECT_EQ(b.logId, 5);
         }},
        {"msgType true", deviceFrame(13, R"({"msgType":"halvoDeviceMsg","inner":{"msgType":true}})"), true, true,
         [](const auto&, const auto& b) { EXPECT_EQ(b.msgType, 1); }},
        {"time abc", deviceFrame(14, R"({"msgType":"halvoDeviceMsg","time":"abc","banner":{"title":"T"}})"), true,
         true,
         [](const auto& r, const auto& b) {
             EXPECT_EQ(r.data.time, "abc");
             EXPECT_EQ(b.time, 0);
             EXPECT_EQ(b.title, "T");
         }},
        {"a member of another kind", deviceFrame(15, R"({"msgType":"halvoDeviceMsg","time":{"s":1}})"), true, false,
         nullptr},
        {"no id", R"({"params":{"data":{"msgType":"halvoDeviceMsg","msgId":"x"}}})", false, true,
         [](const auto& r, const auto&) { EXPECT_EQ(r.data.msgId, "x"); }},
        {"not JSON", "halvoDeviceMsg {", false, false, nullptr},
        {"type differs by case", deviceFrame(16, R"({"msgType":"HalvoDeviceMsg"})"), true, false, nullptr},
    };
    size_t acks = 0;
    size_t heard = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        push({c.frame});
        // The totals run across the rows because nothing is cleared between them. After the four
        // delivered rows they are 4 and 4, the object-valued time makes them 5 and 4, the frame
        // without an id 5 and 5, and the last row 6 and 5.
        acks += c.acked;
        heard += c.listened;
        const auto got = acksBeforeMarkers();
        ASSERT_EQ(got.size(), acks) << peer.log();
        // The last acknowledgement belongs to this row only if the row expects one; otherwise
        // back() would be an earlier row's.
        if (c.acked) { EXPECT_TRUE(got.back().value("exact", false)) << got.back().dump(); }
        ASSERT_EQ(records.values().size(), heard);
        ASSERT_EQ(banners.values().size(), heard);
        if (c.listened && c.check) c.check(records.values().back(), banners.values().back());
    }
}

}  // namespace
