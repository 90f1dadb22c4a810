#include "net/utils/transport_managers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <event2/bufferevent.h>
#include <event2/event.h>

#include "net/aio/instance_context.h"
#include "net/aio/runner.h"
#include "net/aio/runner_options.h"
#include "net/aio/runner_pool.h"
#include "net/aio/tcp_client.h"
#include "net/aio/tcp_context.h"
#include "net/aio/tcp_manager.h"
#include "net/aio/udp_client.h"
#include "net/aio/udp_context.h"
#include "net/aio/udp_manager.h"
#include "net/aio/udt_client.h"
#include "net/aio/udt_context.h"
#include "net/aio/udt_manager.h"
#include "tests/support/fresh_process.h"

namespace {

using namespace std::chrono_literals;

const knet::aio::RunnerOptions kOptions{"signal", 64};

// A listening TCP socket on 127.0.0.1 whose connections the kernel accepts
// into its backlog.
class Listener {
public:
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(fd_, 8) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~Listener() { close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A UDP socket on 127.0.0.1 that reads nothing: a peer that never answers.
class SilentUdpSocket {
public:
    SilentUdpSocket() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~SilentUdpSocket() { close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Opens once; waits for it with a limit that only a fault reaches.
class Flag {
public:
    void set() {
        std::lock_guard<std::mutex> lock(mutex_);
        set_ = true;
        cond_.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, 30s, [this] { return set_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool set_ = false;
};

TEST(TransportManagersTest, CreatingTwiceKeepsTheSameManagers) {
    knet::utils::createTransportManagers();
    auto* tcp = &knet::aio::TCPManager::instance();
    auto* udp = &knet::aio::UDPManager::instance();
    auto* udt = &knet::aio::UDTManager::instance();
    knet::utils::createTransportManagers();
    EXPECT_EQ(tcp, &knet::aio::TCPManager::instance());
    EXPECT_EQ(udp, &knet::aio::UDPManager::instance());
    EXPECT_EQ(udt, &knet::aio::UDTManager::instance());
}

TEST(TransportManagersTest, StopTakesEveryContextsEventsOffItsLoop) {
    knet::utils::createTransportManagers();
    // The UDT client below is made while the manager may still be in the
    // making on its own thread.
    knet::utils::createUDTManagerAhead();
    Listener listener;
    ASSERT_GT(listener.port(), 0);

    auto tcp = knet::aio::TCPClient::create(kOptions);
    auto connected = std::make_shared<Flag>();
    knet::aio::ClientCallbacks callbacks;
    callbacks.onConnected = [connected] { connected->set(); };
    callbacks.onReceive = [](const char*, int length) { return length; };
    tcp->setCallbacks(callbacks);
    ASSERT_EQ(tcp->init("127.0.0.1", listener.port()), nullptr);
    ASSERT_TRUE(connected->wait());

    auto udp = knet::aio::UDPClient::create(kOptions);
    ASSERT_EQ(udp->init("127.0.0.1", listener.port()), nullptr);

    // A UDT rendezvous towards a peer that never answers: its poll event and
    // connect timer wait on the loop.
    SilentUdpSocket silent;
    ASSERT_GT(silent.port(), 0);
    auto udt = knet::aio::UDTClient::create(kOptions);
    // Far beyond the test, so only the stop can take the timer off.
    udt->setConnectTimeout(3'600'000);
    ASSERT_EQ(udt->init("127.0.0.1", silent.port()), nullptr);

    auto tcpContext = std::static_pointer_cast<knet::aio::TCPContext>(
        knet::aio::TCPManager::instance().findContext(tcp.get()));
    auto udpContext = std::static_pointer_cast<knet::aio::UDPContext>(
        knet::aio::UDPManager::instance().findContext(udp.get()));
    auto udtContext = std::static_pointer_cast<knet::aio::UDTContext>(
        knet::aio::UDTManager::instance().findContext(udt.get()));
    ASSERT_NE(tcpContext, nullptr);
    ASSERT_NE(udpContext, nullptr);
    ASSERT_NE(udtContext, nullptr);
    {
        std::lock_guard<std::recursive_mutex> lock(tcp->mutex());
        ASSERT_NE(tcpContext->bev, nullptr);
        EXPECT_NE(bufferevent_get_enabled(tcpContext->bev) & EV_READ, 0);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(udp->mutex());
        ASSERT_NE(udpContext->readEvent, nullptr);
        EXPECT_TRUE(event_pending(udpContext->readEvent, EV_READ, nullptr));
    }
    {
        std::lock_guard<std::recursive_mutex> lock(udt->mutex());
        ASSERT_NE(udtContext->pollEvent, nullptr);
        ASSERT_NE(udtContext->connectTimer, nullptr);
        EXPECT_TRUE(event_pending(udtContext->pollEvent, EV_READ | EV_TIMEOUT, nullptr));
        EXPECT_TRUE(event_pending(udtContext->connectTimer, EV_TIMEOUT, nullptr));
    }

    knet::utils::stopTransportManagers();

    {
        std::lock_guard<std::recursive_mutex> lock(tcp->mutex());
        EXPECT_EQ(bufferevent_get_enabled(tcpContext->bev), 0);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(udp->mutex());
        EXPECT_FALSE(event_pending(udpContext->readEvent, EV_READ | EV_TIMEOUT, nullptr));
    }
    {
        std::lock_guard<std::recursive_mutex> lock(udt->mutex());
        EXPECT_FALSE(event_pending(udtContext->pollEvent, EV_READ | EV_TIMEOUT, nullptr));
        EXPECT_FALSE(event_pending(udtContext->connectTimer, EV_TIMEOUT, nullptr));
    }
    // The contexts stay registered; their endpoints close as usual.
    EXPECT_EQ(knet::aio::TCPManager::instance().findContext(tcp.get()), tcpContext);
    EXPECT_EQ(tcp->close(), nullptr);
    EXPECT_EQ(udp->close(), nullptr);
    EXPECT_EQ(udt->close(), nullptr);
}

TEST(TransportManagersTest, UDTManagerMadeAheadIsTheOneClientsUse) {
    knet::utils::createTransportManagers();
    knet::utils::createUDTManagerAhead();
    knet::utils::createUDTManagerAhead();
    SilentUdpSocket silent;
    ASSERT_GT(silent.port(), 0);
    auto udt = knet::aio::UDTClient::create(kOptions);
    ASSERT_EQ(udt->init("127.0.0.1", silent.port()), nullptr);
    EXPECT_NE(knet::aio::UDTManager::instance().findContext(udt.get()), nullptr);
    EXPECT_EQ(udt->close(), nullptr);
}

// A TCP client connected to `listener`, for the exit tests' fresh processes.
std::shared_ptr<knet::aio::TCPClient> connectedClient(const Listener& listener) {
    auto tcp = knet::aio::TCPClient::create(kOptions);
    auto connected = std::make_shared<Flag>();
    knet::aio::ClientCallbacks callbacks;
    callbacks.onConnected = [connected] { connected->set(); };
    callbacks.onReceive = [](const char*, int length) { return length; };
    tcp->setCallbacks(callbacks);
    if (tcp->init("127.0.0.1", listener.port()) || !connected->wait()) return nullptr;
    return tcp;
}

// Built after the runner pool and before the transport managers, so
// destroyed at exit after every manager and before the pool: from then on a
// callback on a runner could reach a manager that is gone, so no runner may
// take work any more.
struct AfterTheManagers {
    knet::aio::Runner* runner = nullptr;
    ~AfterTheManagers() {
        if (runner && runner->post([] {})) {
            std::fputs("a runner still takes work after the transport managers are gone\n", stderr);
            std::_Exit(3);
        }
    }
};

TEST(TransportManagersExitTest, RunnersEndBeforeAnyManagerGoes) {
    if (std::getenv("HALVO_EXIT_ORDER")) {
        knet::aio::RunnerPool::instance();  // first, as every manager's constructor asks for it
        static AfterTheManagers probe;
        knet::utils::createTransportManagers();
        Listener listener;
        ASSERT_GT(listener.port(), 0);
        auto tcp = connectedClient(listener);
        ASSERT_NE(tcp, nullptr);
        auto context = knet::aio::TCPManager::instance().findContext(tcp.get());
        ASSERT_NE(context, nullptr);
        probe.runner = context->runner();
        ASSERT_NE(probe.runner, nullptr);
        std::exit(0);
    }
    const auto run = halvo::test::rerunCurrentTest({"HALVO_EXIT_ORDER=1"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
}

// The process ends while the UDT manager is still being made on its own
// thread (its library sleeps as it loads) and without the shutdown's stop:
// the thread is waited for, so the exit neither aborts nor reports.
TEST(TransportManagersExitTest, ExitWhileTheUDTManagerIsMadeIsClean) {
    if (std::getenv("HALVO_EXIT_UDT_AHEAD")) {
        knet::utils::createTransportManagers();
        knet::utils::createUDTManagerAhead();
        std::exit(0);
    }
    const auto run = halvo::test::rerunCurrentTest({"HALVO_EXIT_UDT_AHEAD=1"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.err.find("terminate"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("ERROR"), std::string::npos) << run.err;
}

// The process ends with connections open and a task queued on a paused
// runner that holds the last reference to a connection's context: every
// event goes before its base, and nothing reaches what is gone.
TEST(TransportManagersExitTest, ExitWithWorkInFlightIsClean) {
    if (std::getenv("HALVO_EXIT_IN_FLIGHT")) {
        knet::utils::createTransportManagers();
        Listener listener;
        ASSERT_GT(listener.port(), 0);
        auto tcp = connectedClient(listener);
        ASSERT_NE(tcp, nullptr);
        auto udp = knet::aio::UDPClient::create(kOptions);
        ASSERT_EQ(udp->init("127.0.0.1", listener.port()), nullptr);
        auto context = knet::aio::TCPManager::instance().findContext(tcp.get());
        ASSERT_NE(context, nullptr);
        knet::aio::Runner* runner = context->runner();
        ASSERT_NE(runner, nullptr);
        knet::aio::RunnerPool::instance().pauseGroup(kOptions.name);
        ASSERT_TRUE(runner->post([context] {}));
        context.reset();
        std::exit(0);
    }
    const auto run = halvo::test::rerunCurrentTest({"HALVO_EXIT_IN_FLIGHT=1"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
}

}  // namespace
