#include "net/aio/tcp_server.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "net/aio/instance_context.h"
#include "net/aio/runner.h"
#include "net/aio/tcp_manager.h"
#include "tests/net/aio/tcp_peers.h"
#include "tests/support/run_together.h"

namespace {

using knet::aio::TCPManager;
using knet::aio::TCPServer;

// Opens a plain connection to 127.0.0.1:port and closes it again at once;
// the kernel completes the handshake from the listen queue, so the server
// accepts it whether or not the peer is still there.
bool connectOnce(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    ::close(fd);
    return ok;
}

// Connections arrive from several threads while another keeps replacing the
// accept callback: every accepted socket
// goes to exactly one callback, each call runs on the runner thread of the
// server's context, and while it runs the server's lock is held (no other
// thread can take it, so no setter can swap the callback under it).
TEST(TcpServerConcurrencyTest, AcceptsWhileTheCallbackIsReplaced) {
    constexpr int kConnectors = 4;
    constexpr int kEach = 25;
    constexpr int kTotal = kConnectors * kEach;
    auto server = TCPServer::create({"signal", 64});
    const int port = halvo::test::freePort();
    std::atomic<int> accepted[2] = {{0}, {0}};
    std::atomic<int> offRunner{0}, unlocked{0};
    auto makeCallback = [&](int which) {
        return [&, which](int fd, const std::string&, int) {
            auto context = TCPManager::instance().findContext(server.get());
            knet::aio::Runner* runner = context ? context->runner() : nullptr;
            if (!runner || !runner->isCurrentThread()) ++offRunner;
            // Asked from another thread: this thread's own hold would let a
            // recursive try succeed.
            auto taken = std::async(std::launch::async, [&] {
                std::unique_lock<std::recursive_mutex> lock(server->mutex(), std::try_to_lock);
                return lock.owns_lock();
            });
            if (taken.get()) ++unlocked;
            ::close(fd);
            ++accepted[which];
            return true;
        };
    };
    server->setAcceptCallback(makeCallback(0));
    ASSERT_EQ(server->init("127.0.0.1", port), nullptr);
    ASSERT_TRUE(halvo::test::waitForTcpPort(port));
    std::atomic<int> connected{0}, connectorsDone{0};
    halvo::test::runTogether(kConnectors + 1, [&](int t) {
        if (t < kConnectors) {
            for (int i = 0; i < kEach; ++i) {
                if (connectOnce(port)) ++connected;
            }
            ++connectorsDone;
        } else {
            for (int i = 0; connectorsDone < kConnectors; ++i) server->setAcceptCallback(makeCallback(i % 2));
        }
    });
    // The connection of waitForTcpPort is accepted too.
    ASSERT_EQ(connected.load(), kTotal);
    EXPECT_TRUE(halvo::test::eventually([&] { return accepted[0] + accepted[1] >= kTotal + 1; }));
    server->close();
    EXPECT_EQ(accepted[0] + accepted[1], kTotal + 1);
    EXPECT_EQ(offRunner.load(), 0);
    EXPECT_EQ(unlocked.load(), 0);
}

// A reset that drops the callback, then the server's destruction racing
// connections that arrive meanwhile: a socket accepted after the drop is
// not handed to the dropped callback but closed by the server (its peer
// sees the end), and nothing holds on to the dropped callback.
TEST(TcpServerConcurrencyTest, DropAndDestructionRaceArrivingConnections) {
    for (int round = 0; round < 10; ++round) {
        auto server = TCPServer::create({"signal", 64});
        const int port = halvo::test::freePort();
        struct Taken {
            std::mutex mutex;
            std::vector<int> fds;  // guarded by mutex
            std::atomic<int> calls{0}, afterDrop{0};
            std::atomic<bool> dropped{false};
            ~Taken() {
                for (int fd : fds) ::close(fd);
            }
        };
        auto taken = std::make_shared<Taken>();
        // Keeps every socket open, so that only the server's own close ends one.
        server->setAcceptCallback([taken](int fd, const std::string&, int) {
            if (taken->dropped) ++taken->afterDrop;
            ++taken->calls;
            std::lock_guard<std::mutex> lock(taken->mutex);
            taken->fds.push_back(fd);
            return true;
        });
        ASSERT_EQ(server->init("127.0.0.1", port), nullptr);
        ASSERT_TRUE(halvo::test::waitForTcpPort(port));
        ASSERT_TRUE(halvo::test::eventually([&] { return taken->calls.load() >= 1; }));
        {
            // Under the server's lock no call is running, and every later
            // one comes after the drop.
            std::lock_guard<std::recursive_mutex> lock(server->mutex());
            server->reset(true);
            taken->dropped = true;
        }
        const int peer = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(peer, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        char byte = 0;
        EXPECT_TRUE(halvo::test::eventually([&] {
            return taken->afterDrop > 0 || ::recv(peer, &byte, 1, MSG_DONTWAIT) == 0;
        })) << "round " << round;
        ::close(peer);
        EXPECT_EQ(taken->afterDrop.load(), 0) << "round " << round;
        halvo::test::runTogether(3, [&](int t) {
            if (t < 2) {
                for (int i = 0; i < 10; ++i) connectOnce(port);
            } else {
                server.reset();
            }
        });
        EXPECT_EQ(taken->afterDrop.load(), 0) << "round " << round;
        EXPECT_EQ(taken.use_count(), 1) << "round " << round;
    }
}

// Listening again on another port while connections arrive at the first:
// the old listener goes without holding up the runner, and the new port is
// served.
TEST(TcpServerConcurrencyTest, ListenAgainWhileConnectionsArrive) {
    for (int round = 0; round < 10; ++round) {
        auto server = TCPServer::create({"signal", 64});
        auto calls = std::make_shared<std::atomic<int>>(0);
        server->setAcceptCallback([calls](int fd, const std::string&, int) {
            ++*calls;
            ::close(fd);
            return true;
        });
        const int first = halvo::test::freePort();
        ASSERT_EQ(server->init("127.0.0.1", first), nullptr);
        ASSERT_TRUE(halvo::test::waitForTcpPort(first));
        const int second = halvo::test::freePort();
        halvo::test::runTogether(3, [&](int t) {
            if (t < 2) {
                for (int i = 0; i < 10; ++i) connectOnce(first);
            } else {
                EXPECT_EQ(server->init("127.0.0.1", second), nullptr) << "round " << round;
            }
        });
        const int before = calls->load();
        ASSERT_TRUE(connectOnce(second)) << "round " << round;
        EXPECT_TRUE(halvo::test::eventually([&] { return calls->load() > before; })) << "round " << round;
    }
}

}  // namespace
