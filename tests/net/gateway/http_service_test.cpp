/*
 * The tests run an HTTPService on one thread with a fake transport, clock and completion handler.
 * send() passes a request in under a fresh id, the service writes it to a transport, answer() or
 * fail() plays the server, and completions records what the caller would get. A finished context
 * returns to the service through a queue, so most tests call process() before they look at the
 * pool or expect held requests to start. Error settings in clients must be made before the send
 * they are meant for, because the factory copies them into each transport as it makes it.
 */
#include "net/gateway/http_service.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "net/aio/aio_error.h"
#include "net/gateway/alter_domain_message.h"
#include "net/gateway/base_response_interceptor.h"
#include "net/gateway/gateway_error.h"
#include "tests/net/gateway/http_service_test_support.h"
#include "tests/support/log_capture.h"
#include "util/log/log.h"

// The HTTP service driven by hand: the test thread stands in for the gateway
// worker (handleRequest, process, cancel ...) and for the network runner
// (it feeds the fake transports, whose callbacks then run on it).

namespace {

using knet::gateway::AlterDomainMessage;
using knet::gateway::HTTPService;
using namespace halvo::test::gateway;
namespace error = knet::gateway::error;
namespace aioerror = knet::aio::error;

constexpr char kDomain[] = "http://service.test";
constexpr int kPort = 8080;

class HTTPServiceTest : public ::testing::Test {
protected:
    // Both fakes go in before the first request, so that connections are recorded in clients and
    // waiting times follow the hand-moved clock.
    HTTPServiceTest() : service(std::make_shared<HTTPService>(kDomain, kPort)) {
        service->setClientFactory(clients.factory());
        service->setClock(clock.clock());
    }

    // Hands a request to the service the way the worker does; returns its id.
    uint32_t send(std::shared_ptr<knet::gateway::Request> request) {
        // The id is raised before use, so the first request of a test gets 0x04000001. Ids are
        // unique within a test, which lets completions.of(id) tell answers apart.
        auto entry = queued(++lastId, std::move(request), completions.handler());
        // handleRequest runs to its end here. A refused or failing request can therefore have its
        // completion recorded before send() returns.
        service->handleRequest(entry);
        return entry.id;
    }
    // The client of transport `i` receives `response`.
    void answer(size_t i, const std::string& response) { clients.at(i).feed(response); }

    // The fakes are declared before service and so destroyed after it. The factory and clock
    // lambdas hold bare pointers to them, and a service that ends with requests in hand still
    // reports to completions.
    FakeClients clients;
    FakeClock clock;
    Completions completions;
    std::shared_ptr<HTTPService> service;
    uint32_t lastId = 0x04000000;
};

// ---- Where a request goes ----

struct TargetCase {
    const char* name;
    const char* host;
    int port;
    const char* expectedHost;
    int expectedPort;
};

// Host and port fall back separately: an empty host takes the service's domain, and a port of 0 or
// below takes the service's port. Host "" with port 9001 therefore gives kDomain on 9001.
const TargetCase kTargetCases[] = {
    {"service_defaults", "", 0, kDomain, kPort},
    {"own_host_and_port", "https://other.test", 9443, "https://other.test", 9443},
    {"own_port_only", "", 9001, kDomain, 9001},
    {"own_host_negative_port", "http://x.test", -5, "http://x.test", kPort},
};

class TargetTest : public HTTPServiceTest, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(TargetTest, RequestGoesToItsHostOrTheServices) {
    const TargetCase& c = GetParam();
    auto request = httpRequest("/where?x=1", c.host, c.port);
    request->method = "POST";
    request->body = std::make_shared<std::string>("{\"a\":1}");
    send(request);
    ASSERT_EQ(clients.count(), 1u);
    ASSERT_EQ(clients.last().inits.size(), 1u);
    EXPECT_EQ(clients.last().inits[0].first, c.expectedHost);
    EXPECT_EQ(clients.last().inits[0].second, c.expectedPort);
    const std::string sent = clients.last().takeSent();
    // rfind with start position 0 can match only at the front, so this is a prefix test: the
    // request line has to come first.
    EXPECT_EQ(sent.rfind("POST /where?x=1 HTTP/1.1\r\n", 0), 0u) << sent;
    // The body {"a":1} is 7 bytes long. The service adds this header itself, as the test sets
    // none.
    EXPECT_NE(sent.find("Content-Length: 7\r\n"), std::string::npos);
    EXPECT_EQ(sent.substr(sent.size() - 7), "{\"a\":1}");
}

INSTANTIATE_TEST_SUITE_P(Targets, TargetTest, ::testing::ValuesIn(kTargetCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HTTPServiceTest, RequestHeadersAreSentAndTheTimeoutApplies) {
    auto request = httpRequest("/h");
    request->setHeader("X-Token", "t");
    request->setHeader("User-Agent", "Quorvex_APP");
    request->timeoutMs = 4321;
    send(request);
    const std::string sent = clients.last().takeSent();
    EXPECT_NE(sent.find("X-Token: t\r\n"), std::string::npos);
    EXPECT_NE(sent.find("User-Agent: Quorvex_APP\r\n"), std::string::npos);
    // The request's own timeout ends up as the read timeout of the transport that carries it.
    EXPECT_EQ(clients.last().readTimeout(), 4321);
}

// A plain Request is not an HTTPRequest. It is refused inside handleRequest, before a client is
// made, so the completion is there without a call to process().
TEST_F(HTTPServiceTest, RequestOfAnotherClassFailsAtOnce) {
    const uint32_t id = send(std::make_shared<knet::gateway::Request>());
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions.all()[0].id, id);
    EXPECT_EQ(completions.all()[0].error.code, error::kWrongRequest);
    EXPECT_EQ(completions.all()[0].response, nullptr);
    EXPECT_EQ(clients.count(), 0u);
}

// ---- Replies ----

struct StatusCase {
    const char* name;
    int status;
    const char* body;
};

const StatusCase kStatusCases[] = {
    {"ok", 200, "fine"},
    {"not_found", 404, "missing"},
    {"server_error", 500, "oops"},
    {"no_body", 204, ""},
};

class StatusTest : public HTTPServiceTest, public ::testing::WithParamInterface<StatusCase> {};

// An HTTP error status counts as a finished exchange: the caller sees error code 0 and has to look
// at response->status. Only transport and set-up problems use the error code.
TEST_P(StatusTest, AnyStatusReachesTheHandlerAsAResponse) {
    const StatusCase& c = GetParam();
    const uint32_t id = send(httpRequest("/s"));
    answer(0, responseText(c.status, c.body));
    ASSERT_EQ(completions.size(), 1u);
    const Completion done = completions.all()[0];
    EXPECT_EQ(done.id, id);
    EXPECT_EQ(done.error.code, 0) << "a status is not a transport error";
    auto response = std::dynamic_pointer_cast<knet::gateway::HTTPResponse>(done.response);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->status, c.status);
    // responseText writes the length even for an empty body, so the 204 case expects "0" and not a
    // missing header.
    EXPECT_EQ(response->getHeader("Content-Length"), std::to_string(std::string(c.body).size()));
    if (std::string(c.body).empty()) {
        // An empty body is delivered as a null pointer, not as an empty string, so a handler must
        // test it before reading.
        EXPECT_EQ(done.body, nullptr);
    } else {
        ASSERT_NE(done.body, nullptr);
        EXPECT_EQ(*done.body, c.body);
    }
    EXPECT_EQ(clients.last().sendCalls, 1) << "never sent again for a status";
}

INSTANTIATE_TEST_SUITE_P(Statuses, StatusTest, ::testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HTTPServiceTest, ResponseInterceptorsSeeTheExchange) {
    // Keeps the three pointers it is given, so that the test can compare them with the caller's
    // objects once the exchange is over.
    struct Seen : knet::gateway::BaseResponseInterceptor {
        int onResponse(std::shared_ptr<knet::gateway::Request> r, std::shared_ptr<knet::gateway::Response> s,
                       std::shared_ptr<std::string> b) override {
            request = r;
            response = s;
            body = b;
            return 0;
        }
        std::shared_ptr<knet::gateway::Request> request;
        std::shared_ptr<knet::gateway::Response> response;
        std::shared_ptr<std::string> body;
    };
    auto seen = std::make_shared<Seen>();
    service->addInterceptor("watch", seen, knet::gateway::Service::kInterceptorKindResponse);
    auto request = httpRequest("/i");
    send(request);
    answer(0, responseText(200, "b"));
    // Pointers are compared, not contents: the interceptor gets the same request object that was
    // sent and, below, the same response object that the completion handler receives.
    EXPECT_EQ(seen->request, request);
    ASSERT_NE(seen->response, nullptr);
    EXPECT_EQ(seen->response, completions.all()[0].response);
    ASSERT_NE(seen->body, nullptr);
    EXPECT_EQ(*seen->body, "b");
}

// ---- Kept connections ----

struct KeepCase {
    const char* name;
    const char* requestConnection;  // "" for none
    const char* responseConnection;
    bool shared;
};

// Only "keep-alive" asked for and "keep-alive" answered, both exactly, keep
// the connection for the next request.
const KeepCase kKeepCases[] = {
    {"both_keep_alive", "keep-alive", "keep-alive", true},
    {"server_closes", "keep-alive", "close", false},
    {"server_says_nothing", "keep-alive", "", false},
    {"not_asked", "", "keep-alive", false},
    {"asked_in_other_case", "Keep-Alive", "keep-alive", false},
    {"answered_in_other_case", "keep-alive", "Keep-Alive", false},
};

class KeepTest : public HTTPServiceTest, public ::testing::WithParamInterface<KeepCase> {};

TEST_P(KeepTest, SecondRequestSharesTheConnectionOnlyWhenBothAgreed) {
    const KeepCase& c = GetParam();
    for (int i = 0; i < 2; ++i) {
        auto request = httpRequest("/k" + std::to_string(i));
        // Tests the first character: for "" it is the terminator, so the request goes out without
        // a Connection header.
        if (*c.requestConnection) request->setHeader("Connection", c.requestConnection);
        send(request);
        // Replies on the newest transport. With a shared connection that is index 0 in both
        // rounds; otherwise it is 0 and then 1.
        answer(clients.count() - 1, responseText(200, "k", c.responseConnection));
        // Takes the finished context back into the pool or discards it, so that the second round
        // starts from a settled pool.
        service->process();
    }
    ASSERT_EQ(completions.size(), 2u);
    EXPECT_EQ(completions.all()[1].error.code, 0);
    EXPECT_EQ(clients.count(), c.shared ? 1u : 2u);
    EXPECT_EQ(clients.at(0).sendCalls, c.shared ? 2 : 1);
    // A shared context is still pooled after the second reply. In the other cases both contexts
    // have been discarded by now, which leaves 0.
    EXPECT_EQ(service->clientContexts().count(), c.shared ? 1u : 0u);
    if (!c.shared) {
        // The record holds the client weakly, so an expired pointer shows that the pool and the
        // service have let go of it.
        EXPECT_TRUE(clients.made[0].client.expired()) << "the first connection was closed";
    }
}

INSTANTIATE_TEST_SUITE_P(Connections, KeepTest, ::testing::ValuesIn(kKeepCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The answer, and the context it hands back, arrive while the worker is in
// its dispatch; the caller it woke sends again before the next process().
TEST_F(HTTPServiceTest, ContextHandedBackBeforeTheNextRequestServesIt) {
    send(keepAliveRequest("/1"));
    answer(0, responseText(200, "a", "keep-alive"));
    send(keepAliveRequest("/2"));
    answer(0, responseText(200, "b", "keep-alive"));
    ASSERT_EQ(completions.size(), 2u);
    EXPECT_EQ(completions.all()[1].error.code, 0);
    EXPECT_EQ(clients.count(), 1u) << "the kept connection served both";
    EXPECT_EQ(clients.at(0).sendCalls, 2);
}

TEST_F(HTTPServiceTest, IdleKeptConnectionGetsTheConnectionTimeoutAndTheNextRequestItsOwn) {
    auto first = keepAliveRequest("/1");
    first->timeoutMs = 2500;
    send(first);
    answer(0, responseText(200, "a", "keep-alive"));
    service->process();
    // While idle, the connection no longer runs on the 2500 ms of the request it served. The
    // timeout is set again at each change of use: to the pool's value here, and to 7000 for the
    // second request.
    EXPECT_EQ(clients.at(0).readTimeout(),
              knet::gateway::HTTPClientContextManager::kKeptConnectionTimeoutMs);
    auto second = keepAliveRequest("/2");
    second->timeoutMs = 7000;
    send(second);
    EXPECT_EQ(clients.at(0).readTimeout(), 7000);
}

TEST_F(HTTPServiceTest, KeptConnectionOlderThanTheIdleLimitIsNotReused) {
    send(keepAliveRequest("/1"));
    answer(0, responseText(200, "a", "keep-alive"));
    service->process();
    // One millisecond past the limit is enough to rule the connection out for reuse.
    clock.advanceMs(knet::gateway::HTTPClientContextManager::kIdleReuseMs + 1);
    send(keepAliveRequest("/2"));
    EXPECT_EQ(clients.count(), 2u);
    EXPECT_EQ(clients.at(1).sendCalls, 1);
    // The expired connection's time-out report sends it out of the pool.
    EXPECT_EQ(service->clientContexts().count(), 2u);
    // Passing over an old connection does not close it. It stays in the pool, beside the new one,
    // until its transport reports an end and process() takes the context out.
    clients.at(0).fail(aioerror::kTimeout);
    service->process();
    EXPECT_EQ(service->clientContexts().count(), 1u);
    // The one completion is that of "/1"; "/2" is still running on the second transport.
    EXPECT_EQ(completions.size(), 1u) << "an idle connection's end answers nobody";
}

// ---- Transport errors and resends ----

TEST_F(HTTPServiceTest, TransportErrorCompletesWithItsCodeAndIsNotResent) {
    // Keep-alive is asked for on purpose: even then a connection that failed must not go back into
    // the pool.
    const uint32_t id = send(keepAliveRequest("/e"));
    clients.at(0).fail(aioerror::kPeerClosed);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions.all()[0].id, id);
    EXPECT_EQ(completions.all()[0].error.code, aioerror::kPeerClosed);
    EXPECT_EQ(completions.all()[0].response, nullptr);
    // A pass of the worker after the failure must only clear the context away. A resend would show
    // up below as a second client or a second send.
    service->process();
    EXPECT_EQ(clients.count(), 1u);
    EXPECT_EQ(clients.at(0).sendCalls, 1);
    EXPECT_EQ(service->clientContexts().count(), 0u) << "a failed connection is never reused";
    EXPECT_EQ(service->waitingCount(), 0u);
}

TEST_F(HTTPServiceTest, ErrorAfterTheResponseAnswersNobody) {
    send(httpRequest("/late"));
    answer(0, responseText(200, "x"));
    // The failure comes before process(), while the answered context still waits to be handed
    // back. The request has had its completion, so the report must not cause another.
    clients.at(0).fail(aioerror::kPeerClosed);
    service->process();
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions.all()[0].error.code, 0);
}

TEST_F(HTTPServiceTest, ConnectionFoundGoneIsResentOnAnotherContext) {
    send(keepAliveRequest("/1"));
    answer(0, responseText(200, "a", "keep-alive"));
    service->process();
    // The server ended the kept connection; the report has not come yet.
    clients.at(0).closed = true;
    halvo::test::LogCapture capture;
    // The pool offers the kept context, its send finds no connection, and the request moves to a
    // new context within this same call. The caller is not told.
    const uint32_t id = send(keepAliveRequest("/2"));
    EXPECT_NE(capture.take().find("{HS}about to resend cause not connect"), std::string::npos);
    ASSERT_EQ(clients.count(), 2u);
    EXPECT_EQ(clients.at(1).sendCalls, 1);
    answer(1, responseText(200, "b", "keep-alive"));
    ASSERT_EQ(completions.of(id).size(), 1u);
    EXPECT_EQ(completions.of(id)[0].error.code, 0);
    // Two contexts come back here. The one found dead is dropped and the one that answered "/2" is
    // kept, hence 1.
    service->process();
    EXPECT_EQ(service->clientContexts().count(), 1u) << "the dead context was discarded";
}

struct SendFailureCase {
    const char* name;
    int32_t code;
    int expectedSends;
};

// Only a send that finds no connection is tried again: the first try and
// four resends, each on a context of its own.
const SendFailureCase kSendFailureCases[] = {
    {"not_connected", aioerror::kNoContext, 5},
    {"refused", aioerror::kSendRefused, 1},
};

class SendFailureTest : public HTTPServiceTest,
                        public ::testing::WithParamInterface<SendFailureCase> {};

TEST_P(SendFailureTest, FailedSendsAreBoundedAndAnsweredOnce) {
    // The code is copied into every transport made from now on, so the resends fail just like the
    // first try.
    clients.sendError = GetParam().code;
    const uint32_t id = send(httpRequest("/f"));
    // The failures in between stay inside the service; only the last one is reported, with the
    // code of the send.
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions.all()[0].id, id);
    EXPECT_EQ(completions.all()[0].error.code, GetParam().code);
    EXPECT_EQ(static_cast<int>(clients.count()), GetParam().expectedSends);
    int sends = 0;
    for (size_t i = 0; i < clients.count(); ++i) sends += clients.at(i).sendCalls;
    EXPECT_EQ(sends, GetParam().expectedSends);
    service->process();
    EXPECT_EQ(service->clientContexts().count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sends, SendFailureTest, ::testing::ValuesIn(kSendFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Client set-up failures ----

TEST_F(HTTPServiceTest, FailedClientSetUpIsRetriedEachSecondThreeTimes) {
    clients.initError = aioerror::kBadParameter;
    auto request = httpRequest("/setup");
    const uint32_t id = send(request);
    EXPECT_EQ(completions.size(), 0u);
    EXPECT_EQ(service->delayedCount(), 1u);
    // The retry is 1000 ms away and is reported as 1, so the result must not be read as
    // milliseconds.
    EXPECT_EQ(service->nextTimeout(), 1);
    EXPECT_EQ(service->clientContexts().count(), 0u) << "the context went back at once";

    for (int retry = 1; retry <= 3; ++retry) {
        service->process();
        // The factory makes a client for each try, even one whose init fails, so the client count
        // equals the number of tries so far.
        EXPECT_EQ(static_cast<int>(clients.count()), retry) << "not due before its second";
        clock.advanceMs(999);
        // At 999 ms the retry is not due. The remaining time may already be reported as 0, but it
        // must not be negative.
        EXPECT_GE(service->nextTimeout(), 0);
        clock.advanceMs(1);
        EXPECT_LE(service->nextTimeout(), 0);
        service->process();
        EXPECT_EQ(static_cast<int>(clients.count()), retry + 1);
    }
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions.all()[0].id, id);
    EXPECT_EQ(completions.all()[0].error.code, aioerror::kBadParameter);
    // The counter lives in the request itself and includes the first try: 1 + 3 retries = 4.
    EXPECT_EQ(request->attempts.load(), 4);
    EXPECT_EQ(service->delayedCount(), 0u);
    // INT64_MAX means that nothing is pending, so the worker has no time to wake up for.
    EXPECT_EQ(service->nextTimeout(), INT64_MAX);
}

TEST_F(HTTPServiceTest, SetUpFailuresOfOneSecondShareASlot) {
    clients.initError = aioerror::kBadParameter;
    halvo::test::LogCapture capture;
    const uint32_t first = send(httpRequest("/a"));
    const uint32_t second = send(httpRequest("/b"));
    char line[96];
    // Two requests put off within the same second form one queue entry whose list holds both,
    // which is what "queue size 1" and "list size 2" say.
    snprintf(line, sizeof line, "wait queue insert %d, queue size 1, current list size 2",
             static_cast<int>(second));
    const std::string log = capture.take();
    EXPECT_NE(log.find(line), std::string::npos) << log;
    // Affects only transports made after this point. The retries make new ones, so these set-ups
    // succeed.
    clients.initError = 0;
    clock.advanceMs(1000);
    service->process();
    snprintf(line, sizeof line, "run some in wait queue %d", static_cast<int>(first));
    EXPECT_NE(capture.take().find(line), std::string::npos);
    EXPECT_EQ(service->delayedCount(), 0u);
    // Two failed set-ups plus two retries. The sum below leaves open which of the two requests was
    // started first.
    EXPECT_EQ(clients.count(), 4u);
    EXPECT_EQ(clients.at(2).sendCalls + clients.at(3).sendCalls, 2);
}

TEST_F(HTTPServiceTest, NextTimeoutIsZeroWhileRecyclingWaits) {
    EXPECT_EQ(service->nextTimeout(), INT64_MAX);
    send(httpRequest("/n"));
    EXPECT_EQ(service->nextTimeout(), INT64_MAX) << "a running request needs no pass";
    answer(0, responseText(200, "n"));
    // A finished context waits to be taken back, so the worker must run process() without sleeping
    // first.
    EXPECT_EQ(service->nextTimeout(), 0);
    service->process();
    EXPECT_EQ(service->nextTimeout(), INT64_MAX);
}

// ---- The pool limit ----

TEST_F(HTTPServiceTest, FiftyFirstRequestWaitsUntilAContextComesBack) {
    halvo::test::LogCapture capture;
    std::vector<uint32_t> ids;
    // The pool holds at most 50 contexts. The 51st request gets no client and goes to the waiting
    // queue.
    for (int i = 0; i < 51; ++i) ids.push_back(send(keepAliveRequest("/p" + std::to_string(i))));
    EXPECT_EQ(clients.count(), 50u);
    EXPECT_EQ(service->waitingCount(), 1u);
    EXPECT_NE(capture.take().find("{HS}enqueue request, total[1]"), std::string::npos);
    service->process();
    EXPECT_EQ(service->waitingCount(), 1u) << "no context has come back yet";

    // Any returned context will do, not just the oldest, so one from the middle of the pool is
    // answered.
    answer(7, responseText(200, "seven", "keep-alive"));
    EXPECT_EQ(service->waitingCount(), 1u) << "the context returns through the queue";
    service->process();
    EXPECT_EQ(service->waitingCount(), 0u);
    EXPECT_NE(capture.take().find("{HS}dequeue request, current[0]."), std::string::npos);
    EXPECT_EQ(clients.count(), 50u) << "it went out on the kept connection";
    EXPECT_EQ(clients.at(7).sendCalls, 2);
    answer(7, responseText(200, "last", "keep-alive"));
    ASSERT_EQ(completions.of(ids.back()).size(), 1u);
    EXPECT_EQ(*completions.of(ids.back())[0].body, "last");
}

TEST_F(HTTPServiceTest, WaitingRequestsStartInOrder) {
    for (int i = 0; i < 50; ++i) send(httpRequest("/busy"));
    const uint32_t a = send(httpRequest("/a"));
    const uint32_t b = send(httpRequest("/b"));
    EXPECT_EQ(service->waitingCount(), 2u);
    answer(0, responseText(200, "x"));
    service->process();
    EXPECT_EQ(service->waitingCount(), 1u);
    ASSERT_EQ(clients.count(), 51u);
    // These requests do not ask for keep-alive, so the answered context is discarded and the
    // waiting request gets a new transport: number 50 for "/a" and, later, 51 for "/b".
    EXPECT_EQ(clients.at(50).takeSent().rfind("GET /a ", 0), 0u);
    answer(1, responseText(200, "x"));
    service->process();
    EXPECT_EQ(service->waitingCount(), 0u);
    EXPECT_EQ(clients.at(51).takeSent().rfind("GET /b ", 0), 0u);
    (void)a;
    (void)b;
}

// ---- Cancelling ----

TEST_F(HTTPServiceTest, CancelledRunningRequestIsNeverAnswered) {
    const uint32_t id = send(keepAliveRequest("/c"));
    halvo::test::LogCapture capture;
    // Cancelling a request already sent only marks it. The exchange goes on, and the mark is
    // looked at when the reply arrives, which is then dropped.
    service->cancel(id);
    answer(0, responseText(200, "late", "keep-alive"));
    const std::string log = capture.take();
    EXPECT_NE(log.find("{HS}successfully mark cancalled with sending request"), std::string::npos);
    EXPECT_NE(log.find("{HS}readable drop callback request"), std::string::npos);
    service->process();
    EXPECT_EQ(completions.size(), 0u);
    // Both sides agreed on keep-alive, yet the context is not kept, because its request was
    // cancelled.
    EXPECT_EQ(service->clientContexts().count(), 0u) << "its context is discarded";
    clients.at(0).fail(aioerror::kPeerClosed);
    EXPECT_EQ(completions.size(), 0u);
}

TEST_F(HTTPServiceTest, CancelOfAResentRequestReachesTheContextThatCarriesIt) {
    send(keepAliveRequest("/1"));
    answer(0, responseText(200, "a", "keep-alive"));
    service->process();
    // The kept connection is found gone: the request moves to a second
    // context, while the first still waits to be handed back.
    clients.at(0).closed = true;
    const uint32_t id = send(keepAliveRequest("/2"));
    ASSERT_EQ(clients.count(), 2u);
    // Two contexts have carried this id by now. The mark has to count for the second one, or the
    // reply below would complete a cancelled request.
    service->cancel(id);
    answer(1, responseText(200, "late", "keep-alive"));
    service->process();
    EXPECT_TRUE(completions.of(id).empty());
}

TEST_F(HTTPServiceTest, CancelledRunningRequestWhoseConnectionFailsIsNeverAnswered) {
    const uint32_t id = send(httpRequest("/c"));
    service->cancel(id);
    halvo::test::LogCapture capture;
    // The error path has to look at the mark as well as the reply path; otherwise the time-out
    // would reach the caller.
    clients.at(0).fail(aioerror::kTimeout);
    EXPECT_NE(capture.take().find("{HS}error drop callback with request"), std::string::npos);
    EXPECT_EQ(completions.size(), 0u);
}

TEST_F(HTTPServiceTest, CancelledWaitingRequestIsRemovedAndNeverSent) {
    for (int i = 0; i < 50; ++i) send(httpRequest("/busy"));
    const uint32_t waiting = send(httpRequest("/waiting"));
    service->cancel(waiting);
    // A waiting request is taken out of the queue by cancel() itself, with no process() needed.
    EXPECT_EQ(service->waitingCount(), 0u);
    answer(0, responseText(200, "x"));
    service->process();
    EXPECT_EQ(clients.count(), 50u) << "nothing went out for it";
    EXPECT_TRUE(completions.of(waiting).empty());
}

TEST_F(HTTPServiceTest, RequestCancelledBeforeItsTurnIsDropped) {
    auto request = httpRequest("/early");
    // The mark is set before the service has seen the request. It is checked before a client is
    // made, and the request is dropped without a completion.
    request->markCancelled();
    send(request);
    EXPECT_EQ(clients.count(), 0u);
    EXPECT_EQ(completions.size(), 0u);
}

TEST_F(HTTPServiceTest, CancelOfAnUnknownIdIsAWarning) {
    halvo::test::LogCapture capture;
    // The message has to get through at this level. The id appears in it as a decimal number.
    kutil::Log::setLevel(kutil::Log::Warning);
    service->cancel(0x04123456);
    EXPECT_NE(capture.take().find("{HS}fail to cancel request[id:" + std::to_string(0x04123456) + "]"),
              std::string::npos);
}

// ---- Configuration and network changes ----

struct DomainCase {
    const char* name;
    const char* domain;
    int port;
    const char* sslCN;
    const char* expectedDomain;
    int expectedPort;
};

// An empty domain and a port outside 0 to 65535 leave the current value alone; -1 and 65536 are
// just outside. Port 0 is taken here, unlike in a request, where it stands for the service's port.
const DomainCase kDomainCases[] = {
    {"certificate_name_only", "", -1, "*.cn.test", kDomain, kPort, },
    {"everything", "https://new.test", 8443, "", "https://new.test", 8443},
    {"port_out_of_range_kept", "", 65536, "x", kDomain, kPort},
    {"port_zero_taken", "", 0, "", kDomain, 0},
    {"highest_port", "", 65535, "", kDomain, 65535},
};

class DomainTest : public HTTPServiceTest, public ::testing::WithParamInterface<DomainCase> {};

TEST_P(DomainTest, AlterDomainChangesWhatItNames) {
    const DomainCase& c = GetParam();
    // A message with its default fields goes first and must change neither domain nor port. If it
    // did, the cases that expect kDomain or kPort to be kept would fail.
    service->handleConfig(std::make_shared<AlterDomainMessage>());
    auto message = std::make_shared<AlterDomainMessage>();
    message->domain = c.domain;
    message->port = c.port;
    message->sslCN = c.sslCN;
    service->handleConfig(message);
    EXPECT_EQ(service->domain(), c.expectedDomain);
    EXPECT_EQ(service->port(), c.expectedPort);
    EXPECT_EQ(service->sslCN(), c.sslCN);
}

INSTANTIATE_TEST_SUITE_P(Domains, DomainTest, ::testing::ValuesIn(kDomainCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HTTPServiceTest, OnlyTheDomainMessageItselfIsApplied) {
    // A derived message would pass a dynamic cast, so the service has to compare the exact type to
    // leave it out. Other config classes and null are ignored too.
    struct Derived : AlterDomainMessage {};
    auto derived = std::make_shared<Derived>();
    derived->domain = "http://derived.test";
    service->handleConfig(derived);
    service->handleConfig(std::make_shared<TextConfig>("other"));
    service->handleConfig(nullptr);
    EXPECT_EQ(service->domain(), kDomain);
}

TEST_F(HTTPServiceTest, WaitingRequestsUseTheNewDomainAndRunningOnesKeepTheirs) {
    for (int i = 0; i < 50; ++i) send(httpRequest("/busy"));
    // The target is worked out when a request starts, not when it is queued, so this one picks up
    // the domain that arrives while it waits.
    send(httpRequest("/after"));
    auto message = std::make_shared<AlterDomainMessage>();
    message->domain = "http://moved.test";
    message->port = 9999;
    service->handleConfig(message);
    answer(0, responseText(200, "x"));
    EXPECT_EQ(completions.size(), 1u) << "the running request finished where it was";
    service->process();
    ASSERT_EQ(clients.count(), 51u);
    EXPECT_EQ(clients.at(50).inits[0], std::make_pair(std::string("http://moved.test"), 9999));
}

TEST_F(HTTPServiceTest, NetworkResetDropsIdleConnectionsOnly) {
    send(keepAliveRequest("/idle"));
    answer(0, responseText(200, "a", "keep-alive"));
    service->process();
    // Another host makes this request open its own connection, transport 1, and leaves the kept
    // one idle in the pool.
    const uint32_t running = send(httpRequest("/running", "http://other.test"));
    service->reset();
    EXPECT_EQ(service->clientContexts().count(), 1u);
    // reset() closes the idle connection within the call; no process() is needed. The running one
    // stays in the pool and still gets its reply.
    EXPECT_TRUE(clients.made[0].client.expired());
    answer(1, responseText(200, "still"));
    ASSERT_EQ(completions.of(running).size(), 1u);
    EXPECT_EQ(completions.of(running)[0].error.code, 0);
    send(keepAliveRequest("/new"));
    EXPECT_EQ(clients.count(), 3u) << "the idle connection was not kept";
}

// ---- Release ----

TEST_F(HTTPServiceTest, ReleasedServiceAnswersEveryRequestItHolds) {
    clients.initError = aioerror::kBadParameter;
    // This request fails its set-up and waits for a retry. Its context went back at once, so it
    // takes no place in the pool.
    const uint32_t delayed = send(httpRequest("/d", "http://elsewhere.test"));
    EXPECT_EQ(service->delayedCount(), 1u);
    clients.initError = 0;
    std::vector<uint32_t> running;
    for (int i = 0; i < 49; ++i) running.push_back(send(httpRequest("/r")));
    // With the 49 above, this fills the 50 places, so the next two requests have to wait.
    const uint32_t cancelledRunning = send(httpRequest("/rc"));
    service->cancel(cancelledRunning);
    const uint32_t waiting = send(httpRequest("/w"));
    const uint32_t cancelledWaiting = send(httpRequest("/wc"));
    service->cancel(cancelledWaiting);
    EXPECT_EQ(service->waitingCount(), 1u);
    EXPECT_EQ(completions.size(), 0u);

    std::weak_ptr<HTTPService> weak = service;
    service.reset();
    // The fixture held the last owning pointer. Running clients and their callbacks must not keep
    // the service alive, or the held requests would not be answered here.
    EXPECT_TRUE(weak.expired());
    // 49 running, 1 waiting and 1 delayed make 51. The two cancelled requests are left out.
    EXPECT_EQ(completions.size(), 51u);
    for (uint32_t id : running) {
        ASSERT_EQ(completions.of(id).size(), 1u);
        EXPECT_EQ(completions.of(id)[0].error.code, error::kServiceNotRegistered);
    }
    EXPECT_EQ(completions.of(waiting).size(), 1u);
    EXPECT_EQ(completions.of(delayed).size(), 1u);
    EXPECT_TRUE(completions.of(cancelledRunning).empty());
    EXPECT_TRUE(completions.of(cancelledWaiting).empty());

    // A reply that arrives now reaches nobody.
    answer(1, responseText(200, "too late"));
    // Transport 0 belongs to the failed set-up, so transport 1 carried the first of the running
    // requests, which already has its one answer.
    EXPECT_EQ(completions.size(), 51u);
}

}  // namespace
