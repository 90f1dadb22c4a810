// HTTP clients used from several threads at once, against nginx: requests
// from user threads and from callbacks, queries while responses arrive,
// clients dropped while their answers are on the way.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/aio/http_client.h"
#include "tests/net/aio/http_peers.h"
#include "tests/support/child_process.h"

namespace {

using halvo::test::HttpNginx;
using halvo::test::HttpRecorder;
using knet::aio::HTTPClient;

const knet::aio::RunnerOptions kSignal{"signal", 4};

class HttpConcurrencyTest : public testing::Test {
protected:
    void SetUp() override {
        if (!halvo::test::haveProgram("nginx")) GTEST_SKIP() << "no nginx";
        const bool echo = std::ifstream(HttpNginx::kEchoModule).good();
        ASSERT_TRUE(nginx.start(
            "  server { listen 127.0.0.1:" + std::to_string(nginx.port(0)) + ";\n" +
                "    location = /sized { return 200 \"sized answer\"; }\n" +
                (echo ? "    location = /chunked { echo -n chunked; echo_flush; echo -n \" "
                        "answer\"; }\n"
                      : "    location = /chunked { return 200 \"chunked answer\"; }\n") +
                "    location = /moved { return 302 /sized; }\n  }\n",
            {nginx.port(0)}))
            << nginx.errorLog();
    }

    std::shared_ptr<HTTPClient> connect(HttpRecorder& recorder) {
        auto client = HTTPClient::create(HTTPClient::kTransportTCP, kSignal);
        client->setCallbacks(recorder.callbacks(), false);
        client->setServer("127.0.0.1", nginx.port(0));
        client->setHeader("Connection", "keep-alive");
        return client;
    }

    HttpNginx nginx;
};

// Each thread drives its own client; another thread reads every client's
// state meanwhile.
TEST_F(HttpConcurrencyTest, ClientsOnSharedRunnersWithQueriesMeanwhile) {
    constexpr int kClients = 6;
    constexpr int kRequests = 60;
    const char* paths[] = {"/sized", "/chunked", "/moved"};
    const char* bodies[] = {"sized answer", "chunked answer", "sized answer"};
    std::vector<std::unique_ptr<HttpRecorder>> recorders;
    std::vector<std::shared_ptr<HTTPClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        recorders.push_back(std::make_unique<HttpRecorder>());
        clients.push_back(connect(*recorders.back()));
    }
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread reader([&] {
        while (!done) {
            for (auto& c : clients) {
                c->getStatusCode();
                c->getHeader("Content-Length");
                c->isChunked();
                c->getResponse();
            }
        }
    });
    std::vector<std::thread> drivers;
    for (int i = 0; i < kClients; ++i) {
        drivers.emplace_back([&, i] {
            for (int r = 0; r < kRequests; ++r) {
                const int k = (i + r) % 3;
                recorders[static_cast<size_t>(i)]->clear();
                if (clients[static_cast<size_t>(i)]->sendRequest("GET", paths[k], nullptr, 0) ||
                    !recorders[static_cast<size_t>(i)]->waitData() ||
                    recorders[static_cast<size_t>(i)]->data() != bodies[k]) {
                    ++wrong;
                    return;
                }
            }
        });
    }
    for (auto& t : drivers)
        t.join();
    done = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
    for (auto& r : recorders)
        EXPECT_TRUE(r->errors().empty());
}

// The next request goes out from inside onData, on the runner thread, while
// the test thread reads the client and finally drops it.
TEST_F(HttpConcurrencyTest, RequestsFromCallbacksAndADropWhileAnswersArrive) {
    constexpr int kClients = 4;
    std::vector<std::unique_ptr<HttpRecorder>> recorders;
    std::vector<std::shared_ptr<HTTPClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        recorders.push_back(std::make_unique<HttpRecorder>());
        clients.push_back(connect(*recorders.back()));
        std::weak_ptr<HTTPClient> weak = clients.back();
        recorders.back()->onData = [weak](const char*, int) {
            if (auto c = weak.lock()) c->sendRequest("GET", "/chunked", nullptr, 0);
        };
        clients.back()->sendRequest("GET", "/sized", nullptr, 0);
    }
    for (int i = 0; i < kClients; ++i) {
        ASSERT_TRUE(recorders[static_cast<size_t>(i)]->waitData(50));
        clients[static_cast<size_t>(i)]->getStatusCode();
    }
    // Dropped while a request is out: late events find nothing.
    for (auto& c : clients)
        c.reset();
    for (auto& r : recorders)
        EXPECT_TRUE(r->errors().empty());
}

// close() and a new exchange from one thread while another sends on a
// second client of the same runner.
TEST_F(HttpConcurrencyTest, ResetAndReuseFromAnotherThread) {
    HttpRecorder first;
    HttpRecorder second;
    auto a = connect(first);
    auto b = connect(second);
    std::atomic<int> wrong{0};
    std::thread other([&] {
        for (int r = 0; r < 50; ++r) {
            second.clear();
            if (b->sendRequest("GET", "/sized", nullptr, 0) || !second.waitData() ||
                second.data() != "sized answer") {
                ++wrong;
                return;
            }
        }
    });
    for (int r = 0; r < 50; ++r) {
        first.clear();
        if (a->sendRequest("GET", "/chunked", nullptr, 0) || !first.waitData()) {
            ++wrong;
            break;
        }
        a->close();
        a->setCallbacks(first.callbacks(), false);
        a->setHeader("Connection", "keep-alive");
    }
    other.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(first.errors().empty());
    EXPECT_TRUE(second.errors().empty());
}

}  // namespace
