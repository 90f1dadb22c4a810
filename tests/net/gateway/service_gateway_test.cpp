/*
 * Runs real ServiceGateway workers against fake services and checks which service gets a request,
 * in what order, and on which thread the handler is called. Callers post changes and send
 * requests; the worker applies the posted messages, then hands the requests to services, and their
 * answers come back through the handlers. Fakes write what they see into an EventLog and handlers
 * write into a Completions, so a test waits on one of these before it compares. Both are declared
 * ahead of the gateway, because stopping or destroying it can still call handlers. Later tests
 * cover network changes, timers, stopping and restarting.
 */
#include "net/gateway/service_gateway.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <thread>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/aio/host_info.h"
#include "net/gateway/base_response_interceptor.h"
#include "net/gateway/gateway_error.h"
#include "tests/net/gateway/gateway_test_support.h"
#include "tests/support/log_capture.h"
#include "util/container/callback_message.h"

// Ordering is forced with gates and with the worker's own pass order (inbox,
// then service ticks, then dispatch), never with sleeps.

namespace {

using namespace halvo::test::gateway;
using knet::gateway::BaseResponseInterceptor;
using knet::gateway::RequestDelegate;
using knet::gateway::ServiceGateway;
namespace gateway_error = knet::gateway::error;

// The name the worker thread gives itself. It is used in two ways: compared with the thread
// recorded for a handler call, and searched for in /proc to count workers.
constexpr char kWorker[] = "ServiceGateway";
constexpr int32_t kNotRegistered = gateway_error::kServiceNotRegistered;

// With hold set, the fake keeps its requests unanswered until answerHeld() or a cancel, which
// gives a test time to act on a pending request.
std::shared_ptr<FakeService> fake(const std::string& name, const std::shared_ptr<EventLog>& log,
                                  bool hold = false) {
    return std::make_shared<FakeService>(name, log, hold);
}

// Sends a request to a name nobody registers and waits for its answer: once
// it is back, the worker has run everything posted before it.
void flush(ServiceGateway& gateway) {
    // The name must never be registered by a test, since the answer has to come from the worker
    // itself and not from a service. The ASSERT leaves only this helper, not the test that called
    // it.
    Completions done;
    gateway.sendRequest("flush.unregistered", makeRequest("flush"), done.handler());
    ASSERT_TRUE(done.waitFor(1));
}

// Threads of this process whose system name is `name`.
int threadsNamed(const std::string& name) {
    int count = 0;
    // Linux keeps one directory per thread here, and its comm file holds the thread's name. The
    // kernel cuts names to 15 characters; "ServiceGateway" has 14 and so compares whole. A thread
    // that ends between the listing and the open yields an empty text and is not counted.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string text;
        std::getline(comm, text);
        if (text == name) ++count;
    }
    return count;
}

// A joined thread's /proc entry can outlive the join by a moment (the kernel
// wakes the joiner before it reaps the task), so a count that should drop is
// polled, up to a generous bound, rather than read once.
int threadsNamedSettled(const std::string& name, int expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int count = threadsNamed(name);
    // Returns as soon as the count fits. After the time limit the last count is returned as it is,
    // so the caller's EXPECT_EQ prints the number actually found.
    while (count != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        count = threadsNamed(name);
    }
    return count;
}

// Each setup leaves "svc" unregistered by a different route. The request must still be answered,
// with an error, by the worker and not on the sender's thread.
TEST(ServiceGatewayTest, UnregisteredNameCompletesOnTheWorker) {
    struct Case {
        const char* name;
        std::function<void(ServiceGateway&, const std::shared_ptr<EventLog>&)> setup;
    };
    const Case cases[] = {
        {"no services at all", [](ServiceGateway&, const std::shared_ptr<EventLog>&) {}},
        {"only another name",
         [](ServiceGateway& g, const std::shared_ptr<EventLog>& log) {
             g.registerService("other", fake("other", log));
         }},
        {"names compare exactly",
         [](ServiceGateway& g, const std::shared_ptr<EventLog>& log) {
             // The name differs from "svc" only in the case of its first letter, and that is
             // enough to miss.
             g.registerService("Svc", fake("Svc", log));
         }},
        {"removed again",
         [](ServiceGateway& g, const std::shared_ptr<EventLog>& log) {
             g.registerService("svc", fake("svc", log));
             g.unregisterService("svc");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Completions done;
        auto log = std::make_shared<EventLog>();
        ServiceGateway gateway;
        ASSERT_TRUE(gateway.start());
        c.setup(gateway, log);
        const uint32_t id = gateway.sendRequest("svc", makeRequest("r"), done.handler());
        ASSERT_TRUE(done.waitFor(1));
        const Completion got = done.all().front();
        EXPECT_EQ(got.id, id);
        EXPECT_EQ(got.error.code, kNotRegistered);
        EXPECT_EQ(got.error.category, 6000);
        EXPECT_EQ(got.response, nullptr);
        EXPECT_EQ(got.body, nullptr);
        EXPECT_EQ(got.thread, kWorker);
        // Where a fake was registered, it must not have seen the request either.
        EXPECT_TRUE(log->events().empty());
    }
}

// The top byte of an id stays 0x04 while the low 24 bits count. After 0xFFFFFE draws the next ids
// are 0x04FFFFFE and 0x04FFFFFF, and then the count returns to 0x04000000. A full lap is 0x1000000
// = 16777216 ids.
TEST(ServiceGatewayTest, RequestIdsCountUpUnderThePrefixAndWrap) {
    struct Case {
        const char* name;
        uint32_t drawnBefore;  // ids taken from the gateway's source first
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        {"fresh gateway", 0, {0x04000000, 0x04000001, 0x04000002}},
        {"last ids of a lap", 0xFFFFFE, {0x04FFFFFE, 0x04FFFFFF, 0x04000000}},
        {"the 16777217th request starts again", 0x1000000, {0x04000000, 0x04000001}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The gateway is never started here, so the requests stay queued and are completed when it
        // is destroyed. The completions must therefore be declared first and outlive it.
        Completions done;
        InspectableGateway gateway;
        for (uint32_t i = 0; i < c.drawnBefore; ++i) gateway.idGenerator().next();
        std::vector<uint32_t> ids;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            ids.push_back(gateway.sendRequest("svc", makeRequest("r"), done.handler()));
        }
        EXPECT_EQ(ids, c.expected);
        // The prefix keeps an id from being 0 even when the counter part wraps to 0.
        for (uint32_t id : ids) EXPECT_NE(id, 0u);
    }
}

// Sends through three entry points: with a plain handler, with a delegate, and with a delegate
// plus a tag. All three must take the same road to the service and back.
TEST(ServiceGatewayTest, RegisteredServiceAnswersOnTheWorker) {
    Completions done;
    auto log = std::make_shared<EventLog>();
    auto service = fake("svc", log);
    ServiceGateway gateway;
    ASSERT_TRUE(gateway.start());
    // Registered right before the sends: the worker runs its inbox before it
    // dispatches, so the service already exists for them.
    gateway.registerService("svc", service);
    std::vector<uint32_t> ids;
    ids.push_back(gateway.sendRequest("svc", makeRequest("r1"), done.handler()));
    ids.push_back(gateway.sendRequest("svc", makeRequest("r2"), RequestDelegate(done.handler())));
    ids.push_back(
        gateway.sendRequestDelegate("svc", makeRequest("r3"), 2, RequestDelegate(done.handler())));
    ASSERT_TRUE(done.waitFor(3));

    const std::vector<Completion> calls = done.all();
    // The fake answers at once on the worker, so the completions come in the order of the sends
    // and index i matches ids[i].
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].id, ids[i]);
        EXPECT_EQ(calls[i].error.code, 0);
        auto response = std::dynamic_pointer_cast<HTTPResponse>(calls[i].response);
        ASSERT_NE(response, nullptr);
        EXPECT_EQ(response->status, 200);
        ASSERT_NE(calls[i].body, nullptr);
        EXPECT_EQ(*calls[i].body, "svc");
        EXPECT_EQ(calls[i].thread, kWorker);
    }
    // The first two calls take no tag and arrive with 1; the third passes 2 itself.
    EXPECT_EQ(service->tags(), (std::vector<int>{1, 1, 2}));
    EXPECT_EQ(log->events(),
              (std::vector<std::string>{"svc:request:r1", "svc:request:r2", "svc:request:r3"}));
    // Registration also hands the service the gateway's semaphore; without it a service has no
    // means to wake the worker.
    EXPECT_NE(service->semaphore(), nullptr);
}

// Each case edits the service table through messages to a running worker, then sends one request
// per listed name. The body of the answer tells which fake got it, since a fake answers with its
// own name.
TEST(ServiceGatewayTest, ServiceTableEdits) {
    using Setup = std::function<void(InspectableGateway&, const std::shared_ptr<EventLog>&)>;
    struct Case {
        const char* name;
        Setup setup;
        // Service name -> body of the answer ("" for kNotRegistered).
        std::map<std::string, std::string> expected;
    };
    const Case cases[] = {
        {"a second registration replaces the first",
         [](InspectableGateway& g, const std::shared_ptr<EventLog>& log) {
             g.registerService("A", fake("A1", log));
             // Both fakes go under "A" but carry different names, so the body "A2" shows that the
             // later one is in place.
             g.registerService("A", fake("A2", log));
         },
         {{"A", "A2"}}},
        {"all-service, then one name",
         [](InspectableGateway& g, const std::shared_ptr<EventLog>& log) {
             g.registerServices({{"A", fake("A", log)}, {"B", fake("B", log)}});
             // Clears the table as it is at this point; "C", registered afterwards, is not
             // affected.
             g.unregisterService(ServiceGateway::kAllServices);
             g.registerService("C", fake("C", log));
         },
         {{"A", ""}, {"B", ""}, {"C", "C"}}},
        {"one name removed",
         [](InspectableGateway& g, const std::shared_ptr<EventLog>& log) {
             g.registerServices({{"A", fake("A", log)}, {"B", fake("B", log)}});
             g.unregisterServices({"A", "missing"});
         },
         {{"A", ""}, {"B", "B"}}},
        {"all-service in a list removes everything",
         [](InspectableGateway& g, const std::shared_ptr<EventLog>& log) {
             g.registerServices({{"A", fake("A", log)}, {"B", fake("B", log)}});
             // The list also holds an unknown name before the all-service name and a known one
             // after it; neither gets in the way.
             g.unregisterServices({"missing", ServiceGateway::kAllServices, "B"});
         },
         {{"A", ""}, {"B", ""}}},
        {"additions come before removals in one message",
         [](InspectableGateway& g, const std::shared_ptr<EventLog>& log) {
             auto message = g.makeRegisterMsg();
             message->servicesToAdd = {{"A", fake("A", log)}, {"B", fake("B", log)}};
             // "A" is both added and removed in this message. It ends up missing only because
             // additions run first; the other order would leave it registered.
             message->servicesToRemove = {"A"};
             g.post(message);
         },
         {{"A", ""}, {"B", "B"}}},
        {"a null service is not registered",
         [](InspectableGateway& g, const std::shared_ptr<EventLog>&) {
             g.registerService("A", nullptr);
         },
         {{"A", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto log = std::make_shared<EventLog>();
        InspectableGateway gateway;
        ASSERT_TRUE(gateway.start());
        c.setup(gateway, log);
        for (const auto& [name, body] : c.expected) {
            SCOPED_TRACE(name);
            // New for each name, so a single completion belongs to the request just sent.
            Completions done;
            gateway.sendRequest(name, makeRequest("r"), done.handler());
            ASSERT_TRUE(done.waitFor(1));
            const Completion got = done.all().front();
            if (body.empty()) {
                EXPECT_EQ(got.error.code, kNotRegistered);
            } else {
                EXPECT_EQ(got.error.code, 0);
                ASSERT_NE(got.body, nullptr);
                EXPECT_EQ(*got.body, body);
            }
        }
        // Only the expected services saw a request.
        size_t answered = 0;
        // Counts the names with a service behind them: {"A": "", "B": "B"} gives 1, so the log
        // must hold exactly one request.
        for (const auto& entry : c.expected) answered += entry.second.empty() ? 0 : 1;
        EXPECT_EQ(log->events().size(), answered);
    }
}

// Logs "<name>@<body>" for every reply it sees.
class RecordingInterceptor : public BaseResponseInterceptor {
public:
    RecordingInterceptor(std::string name, std::shared_ptr<EventLog> log)
        : name_(std::move(name)), log_(std::move(log)) {}
    int onResponse(std::shared_ptr<Request>, std::shared_ptr<Response>,
                   std::shared_ptr<std::string> body) override {
        // A reply without a body is logged as "?" so that the null pointer is not dereferenced.
        log_->add(name_ + "@" + (body ? *body : std::string("?")));
        return 0;
    }

private:
    std::string name_;
    std::shared_ptr<EventLog> log_;
};

// Applies a list of interceptor changes, sends one request to A and then one to B, and compares a
// single log that handlers and interceptors share. That log shows both which interceptors ran and
// that they ran after the handler.
TEST(ServiceGatewayTest, InterceptorChangesAndTheOrderTheyRunIn) {
    using Change = std::function<void(InspectableGateway&, const std::shared_ptr<EventLog>&)>;
    auto add = [](const std::string& service, const std::string& name) -> Change {
        // Captures by value: the returned change runs later, when the names passed to this factory
        // are gone.
        return [=](InspectableGateway& g, const std::shared_ptr<EventLog>& calls) {
            g.addInterceptor(service, name, std::make_shared<RecordingInterceptor>(name, calls));
        };
    };
    auto remove = [](const std::string& service, const std::string& name) -> Change {
        return [=](InspectableGateway& g, const std::shared_ptr<EventLog>&) {
            g.removeInterceptor(service, name);
        };
    };
    const std::string all = ServiceGateway::kAllServices;
    struct Case {
        const char* name;
        std::vector<Change> changes;
        // After one request to A and then one to B; "handler@X" is the
        // request's own handler.
        std::vector<std::string> expected;
    };
    // In the insertion-order case y comes before x because it was added first; names are not
    // sorted. In the login swap the removal clears what the first two additions left on A and B,
    // so the last one leaves a single interceptor on each.
    const Case cases[] = {
        {"one service", {add("A", "x")}, {"handler@A", "x@A", "handler@B"}},
        {"all-service reaches every registered service",
         {add(all, "x")},
         {"handler@A", "x@A", "handler@B", "x@B"}},
        {"an unregistered service name is ignored",
         {add("Z", "x"), remove("Z", "x")},
         {"handler@A", "handler@B"}},
        {"insertion order",
         {add("A", "y"), add("A", "x"), add(all, "z")},
         {"handler@A", "y@A", "x@A", "z@A", "handler@B", "z@B"}},
        {"login swap: remove the empty name everywhere, then add one",
         {add(all, ""), add("A", ""), remove(all, ""), add(all, "")},
         {"handler@A", "@A", "handler@B", "@B"}},
        {"removal wins within one message",
         {[](InspectableGateway& g, const std::shared_ptr<EventLog>& calls) {
             // Kind 0 is the kind the gateway applies. The message adds and removes the same name
             // on A, and the expected log without "x@A" shows that the removal has the last word.
             auto message = g.makeAlterInterceptorMsg(0);
             message->interceptorsToAdd.emplace(
                 "A", std::make_pair("x", std::make_shared<RecordingInterceptor>("x", calls)));
             message->interceptorsToRemove.emplace("A", "x");
             g.post(message);
         }},
         {"handler@A", "handler@B"}},
        {"another kind is kept nowhere",
         {[](InspectableGateway& g, const std::shared_ptr<EventLog>& calls) {
             // The same addition under kind 1 must have no effect on either service.
             auto message = g.makeAlterInterceptorMsg(1);
             message->interceptorsToAdd.emplace(
                 "A", std::make_pair("x", std::make_shared<RecordingInterceptor>("x", calls)));
             g.post(message);
         }},
         {"handler@A", "handler@B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto serviceLog = std::make_shared<EventLog>();
        auto calls = std::make_shared<EventLog>();
        InspectableGateway gateway;
        ASSERT_TRUE(gateway.start());
        gateway.registerServices({{"A", fake("A", serviceLog)}, {"B", fake("B", serviceLog)}});
        // Posted in order after the registration, so a change for A or B finds its service in the
        // table.
        for (const Change& change : c.changes) change(gateway, calls);
        for (const char* name : {"A", "B"}) {
            Completions done;
            gateway.sendRequest(
                name, makeRequest("r"),
                [calls, &done](uint32_t id, Error error, std::shared_ptr<Response> response,
                               std::shared_ptr<std::string> body) {
                    // Logged before done.add() wakes the test, so the entry is in place when the
                    // wait below returns.
                    calls->add("handler@" + (body ? *body : std::string("?")));
                    done.add(Completion{id, error, response, body, ""});
                });
            ASSERT_TRUE(done.waitFor(1));
        }
        // The interceptors of a reply run right after its handler, on the same
        // thread, before the worker takes the next request.
        flush(gateway);
        EXPECT_EQ(calls->events(), c.expected);
    }
}

// The two ways a caller cancels: by the request's id, or by the request.
struct CancelKind {
    const char* name;
    bool byRequest;
};
constexpr CancelKind kCancelKinds[] = {{"by id", false}, {"by request", true}};

// The fake holds the request, so the cancel meets one the service already has. The service then
// completes it with its own cancel error, and a later answer must not call the handler again.
TEST(ServiceGatewayTest, CancelReachesTheServiceAndTheHandlerRunsOnce) {
    for (const CancelKind& c : kCancelKinds) {
        SCOPED_TRACE(c.name);
        Completions done;
        auto log = std::make_shared<EventLog>();
        auto service = fake("svc", log, /*hold=*/true);
        ServiceGateway gateway;
        ASSERT_TRUE(gateway.start());
        gateway.registerService("svc", service);
        auto request = makeRequest("r1");
        const uint32_t id = gateway.sendRequest("svc", request, done.handler());
        // The request must have left the queue first; otherwise this would exercise the cancel of
        // a queued request, which has its own test.
        ASSERT_TRUE(log->waitFor("svc:request:r1"));

        if (c.byRequest) {
            gateway.cancelRequest("svc", request);
            EXPECT_TRUE(request->cancelled.load());  // marked on the caller's thread
        } else {
            gateway.cancelRequestById("svc", id);
        }
        ASSERT_TRUE(done.waitFor(1));
        EXPECT_EQ(done.all().front().error.code, kCancelledByService);

        // The reply that comes late finds nothing to complete.
        service->answerHeld();
        flush(gateway);
        // A second handler call would show here: flush() has let the worker run past the late
        // answer.
        EXPECT_EQ(done.of(id).size(), 1u);
        // The ":marked" part shows that the request's flag was already set when the service got
        // the cancel. A cancel by id brings the service only the number.
        const std::string expectedCancel =
            c.byRequest ? "svc:cancel-request:r1:marked" : "svc:cancel-id:" + std::to_string(id);
        EXPECT_EQ(log->events(), (std::vector<std::string>{"svc:request:r1", expectedCancel}));
    }
}

// With no worker running, the cancel has to find the request in the queue and mark it there, on
// the caller's thread. The service hears of the id before it has seen the request, so the mark is
// what tells it later.
TEST(ServiceGatewayTest, CancelByIdOfAQueuedRequestIsNotLost) {
    Completions done;
    auto log = std::make_shared<EventLog>();
    auto service = fake("svc", log, /*hold=*/true);
    ServiceGateway gateway;  // not started: the requests stay queued
    gateway.registerService("svc", service);
    auto kept = makeRequest("kept");
    auto cancelled = makeRequest("cancelled");
    gateway.sendRequest("svc", kept, done.handler());
    const uint32_t id = gateway.sendRequest("svc", cancelled, done.handler());
    // The id exists, but under "svc"; the service name has to match as well, so nothing is marked.
    gateway.cancelRequestById("other", id);  // another service's id space
    EXPECT_FALSE(cancelled->cancelled.load());
    gateway.cancelRequestById("svc", id);
    EXPECT_TRUE(cancelled->cancelled.load());
    EXPECT_FALSE(kept->cancelled.load());

    ASSERT_TRUE(gateway.start());
    // The last request queued; once it is logged, everything expected before it is in the log too.
    ASSERT_TRUE(log->waitFor("svc:request:cancelled"));
    // The cancel reaches the service first (inbox before dispatch) and the
    // request arrives already marked.
    EXPECT_EQ(log->events(),
              (std::vector<std::string>{"svc:cancel-id:" + std::to_string(id), "svc:request:kept",
                                        "svc:request:cancelled"}));
    // One entry per request in order of arrival: "kept" unmarked, "cancelled" marked.
    EXPECT_EQ(service->cancelledOnArrival(), (std::vector<bool>{false, true}));
}

// Five different calls name a service that does not exist. None may disturb the request held by
// "svc", even though the first of them carries that request's id.
TEST(ServiceGatewayTest, CancelsForUnregisteredNamesAreIgnored) {
    Completions done;
    auto log = std::make_shared<EventLog>();
    auto service = fake("svc", log, /*hold=*/true);
    ServiceGateway gateway;
    ASSERT_TRUE(gateway.start());
    gateway.registerService("svc", service);
    const uint32_t id = gateway.sendRequest("svc", makeRequest("r1"), done.handler());
    // With the request already at the service, nothing of the normal road is left to mix with what
    // follows.
    ASSERT_TRUE(log->waitFor("svc:request:r1"));

    auto elsewhere = makeRequest("r2");
    halvo::test::LogCapture lines;
    gateway.cancelRequestById("missing", id);
    gateway.cancelRequest("missing", elsewhere);
    gateway.postServiceConfig("missing", std::make_shared<TextConfig>("dropped"));
    gateway.addInterceptor("missing", "i", std::make_shared<RecordingInterceptor>("i", log));
    gateway.removeInterceptor("missing", "i");
    // The mark goes on the request object itself and does not depend on the service being known.
    EXPECT_TRUE(elsewhere->cancelled.load());
    // All five messages have been handled once this returns, so the checks below do not pass
    // merely for being early.
    flush(gateway);
    EXPECT_EQ(done.size(), 0u);
    EXPECT_EQ(log->events(), (std::vector<std::string>{"svc:request:r1"}));
    EXPECT_EQ(lines.take(), "") << "what names nobody is dropped without a word";

    // The held request can still be answered with code 0, which shows that the cancel under the
    // wrong name did not touch it.
    service->answerHeld();
    ASSERT_TRUE(done.waitFor(1));
    EXPECT_EQ(done.all().front().error.code, 0);
}

// Configuration for several services is mixed in one inbox. The messages are delivered in the
// order they were posted, the one for the unknown name disappears, and the request comes last.
TEST(ServiceGatewayTest, ConfigurationReachesItsServiceBeforeLaterRequests) {
    Completions done;
    auto log = std::make_shared<EventLog>();
    ServiceGateway gateway;
    ASSERT_TRUE(gateway.start());
    gateway.registerServices({{"A", fake("A", log)}, {"B", fake("B", log)}});
    gateway.postServiceConfig("A", std::make_shared<TextConfig>("domain"));
    gateway.postServiceConfig("missing", std::make_shared<TextConfig>("dropped"));
    gateway.postServiceConfig("B", std::make_shared<TextConfig>("token"));
    // Not a TextConfig, so the fake logs it as "?"; the gateway passes on a message whatever its
    // type is.
    gateway.postServiceConfig("A", std::make_shared<kutil::container::Message>());
    gateway.sendRequest("A", makeRequest("r"), done.handler());
    ASSERT_TRUE(done.waitFor(1));
    EXPECT_EQ(log->events(), (std::vector<std::string>{"A:config:domain", "B:config:token",
                                                       "A:config:?", "A:request:r"}));
}

// The worker is held inside a dispatch, past its inbox, while a caller posts
// and then sends: what it posted is applied before its requests all the
// same, and a service it registered there gets its request.
TEST(ServiceGatewayTest, WhatACallerPostedBeforeARequestAppliesFirstMidPass) {
    Completions done;
    auto log = std::make_shared<EventLog>();
    auto blocker = fake("blocker", log);
    // Declared ahead of the gateway because its worker waits on them from inside the blocker.
    Gate started, release;
    blocker->blockOn("hold", &started, &release);
    ServiceGateway gateway;
    gateway.registerServices({{"blocker", blocker}, {"A", fake("A", log)}});
    ASSERT_TRUE(gateway.start());
    gateway.sendRequest("blocker", makeRequest("hold"), done.handler());
    // From here the worker sits in the blocker's request. What is posted now cannot be picked up
    // by the inbox step of this pass.
    ASSERT_TRUE(started.wait());

    gateway.postServiceConfig("A", std::make_shared<TextConfig>("domain"));
    const uint32_t toA = gateway.sendRequest("A", makeRequest("a"), done.handler());
    // "B" enters the table while the worker is blocked, so its request below succeeds only if the
    // worker goes back to the inbox before dispatching it.
    gateway.registerService("B", fake("B", log));
    const uint32_t toB = gateway.sendRequest("B", makeRequest("b"), done.handler());
    // Everything is queued by now, so the order of the log depends on the worker alone.
    release.open();
    ASSERT_TRUE(done.waitFor(3));

    EXPECT_EQ(done.of(toA).at(0).error.code, 0);
    EXPECT_EQ(done.of(toB).at(0).error.code, 0) << "B was registered before its request";
    EXPECT_EQ(log->events(), (std::vector<std::string>{"blocker:request:hold", "A:config:domain",
                                                       "A:request:a", "B:request:b"}));
}

// The worker catches up on a message posted before a request while that
// request is next in line, and the caller cancels it during that catch-up:
// the service has not got the request yet, so the mark is all that carries
// the cancel, and the request must arrive marked.
TEST(ServiceGatewayTest, CancelDuringTheCatchUpBeforeARequestIsNotLost) {
    for (const CancelKind& c : kCancelKinds) {
        SCOPED_TRACE(c.name);
        Completions done;
        auto log = std::make_shared<EventLog>();
        auto blocker = fake("blocker", log);
        auto service = fake("svc", log, /*hold=*/true);
        // The first pair holds the worker inside the blocker's request, the second pair inside the
        // posted callback.
        Gate started, release, inDrain, releaseDrain;
        blocker->blockOn("hold", &started, &release);
        InspectableGateway gateway;
        gateway.registerServices({{"blocker", blocker}, {"svc", service}});
        ASSERT_TRUE(gateway.start());
        gateway.sendRequest("blocker", makeRequest("hold"), done.handler());
        ASSERT_TRUE(started.wait());

        // Posted while the worker is past its inbox, so r waits for it.
        auto message = kutil::container::CallbackMessage::create();
        // Runs on the worker as part of the catch-up: it reports that the worker has arrived and
        // keeps it there until the test has cancelled.
        message->callback = [&inDrain, &releaseDrain](std::shared_ptr<kutil::container::Message>) {
            inDrain.open();
            releaseDrain.wait();
        };
        gateway.post(message);
        auto request = makeRequest("r");
        const uint32_t id = gateway.sendRequest("svc", request, done.handler());
        // Let go only now, when both the message and the request are queued behind the blocked
        // one.
        release.open();

        // The worker is inside the callback: the request has not been handed over, and the cancel
        // comes just before that would happen.
        ASSERT_TRUE(inDrain.wait());
        if (c.byRequest) {
            gateway.cancelRequest("svc", request);
        } else {
            gateway.cancelRequestById("svc", id);
        }
        releaseDrain.open();
        ASSERT_TRUE(log->waitFor("svc:request:r"));

        // Exactly one arrival, and it was marked; a cancel that only informed the service would
        // leave false here.
        EXPECT_EQ(service->cancelledOnArrival(), (std::vector<bool>{true}));
        const std::string expectedCancel =
            c.byRequest ? "svc:cancel-request:r:marked" : "svc:cancel-id:" + std::to_string(id);
        // The cancel was posted during the catch-up and is still delivered ahead of the request.
        EXPECT_EQ(log->events(), (std::vector<std::string>{"blocker:request:hold", expectedCancel,
                                                           "svc:request:r"}));
    }
}

// One call has three effects to check: each service is reset once, the shared host cache loses its
// entries, and a log line is written. The request sent afterwards shows that the resets come
// before later dispatches.
TEST(ServiceGatewayTest, NetworkChangeResetsEveryServiceAndTheHostCache) {
    knet::aio::HostInfo& hosts = knet::aio::HostInfo::instance();
    // The cache is shared by the whole process, so the test puts in a name of its own. A null
    // result means the entry was stored.
    ASSERT_EQ(hosts.addAddress("gateway-reset.test", "192.0.2.7", AF_INET), nullptr);

    halvo::test::LogCapture capture;
    Completions done;
    auto log = std::make_shared<EventLog>();
    ServiceGateway gateway;
    ASSERT_TRUE(gateway.start());
    gateway.registerServices({{"A", fake("A", log)}, {"B", fake("B", log)}});
    gateway.onNetworkChange();
    gateway.sendRequest("A", makeRequest("r"), done.handler());
    ASSERT_TRUE(done.waitFor(1));

    std::vector<std::string> events = log->events();
    // Two resets and one request; a service reset twice would make this four.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events.back(), "A:request:r");
    events.pop_back();
    std::sort(events.begin(), events.end());  // the map's order is the worker's business
    EXPECT_EQ(events, (std::vector<std::string>{"A:reset", "B:reset"}));

    std::string ip;
    int32_t family = 0;
    // The entry was there at the start, so kNoEntry now means the network change removed it.
    auto lookup = hosts.getAddress("gateway-reset.test", ip, family);
    ASSERT_NE(lookup, nullptr);
    EXPECT_EQ(*lookup, knet::aio::HostInfo::kNoEntry);
    EXPECT_NE(capture.take().find("gateway: network change"), std::string::npos);
}

// A network change that arrives in the middle of a dispatch round must cut in before the requests
// still waiting in that round.
TEST(ServiceGatewayTest, NoRequestIsDispatchedBeforeTheReset) {
    Completions done;
    auto log = std::make_shared<EventLog>();
    auto service = fake("svc", log);
    Gate started, release;
    service->blockOn("r0", &started, &release);
    ServiceGateway gateway;
    gateway.registerService("svc", service);
    // All three are queued before the worker runs, so r1 and r2 wait right
    // behind r0 in the same dispatch round.
    for (const char* label : {"r0", "r1", "r2"}) {
        gateway.sendRequest("svc", makeRequest(label), done.handler());
    }
    ASSERT_TRUE(gateway.start());
    // The worker is now inside r0, with r1 and r2 still to be dispatched.
    ASSERT_TRUE(started.wait());
    gateway.onNetworkChange();
    release.open();
    ASSERT_TRUE(done.waitFor(3));
    // r0 had already been handed over and keeps its place; the reset lands between it and r1.
    EXPECT_EQ(log->events(), (std::vector<std::string>{"svc:request:r0", "svc:reset",
                                                       "svc:request:r1", "svc:request:r2"}));
}

// Holds each request until a deadline one second away and completes it from
// process() once the deadline has passed; nothing else wakes the worker.
class TimerService : public knet::gateway::Service {
public:
    // A code of the test's own, so that a completion from process() cannot be mistaken for one
    // made by the gateway.
    static constexpr int32_t kTimedOut = -600103;

    // Tells the worker how many seconds it may sleep: INT64_MAX when nothing is held, 0 when the
    // first deadline has passed.
    int64_t nextTimeout() override {
        if (held_.empty()) return INT64_MAX;
        // Looking at the front is enough: each entry gets the same one-second delay on a clock
        // that never runs backwards, so held_ is sorted by deadline.
        const auto left = held_.front().first - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return 0;
        // Rounded up, so the worker does not wake before the deadline and spin.
        return std::chrono::ceil<std::chrono::seconds>(left).count();
    }

    void process() override {
        ++passes;
        const auto now = std::chrono::steady_clock::now();
        // Completes all that are due, since two requests sent close together can run out in the
        // same pass.
        while (!held_.empty() && held_.front().first <= now) {
            QueuedRequest queued = std::move(held_.front().second);
            // The entry is taken out before its handler is called, so held_ is already in order
            // while the handler runs.
            held_.erase(held_.begin());
            queued.delegate.completeWithError(queued.id, Error(kTimedOut));
        }
    }

    void handleRequest(QueuedRequest& queued) override {
        // Stores a copy of the request, delegate included, because the parameter is only a
        // reference to something the caller owns.
        held_.emplace_back(std::chrono::steady_clock::now() + std::chrono::seconds(1), queued);
    }

    // Worker only.
    int passes = 0;

private:
    std::vector<std::pair<std::chrono::steady_clock::time_point, QueuedRequest>> held_;
};

// The service has no thread, so the completions can come only from the worker waking after
// nextTimeout() and calling process().
TEST(ServiceGatewayTest, NextTimeoutAndProcessDriveTheServiceTimers) {
    Completions done;
    auto service = std::make_shared<TimerService>();
    ServiceGateway gateway;
    ASSERT_TRUE(gateway.start());
    gateway.registerService("timer", service);
    const uint32_t first = gateway.sendRequest("timer", makeRequest("a"), done.handler());
    const uint32_t second = gateway.sendRequest("timer", makeRequest("b"), done.handler());
    ASSERT_TRUE(done.waitFor(2));
    const std::vector<Completion> calls = done.all();
    // The deadlines follow the order of the sends, and so do the completions.
    EXPECT_EQ(calls[0].id, first);
    EXPECT_EQ(calls[1].id, second);
    for (const Completion& c : calls) {
        EXPECT_EQ(c.error.code, TimerService::kTimedOut);
        EXPECT_EQ(c.thread, kWorker);
    }
}

// Requests that no worker will ever take must still get an answer, exactly one each. The cases
// reach that point by stop(), by the destructor, and by sending after a stop.
TEST(ServiceGatewayTest, StopCompletesQueuedRequestsOnce) {
    struct Case {
        const char* name;
        // Runs the scenario on a gateway with three requests to "svc" queued
        // and no worker to take them; returns once the scenario is over.
        std::function<void(std::unique_ptr<ServiceGateway>&, Completions&)> run;
        const char* thread;  // where the handlers run
    };
    auto queueThree = [](ServiceGateway& g, Completions& done) {
        for (int i = 0; i < 3; ++i) g.sendRequest("svc", makeRequest("r"), done.handler());
    };
    const Case cases[] = {
        {"never started, stopped",
         [&](std::unique_ptr<ServiceGateway>& g, Completions& done) {
             queueThree(*g, done);
             g->stop();
             // Read without waiting: with no worker, stop() makes the three calls itself before it
             // returns.
             EXPECT_EQ(done.size(), 3u);
             // A second stop must find the queue empty and add no further calls.
             g->stop();
         },
         ""},
        {"never started, destroyed",
         [&](std::unique_ptr<ServiceGateway>& g, Completions& done) {
             queueThree(*g, done);
             g.reset();
         },
         ""},
        {"sent after a stop, destroyed",
         [&](std::unique_ptr<ServiceGateway>& g, Completions& done) {
             ASSERT_TRUE(g->start());
             g->stop();
             queueThree(*g, done);
             EXPECT_EQ(done.size(), 0u);  // no worker: they wait for a restart
             g.reset();
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Completions done;
        auto gateway = std::make_unique<ServiceGateway>();
        c.run(gateway, done);
        // Does nothing where the case has already destroyed the gateway; in the first case it
        // checks that the destructor adds no calls after stop().
        gateway.reset();
        const std::vector<Completion> calls = done.all();
        // More than three would mean that a handler was called again by the second stop or by the
        // destructor.
        ASSERT_EQ(calls.size(), 3u);
        for (size_t i = 0; i < calls.size(); ++i) {
            // A new gateway numbers from 0x04000000, so this also checks that the queue is emptied
            // in the order of the sends.
            EXPECT_EQ(calls[i].id, 0x04000000u + i);
            EXPECT_EQ(calls[i].error.code, kNotRegistered);
            EXPECT_EQ(calls[i].thread, c.thread);
        }
    }
}

TEST(ServiceGatewayTest, RequestsSentWhileStoppedWaitForTheRestart) {
    Completions done;
    auto log = std::make_shared<EventLog>();
    ServiceGateway gateway;
    ASSERT_TRUE(gateway.start());
    gateway.registerService("svc", fake("svc", log));
    // Makes sure the registration has been applied before the stop, so the answer after the
    // restart depends on the service table outliving the worker.
    flush(gateway);
    gateway.stop();

    // No worker is running; the request waits in the queue and is neither refused nor completed
    // with an error.
    gateway.sendRequest("svc", makeRequest("r"), done.handler());
    ASSERT_TRUE(gateway.start());
    ASSERT_TRUE(done.waitFor(1));
    EXPECT_EQ(done.all().front().error.code, 0);
    EXPECT_EQ(log->events(), (std::vector<std::string>{"svc:request:r"}));
}

// The stop comes from the worker's own thread, which cannot join itself. The worker therefore
// leaves its loop later and completes what is queued on its way out, and a stop from another
// thread does the join.
TEST(ServiceGatewayTest, StopFromAHandlerEndsTheWorkerAndCompletesWhatIsHeldBack) {
    Completions done;
    Completions after;
    auto log = std::make_shared<EventLog>();
    ServiceGateway gateway;
    gateway.registerService("svc", fake("svc", log));
    // r0's handler runs on the worker in the middle of the dispatch round: it
    // holds dispatch back with a network change and stops the gateway, so r1
    // is still queued when the worker leaves its loop.
    gateway.sendRequest(
        "svc", makeRequest("r0"),
        [&gateway, &done](uint32_t id, Error error, std::shared_ptr<Response>,
                          std::shared_ptr<std::string>) {
            gateway.onNetworkChange();
            // Returns although the worker is still running, since this is the worker.
            gateway.stop();
            EXPECT_FALSE(gateway.start());  // the worker is on its way out
            // Added last, so the test thread does not go on before the calls above have been made.
            done.add(Completion{id, error, nullptr, nullptr, kutil::threads::threadName()});
        });
    const uint32_t held = gateway.sendRequest("svc", makeRequest("r1"), done.handler());
    ASSERT_TRUE(gateway.start());
    ASSERT_TRUE(done.waitFor(2));
    const Completion r1 = done.of(held).at(0);
    // "svc" is registered, yet the error is the one for an unknown name: requests left over at the
    // stop are completed without asking a service.
    EXPECT_EQ(r1.error.code, kNotRegistered);
    EXPECT_EQ(r1.thread, kWorker);
    gateway.stop();  // joins
    // r1 never reached the service, and the reset has not run yet either.
    EXPECT_EQ(log->events(), (std::vector<std::string>{"svc:request:r0"}));

    // A restart runs the reset that was left in the inbox, then dispatches.
    ASSERT_TRUE(gateway.start());
    // Uses a second Completions so that the count in done can show that nothing from the first run
    // is completed again.
    gateway.sendRequest("svc", makeRequest("r2"), after.handler());
    ASSERT_TRUE(after.waitFor(1));
    // The service is still registered after the restart, and the reset posted in the first run
    // comes before the new request.
    EXPECT_EQ(log->events(),
              (std::vector<std::string>{"svc:request:r0", "svc:reset", "svc:request:r2"}));
    EXPECT_EQ(done.size(), 2u);
}

// Counts threads by name from outside, since two successful starts in a row look the same to the
// caller whether one worker runs or two.
TEST(ServiceGatewayTest, StartTwiceRunsOneWorker) {
    // Workers of earlier tests may still be listed for a moment, so the count starts from a
    // settled zero.
    ASSERT_EQ(threadsNamedSettled(kWorker, 0), 0);
    {
        ServiceGateway gateway;
        ASSERT_TRUE(gateway.start());
        // Starting a running gateway reports success as well.
        ASSERT_TRUE(gateway.start());
        flush(gateway);  // the worker has named itself by now
        EXPECT_EQ(threadsNamed(kWorker), 1);
        gateway.stop();
        // stop() must leave no worker behind, or the next start would bring the count to two.
        EXPECT_EQ(threadsNamedSettled(kWorker, 0), 0);
        ASSERT_TRUE(gateway.start());
        flush(gateway);
        EXPECT_EQ(threadsNamed(kWorker), 1);
    }
    // This time there was no stop(): the destructor has to end the worker.
    EXPECT_EQ(threadsNamedSettled(kWorker, 0), 0);
}

}  // namespace
