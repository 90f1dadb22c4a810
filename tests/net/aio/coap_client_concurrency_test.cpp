/*
 * These tests put CoAPClient under load from several threads against a local CoAP server, and are
 * skipped if that server does not start. One gives each thread a client of its own and counts the
 * answers that match their request; the other lets four threads call send on one shared client.
 */
#include "net/aio/coap_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "net/aio/coap_error.h"
#include "tests/net/aio/coap_peers.h"

namespace {

using halvo::test::CoapAnswer;
using halvo::test::CoapRecorder;
using halvo::test::CoapServer;
using knet::aio::CoAPClient;
namespace error = knet::aio::error;

TEST(CoapConcurrencyTest, ClientsOnManyThreads) {
    CoapServer server;
    if (!server.start(true)) GTEST_SKIP() << "coap-server-notls did not start";
    constexpr int kThreads = 8, kEach = 5;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is copied because the loop changes it; the other captures stay valid
        // because the threads are joined before the test returns.
        threads.emplace_back([&, t] {
            // One client per thread, reused request after request.
            auto client = CoAPClient::create();
            for (int i = 0; i < kEach; ++i) {
                CoapRecorder recorder;
                const std::string payload =
                    "thread " + std::to_string(t) + " request " + std::to_string(i);
                // The client is set up anew on each pass, as a finished request needs. A failure
                // here or in send is not counted, so the total falls short of 8 * 5 = 40.
                if (client->init("127.0.0.1", server.port())) continue;
                client->setResponseCallback(recorder.callback());
                client->setUriPath("/many/" + std::to_string(t));
                if (client->send(payload.data(), static_cast<int>(payload.size())) < 0) continue;
                const CoapAnswer a = recorder.wait(*client);
                // The payload names both thread and request, so an answer delivered to the wrong
                // client does not count.
                if (a.error == 0 && a.payload == payload) ++good;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), kThreads * kEach);
}

TEST(CoapConcurrencyTest, RacingSendsStartOneRequest) {
    CoapServer server;
    if (!server.start(true)) GTEST_SKIP() << "coap-server-notls did not start";
    for (int round = 0; round < 20; ++round) {
        CoapRecorder recorder;
        auto client = CoAPClient::create();
        ASSERT_EQ(client->init("127.0.0.1", server.port()), nullptr);
        client->setResponseCallback(recorder.callback());
        client->setUriPath("/race");
        std::atomic<int> started{0}, refused{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                // A started send returns the payload length, 4. A loser gets kInFlight while the
                // winner's request runs, or kNotReady if that request has already finished.
                const int r = client->send("race", 4);
                if (r == 4) ++started;
                if (r == error::coap::kInFlight || r == error::coap::kNotReady) ++refused;
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(started.load(), 1);
        EXPECT_EQ(refused.load(), 3);
        EXPECT_EQ(recorder.wait(*client).error, 0);
        EXPECT_EQ(recorder.calls(), 1u);
    }
}

}  // namespace
