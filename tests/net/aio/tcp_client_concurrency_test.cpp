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
// it receives. The accepted clients' callbacks reach the server's list only
// through a weak reference, and stop closes every client it holds (which
// waits for a callback of it that is running), so no callback touches a
// server that is gone.
class EchoServer {
public:
    bool start(int port) {
        server_ = TCPServer::create({"stream", 200});
        std::weak_ptr<Clients> weakClients = clients_;
        server_->setAcceptCallback([weakClients](int fd, const std::string& address, int p) {
            auto clients = weakClients.lock();
            if (!clients) return false;
            auto client = TCPServerClient::create(fd, {"stream", 200});
            std::weak_ptr<TCPServerClient> weak = client;
            knet::aio::ClientCallbacks cb;
            cb.onReceive = [weak](const char* data, int length) {
                if (auto self = weak.lock()) self->send(data, length);
                return length;
            };
            cb.onError = [weakClients, weak](int) {
                if (auto list = weakClients.lock()) list->drop(weak.lock());
            };
            client->setCallbacks(cb);
            clients->add(client);
            return client->init(address, p) == nullptr;
        });
        return server_->init("127.0.0.1", port) == nullptr;
    }
    void stop() {
        server_->close();
        for (auto& client : clients_->take()) client->close();
        server_.reset();
    }

private:
    struct Clients {
        void add(std::shared_ptr<TCPServerClient> client) {
            std::lock_guard<std::mutex> lock(mutex);
            list.push_back(std::move(client));
        }
        void drop(const std::shared_ptr<TCPServerClient>& client) {
            std::lock_guard<std::mutex> lock(mutex);
            for (auto it = list.begin(); it != list.end(); ++it) {
                if (*it == client) {
                    list.erase(it);
                    return;
                }
            }
        }
        std::vector<std::shared_ptr<TCPServerClient>> take() {
            std::lock_guard<std::mutex> lock(mutex);
            return std::move(list);
        }
        std::mutex mutex;
        std::vector<std::shared_ptr<TCPServerClient>> list;
    };

    std::shared_ptr<TCPServer> server_;
    std::shared_ptr<Clients> clients_ = std::make_shared<Clients>();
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

// A stream echoed back in large reads while a user thread sends it and
// another keeps changing the read high-water mark of the same connection:
// reading on from the socket, sending and the mark changes share the
// connection's lock, and every byte comes back in order.
TEST(TcpClientConcurrencyTest, LargeReadsWhileOtherThreadsSendAndMoveTheMark) {
    const uint32_t seed = halvo::test::testSeed() + 3;
    SCOPED_TRACE("seed " + std::to_string(seed));
    constexpr size_t kBytes = 16u << 20;
    constexpr size_t kChunk = 256u << 10;
    const int port = halvo::test::freePort();
    EchoServer echo;
    ASSERT_TRUE(echo.start(port));

    halvo::test::StreamDigest digest;
    std::atomic<uint64_t> received{0};
    std::atomic<int> failures{0};
    auto client = TCPClient::create({"stream", 200});
    knet::aio::ClientCallbacks cb;
    cb.onReceive = [&](const char* data, int length) {
        digest.add(data, static_cast<size_t>(length));
        received += static_cast<uint64_t>(length);
        return length;
    };
    cb.onError = [&](int) { ++failures; };
    client->setCallbacks(cb);
    client->setReadTimeout(0);
    ASSERT_EQ(client->init("127.0.0.1", port), nullptr);

    halvo::test::StreamSource source(seed);
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        std::vector<char> chunk(kChunk);
        for (size_t done = 0; done < kBytes; done += kChunk) {
            source.fill(chunk.data(), chunk.size());
            client->send(chunk.data(), static_cast<int>(chunk.size()));
        }
        sent = true;
    });
    std::thread marker([&] {
        const int marks[] = {4096, 65537, 1 << 20, 0};
        size_t i = 0;
        halvo::test::eventually([&] {
            client->setReadHighWatermark(marks[i++ % 4]);
            return (sent && received >= kBytes / 2) || failures > 0;
        });
        client->setReadHighWatermark(0);
    });
    sender.join();
    marker.join();
    EXPECT_TRUE(halvo::test::eventually([&] { return received.load() >= kBytes || failures > 0; }));
    client->close();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(received.load(), kBytes);
    EXPECT_EQ(digest.hex(), source.md5Hex());
    echo.stop();
}

}  // namespace
