#include "net/aio/tcp_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "net/aio/tcp_manager.h"
#include "net/aio/tcp_server.h"
#include "net/aio/tcp_server_client.h"
#include "tests/net/aio/tcp_peers.h"
#include "tests/support/fixed_seed.h"

namespace {

using knet::aio::RunnerOptions;
using knet::aio::TCPClient;
using knet::aio::TCPManager;
using knet::aio::TCPServer;
using knet::aio::TCPServerClient;

// An echo server of the layer's own: every accepted client sends back what
// it receives.
class EchoServer {
public:
    bool start(int port) {
        server_ = TCPServer::create({"stream", 200});
        server_->setAcceptCallback([this](int fd, const std::string& address, int p) {
            auto client = TCPServerClient::create(fd, {"stream", 200});
            std::weak_ptr<TCPServerClient> weak = client;
            knet::aio::ClientCallbacks cb;
            cb.onReceive = [weak](const char* data, int length) {
                if (auto self = weak.lock()) self->send(data, length);
                return length;
            };
            cb.onError = [this, weak](int) { drop(weak.lock()); };
            client->setCallbacks(cb);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                clients_.push_back(client);
            }
            return client->init(address, p) == nullptr;
        });
        return server_->init("127.0.0.1", port) == nullptr;
    }
    void stop() {
        server_->close();
        std::vector<std::shared_ptr<TCPServerClient>> clients;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            clients.swap(clients_);
        }
        clients.clear();
        server_.reset();
    }

private:
    void drop(const std::shared_ptr<TCPServerClient>& client) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = clients_.begin(); it != clients_.end(); ++it) {
            if (*it == client) {
                clients_.erase(it);
                return;
            }
        }
    }

    std::shared_ptr<TCPServer> server_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<TCPServerClient>> clients_;
};

// Several user threads connect, send, and close clients while the runner
// threads deliver their callbacks; some clients are closed or dropped from
// inside their own callbacks, some from another thread, some sent to from
// two threads at once.
TEST(TcpClientConcurrencyTest, ConnectSendCloseFromManyThreads) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    const int port = halvo::test::freePort();
    EchoServer echo;
    ASSERT_TRUE(echo.start(port));
    const size_t registeredBefore = TCPManager::instance().registeredCount();

    constexpr int kThreads = 6;
    constexpr int kRounds = 25;
    std::atomic<int> echoed{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(seed + static_cast<uint32_t>(t));
            for (int round = 0; round < kRounds; ++round) {
                const int mode = static_cast<int>(rng() % 5);
                auto client = TCPClient::create({"signal", 4});
                std::weak_ptr<TCPClient> weak = client;
                auto holder = std::make_shared<std::shared_ptr<TCPClient>>(client);
                std::mutex holderMutex;
                auto got = std::make_shared<std::atomic<int>>(0);
                knet::aio::ClientCallbacks cb;
                cb.onReceive = [&, weak, got, mode, holder](const char*, int length) {
                    *got += length;
                    ++echoed;
                    if (mode == 1) {
                        if (auto self = weak.lock()) self->close();
                    } else if (mode == 2) {
                        std::lock_guard<std::mutex> lock(holderMutex);
                        holder->reset();  // may end the client on this thread
                    }
                    return length;
                };
                cb.onError = [&](int) { ++failures; };
                client->setCallbacks(cb);
                client->init("127.0.0.1", port);
                const std::string payload(static_cast<size_t>(1 + rng() % 4096), 'p');
                if (mode == 3) {
                    std::thread other([weak, payload] {
                        if (auto c = weak.lock()) c->send(payload.data(), static_cast<int>(payload.size()));
                    });
                    client->send(payload.data(), static_cast<int>(payload.size()));
                    other.join();
                } else {
                    client->send(payload.data(), static_cast<int>(payload.size()));
                }
                if (mode == 0 || mode == 3) {
                    halvo::test::eventually([&] { return got->load() >= static_cast<int>(payload.size()); });
                }
                if (mode == 4) {
                    // Closed at once, maybe before its connect completed.
                    client->close();
                }
                client.reset();
                {
                    std::lock_guard<std::mutex> lock(holderMutex);
                    holder->reset();
                }
                // Whatever is left ends once its callbacks are done.
                halvo::test::eventually([&] { return weak.expired(); });
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_GT(echoed.load(), 0);
    EXPECT_TRUE(halvo::test::eventually(
        [&] { return TCPManager::instance().registeredCount() <= registeredBefore; }));
    echo.stop();
}

// Closing and dropping a client from a user thread while its receive
// callback is running on the runner thread.
TEST(TcpClientConcurrencyTest, CloseWhileTheReceiverRuns) {
    const int port = halvo::test::freePort();
    EchoServer echo;
    ASSERT_TRUE(echo.start(port));
    for (int round = 0; round < 20; ++round) {
        auto client = TCPClient::create({"signal", 64});
        std::atomic<bool> inside{false}, release{false};
        knet::aio::ClientCallbacks cb;
        cb.onReceive = [&](const char*, int length) {
            inside = true;
            while (!release) std::this_thread::yield();
            return length;
        };
        client->setCallbacks(cb);
        ASSERT_EQ(client->init("127.0.0.1", port), nullptr);
        client->send("ping", 4);
        ASSERT_TRUE(halvo::test::eventually([&] { return inside.load(); }));
        std::thread closer([&] {
            client->close();  // waits for the callback to leave the endpoint
            client.reset();
        });
        release = true;
        closer.join();
    }
    echo.stop();
}

}  // namespace
