#include "net/aio/manager.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <thread>

#include "tests/net/aio/fake_transport.h"
#include "tests/support/log_capture.h"

namespace {

using halvo::test::FakeEndpoint;
using halvo::test::FakeManager;
using knet::aio::InstanceContext;
using knet::aio::Manager;
using knet::aio::RunnerPool;
using knet::aio::SocketAddress;
namespace error = knet::aio::error;

struct JudgeCase {
    const char* name;
    int systemError;
    int expected;
};

class JudgeErrorTest : public testing::TestWithParam<JudgeCase> {};

TEST_P(JudgeErrorTest, TranslatesSocketErrors) {
    EXPECT_EQ(Manager::judgeError(GetParam().systemError, -1), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, JudgeErrorTest,
                         testing::Values(JudgeCase{"NetworkDown", ENETDOWN, error::kNetworkDown},
                                         JudgeCase{"Unreachable", ENETUNREACH, error::kNetworkDown},
                                         JudgeCase{"Aborted", ECONNABORTED, error::kNetworkDown},
                                         JudgeCase{"Reset", ECONNRESET, error::kPeerClosed},
                                         JudgeCase{"NetworkReset", ENETRESET, -1},
                                         JudgeCase{"Refused", ECONNREFUSED, -1},
                                         JudgeCase{"None", 0, -1}),
                         [](const testing::TestParamInfo<JudgeCase>& i) { return std::string(i.param.name); });

TEST(MakeSockAddrTest, IPv6AnyAddress) {
    SocketAddress a;
    ASSERT_EQ(Manager::makeSockAddr(AF_INET6, "", 80, a), nullptr);
    EXPECT_EQ(a.length, static_cast<int32_t>(sizeof(sockaddr_in6)));
    EXPECT_EQ(a.addr.v6.sin6_family, AF_INET6);
    EXPECT_EQ(a.addr.v6.sin6_port, htons(80));
    EXPECT_EQ(std::memcmp(&a.addr.v6.sin6_addr, &in6addr_any, sizeof in6addr_any), 0);
}

TEST(MakeSockAddrTest, IPv4Address) {
    SocketAddress a;
    ASSERT_EQ(Manager::makeSockAddr(AF_INET, "10.1.2.3", 8080, a), nullptr);
    EXPECT_EQ(a.length, static_cast<int32_t>(sizeof(sockaddr_in)));
    EXPECT_EQ(a.addr.v4.sin_port, htons(8080));
    EXPECT_EQ(a.addr.v4.sin_addr.s_addr, htonl(0x0A010203));
    ASSERT_EQ(Manager::makeSockAddr(AF_INET, "", 1, a), nullptr);
    EXPECT_EQ(a.addr.v4.sin_addr.s_addr, htonl(INADDR_ANY));
}

TEST(MakeSockAddrTest, OtherFamilyIsRefused) {
    SocketAddress a;
    EXPECT_EQ(kutil::errorCode(Manager::makeSockAddr(17, "1.2.3.4", 80, a)), error::kBadFamily);
}

class ManagerTest : public testing::Test {
protected:
    RunnerPool pool;
    FakeManager manager{pool};
};

TEST_F(ManagerTest, RegistersPlacesAndReleases) {
    auto a = FakeEndpoint::make(manager);
    auto b = FakeEndpoint::make(manager);
    EXPECT_EQ(manager.registeredCount(), 2u);
    EXPECT_EQ(manager.findContext(a.instance.get()), a.context);
    EXPECT_EQ(a.context->runnerName, "signal");
    EXPECT_EQ(a.context->runnerIndex, 0);
    EXPECT_EQ(a.context->instance.lock(), a.instance);
    EXPECT_EQ(pool.status("signal", 0)->instanceCount, 2);

    EXPECT_EQ(manager.close(a.instance.get()), nullptr);
    EXPECT_EQ(a.context->state, InstanceContext::kClosed);
    EXPECT_EQ(manager.findContext(a.instance.get()), nullptr);
    EXPECT_EQ(pool.status("signal", 0)->instanceCount, 1);
    // A second close, and a close of what was never registered, do nothing.
    EXPECT_EQ(manager.close(a.instance.get()), nullptr);
    EXPECT_EQ(manager.close(reinterpret_cast<knet::aio::Instance*>(&manager)), nullptr);
    EXPECT_EQ(pool.status("signal", 0)->instanceCount, 1);
    b.instance.reset();  // its destructor closes
    EXPECT_EQ(pool.status("signal", 0)->instanceCount, 0);
    EXPECT_EQ(manager.registeredCount(), 0u);
}

TEST_F(ManagerTest, WithoutContextNothingIsRegistered) {
    auto instance = std::make_shared<halvo::test::FakeInstance>(manager);
    halvo::test::LogCapture log;
    manager.addInstance(instance, nullptr, {"signal", 64});
    EXPECT_EQ(log.take(), "AIO: spContext is nullptr!\n");
    EXPECT_EQ(manager.registeredCount(), 0u);
    EXPECT_EQ(pool.runnerCount("signal"), 0u);
    EXPECT_EQ(kutil::errorCode(manager.stopKeepAlive(instance.get())), error::kNoContext);
}

void countTick(int, short, void* instance) { ++static_cast<halvo::test::FakeInstance*>(instance)->ticks; }

void noTick(int, short, void*) {}

TEST_F(ManagerTest, KeepAliveNeedsAContextPastListening) {
    auto e = FakeEndpoint::make(manager);
    e.context->state = InstanceContext::kConnecting;
    EXPECT_EQ(kutil::errorCode(manager.startKeepAlive(e.instance.get(), 100, [] {}, noTick, 100, noTick)),
              error::kNoContext);
    EXPECT_EQ(e.context->keepAliveSendTimer, nullptr);
}

TEST_F(ManagerTest, KeepAliveArmsOnlyTheTimersAsked) {
    auto e = FakeEndpoint::make(manager);
    e.context->state = InstanceContext::kReady;
    ASSERT_EQ(manager.startKeepAlive(e.instance.get(), 0, [] {}, noTick, 30000, noTick), nullptr);
    EXPECT_EQ(e.context->keepAliveSendTimer, nullptr);
    EXPECT_NE(e.context->keepAliveRecvTimer, nullptr);
    EXPECT_FALSE(static_cast<bool>(e.context->sendKeepAliveFunc));
    ASSERT_EQ(manager.stopKeepAlive(e.instance.get()), nullptr);
    EXPECT_EQ(e.context->keepAliveRecvTimer, nullptr);
}

TEST_F(ManagerTest, KeepAliveSendTickRepeatsOnTheRunner) {
    auto e = FakeEndpoint::make(manager);
    e.context->state = InstanceContext::kReady;
    ASSERT_EQ(manager.startKeepAlive(e.instance.get(), 10, [] {}, countTick, 0, noTick), nullptr);
    EXPECT_TRUE(static_cast<bool>(e.context->sendKeepAliveFunc));
    // A safety limit, not a timing check.
    for (int i = 0; i < 2000 && e.instance->ticks < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(e.instance->ticks, 3);
    ASSERT_EQ(manager.stopKeepAlive(e.instance.get()), nullptr);
    EXPECT_FALSE(static_cast<bool>(e.context->sendKeepAliveFunc));
}

TEST_F(ManagerTest, KeepAliveWithoutRunnerIsRefused) {
    auto e = FakeEndpoint::make(manager);
    e.context->state = InstanceContext::kReady;
    e.context->runnerIndex = 7;
    EXPECT_EQ(kutil::errorCode(manager.startKeepAlive(e.instance.get(), 10, [] {}, noTick, 0, noTick)),
              error::kNoRunner);
    e.context->runnerIndex = 0;
}

}  // namespace
