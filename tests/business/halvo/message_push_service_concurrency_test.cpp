#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "business/halvo/smb_message_push_service.h"
#include "net/gateway/service_gateway.h"
#include "tests/business/halvo/push_sim_fixture.h"
#include "tests/support/thread_names.h"

namespace {

using kbusiness::HalvoBusiness::message::PushBannerMessage;
using kbusiness::HalvoBusiness::message::SMBLongConnectionPushMsgRequest;
using kbusiness::HalvoBusiness::message::SMBMessagePushService;
using kbusiness::message::MessagePushService;
using kbusiness::message::PushClientInfo;
using kbusiness::message::PushConnectionState;
namespace push = halvo::test::push;

PushClientInfo info() {
    return {"HalvoSystem_Windows", "C0DEC0DE-3333-4444-8555-666677778888", "Linux 6.1", "1.0.0.7", "Unknown",
            "zh-CN", "Debian GNU/Linux 12"};
}

// /proc shows the first 15 bytes of a thread's name.
const std::string kJobThread = std::string(MessagePushService::kReconnectThreadName).substr(0, 15);

class PushServiceConcurrencyTest : public testing::Test {
protected:
    void SetUp() override {
        if (!halvo::test::haveProgram("openssl")) GTEST_SKIP() << "no openssl";
        ASSERT_NE(halvo::test::registeredTestCA(), nullptr);
    }
    // Registrations wait forever on a gateway that never runs.
    std::shared_ptr<knet::gateway::ServiceGateway> idleGateway = std::make_shared<knet::gateway::ServiceGateway>();
};

TEST_F(PushServiceConcurrencyTest, DestroyingTheServiceJoinsItsWaitingJob) {
    push::PushPeer peer;
    ASSERT_TRUE(peer.start({"--plan", "[\"close\", \"forbidden\"]", "--token-mode", "none"})) << peer.error();
    const auto before = halvo::test::threadIdsNamed(kJobThread);
    auto service = SMBMessagePushService::create(push::settingsFor(peer.port()), idleGateway);
    ASSERT_EQ(service->start(info()), 0);
    ASSERT_TRUE(peer.waitEntries("handshake", 2)) << peer.log();
    ASSERT_TRUE(halvo::test::eventually([&] { return service->state() == PushConnectionState::Lost; }));
    // The job now waits out a period that would last an hour.
    EXPECT_EQ(halvo::test::threadIdsNamed(kJobThread).size(), before.size() + 1);
    service.reset();
    EXPECT_TRUE(halvo::test::eventually([&] { return halvo::test::threadIdsNamed(kJobThread) == before; }));
}

TEST_F(PushServiceConcurrencyTest, DestroyingWhileAttemptsRunIsClean) {
    push::PushPeer peer;
    ASSERT_TRUE(peer.start({"--token-mode", "none"})) << peer.error();
    const char* const plans[] = {"[\"forbidden\"]", "[\"reset\"]", "[\"close\"]", "[\"status200\"]",
                                 "[\"close_frame\"]"};
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(plans[round]);
        // Every attempt fails at once and the job retries every millisecond.
        ASSERT_TRUE(peer.control({{"plan", nlohmann::json::parse(plans[round])}}).value("ok", false));
        auto settings = push::settingsFor(peer.port());
        settings.reconnectPeriodMs = 1;
        auto service = SMBMessagePushService::create(settings, idleGateway);
        ASSERT_EQ(service->start(info()), 0);
        const size_t seen = peer.entries("handshake").size();
        ASSERT_TRUE(peer.waitEntries("handshake", seen + 1 + round % 3)) << peer.log();
        service.reset();
    }
}

TEST_F(PushServiceConcurrencyTest, ListenersChangeWhileFramesArrive) {
    push::PushPeer peer;
    ASSERT_TRUE(peer.start({"--token-mode", "none"})) << peer.error();
    auto service = SMBMessagePushService::create(push::settingsFor(peer.port()), idleGateway);
    std::atomic<int> heard{0};
    service->addBannerListener("count", [&heard](const PushBannerMessage&) { heard.fetch_add(1); });
    ASSERT_EQ(service->start(info()), 0);
    ASSERT_TRUE(halvo::test::eventually([&] { return service->generation() == 1; }));

    std::atomic<bool> done{false};
    std::thread churn([&] {
        for (int i = 0; !done.load(); ++i) {
            const std::string name = "l" + std::to_string(i % 7);
            service->addPushMessageListener(name, [](bool, const SMBLongConnectionPushMsgRequest&) {});
            service->addBannerListener(name, [](const PushBannerMessage&) {});
            service->removePushMessageListener("l" + std::to_string((i + 3) % 7));
            service->removeBannerListener("l" + std::to_string((i + 5) % 7));
        }
    });
    const nlohmann::json answer = peer.control(
        {{"template", R"({"id":{id},"params":{"data":{"msgType":"halvoDeviceMsg","inner":{"logId":{id}}}}})"},
         {"count", 500},
         {"first_id", 1},
         {"wait_acks", true}});
    done.store(true);
    churn.join();
    ASSERT_TRUE(answer.is_object() && answer.value("ok", false)) << answer.dump() << peer.log();
    EXPECT_EQ(heard.load(), 500);
}

}  // namespace
