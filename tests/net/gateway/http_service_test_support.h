#pragma once

// Helpers of the HTTP service and client-pool tests: a transport that
// connects nowhere and can be told to refuse, a client factory that records
// the clients it makes, a settable clock and ready-made responses.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "net/aio/http_client.h"
#include "net/aio/monotonic_clock.h"
#include "net/gateway/http_client_context.h"
#include "net/gateway/http_request.h"
#include "net/gateway/queued_request.h"
#include "tests/net/aio/http_fake_transport.h"
#include "tests/net/gateway/gateway_test_support.h"

namespace halvo::test::gateway {

// A FakeHttpTransport whose set-up or sends can be made to fail.
class ScriptedTransport : public FakeHttpTransport {
public:
    // init answers this code when not 0.
    int32_t initError = 0;
    // send answers this code when not 0 (kNoContext: the connection is gone).
    int32_t sendError = 0;
    int sendCalls = 0;

    kutil::ErrorHolder init(const std::string& host, int port) override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (initError != 0) {
            inits.emplace_back(host, port);
            return kutil::makeError(initError);
        }
        return FakeHttpTransport::init(host, port);
    }
    knet::aio::CountResult send(const char* data, int length) override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        ++sendCalls;
        if (sendError != 0) return knet::aio::CountResult::fail(sendError);
        return FakeHttpTransport::send(data, length);
    }
};

// Makes HTTP clients over ScriptedTransports, remembering each with the
// transport type it was asked for. Used on one thread (the test's).
class FakeClients {
public:
    // What the next transports do.
    int32_t initError = 0;
    int32_t sendError = 0;

    struct Made {
        int32_t type = 0;
        std::shared_ptr<ScriptedTransport> transport;
        std::weak_ptr<knet::aio::HTTPClient> client;
    };

    knet::gateway::HTTPClientContext::ClientFactory factory() {
        return [this](int32_t type, const knet::aio::RunnerOptions& options) {
            runnerName = options.name;
            auto transport = std::make_shared<ScriptedTransport>();
            transport->initError = initError;
            transport->sendError = sendError;
            auto client = knet::aio::HTTPClient::createWithTransport(type, transport);
            made.push_back(Made{type, transport, client});
            return client;
        };
    }

    ScriptedTransport& last() { return *made.back().transport; }
    ScriptedTransport& at(size_t i) { return *made.at(i).transport; }
    size_t count() const { return made.size(); }

    std::vector<Made> made;
    std::string runnerName;
};

// A clock the test moves by hand.
class FakeClock {
public:
    knet::aio::MonotonicClock clock() {
        return [this] { return nowMs.load(); };
    }
    void advanceMs(int64_t ms) { nowMs += ms; }
    std::atomic<int64_t> nowMs{10'000'000};
};

// A whole response with a body and, when given, a "Connection" value.
inline std::string responseText(int status, const std::string& body,
                                const std::string& connection = std::string()) {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n";
    if (!connection.empty()) text += "Connection: " + connection + "\r\n";
    return text + "\r\n" + body;
}

// An HTTP request for `path` on host and port (empty and 0: the service's).
inline std::shared_ptr<knet::gateway::HTTPRequest> httpRequest(const std::string& path,
                                                               const std::string& host = {},
                                                               int port = 0) {
    auto request = std::make_shared<knet::gateway::HTTPRequest>(host, port);
    request->path = path;
    return request;
}

inline std::shared_ptr<knet::gateway::HTTPRequest> keepAliveRequest(const std::string& path,
                                                                    const std::string& host = {},
                                                                    int port = 0) {
    auto request = httpRequest(path, host, port);
    request->setHeader("Connection", "keep-alive");
    return request;
}

inline knet::gateway::QueuedRequest queued(uint32_t id, std::shared_ptr<knet::gateway::Request> request,
                                           knet::gateway::CompletionHandler handler) {
    return knet::gateway::QueuedRequest{id, 1, std::move(request),
                                        knet::gateway::RequestDelegate(std::move(handler))};
}

// Number of times `needle` occurs in `text`.
inline size_t occurrences(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

}  // namespace halvo::test::gateway
