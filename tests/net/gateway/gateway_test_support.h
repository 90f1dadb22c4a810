#pragma once

// Helpers shared by the gateway tests: a gate that holds the worker, a
// recorder of handler calls, an event log, a configurable fake service and a
// gateway that shows its id source and message builders.

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "net/gateway/http_request.h"
#include "net/gateway/http_response.h"
#include "net/gateway/service.h"
#include "net/gateway/service_gateway.h"
#include "util/threads/thread_name.h"

namespace halvo::test::gateway {

using namespace std::chrono_literals;
using knet::gateway::CompletionHandler;
using knet::gateway::Error;
using knet::gateway::HTTPRequest;
using knet::gateway::HTTPResponse;
using knet::gateway::QueuedRequest;
using knet::gateway::Request;
using knet::gateway::Response;

// Long enough for any loaded machine; only a fault makes a test wait this long.
constexpr auto kPatience = 30s;

// Code the fake service gives a request it is told to cancel.
constexpr int32_t kCancelledByService = 1;

// Opens once; every wait() returns after that (false after kPatience).
class Gate {
public:
    // Notifies under the lock: a waiter may destroy the gate once it returns.
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        cond_.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, kPatience, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool open_ = false;  // guarded by mutex_
};

// One call of a completion handler.
struct Completion {
    uint32_t id = 0;
    Error error;
    std::shared_ptr<Response> response;
    std::shared_ptr<std::string> body;
    std::string thread;  // name of the calling thread
};

// Records handler calls from any thread. The handlers share the record with
// it: a service released last on one of its own threads completes what it
// still held after the test is gone, and that call must find live memory.
class Completions {
public:
    CompletionHandler handler() {
        return [state = state_](uint32_t id, Error error, std::shared_ptr<Response> response,
                                std::shared_ptr<std::string> body) {
            state->add(Completion{id, error, std::move(response), std::move(body),
                                  kutil::threads::threadName()});
        };
    }

    void add(Completion c) { state_->add(std::move(c)); }

    // True once `count` calls have been recorded.
    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(state_->mutex);
        return state_->cond.wait_for(lock, kPatience,
                                     [&] { return state_->calls.size() >= count; });
    }

    std::vector<Completion> all() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->calls;
    }

    size_t size() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->calls.size();
    }

    // The calls made for one id.
    std::vector<Completion> of(uint32_t id) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        std::vector<Completion> found;
        for (const Completion& c : state_->calls) {
            if (c.id == id) found.push_back(c);
        }
        return found;
    }

private:
    struct State {
        void add(Completion c) {
            std::lock_guard<std::mutex> lock(mutex);
            calls.push_back(std::move(c));
            cond.notify_all();
        }
        std::mutex mutex;
        std::condition_variable cond;
        std::vector<Completion> calls;  // guarded by mutex
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// What happened, in order, across several services.
class EventLog {
public:
    void add(std::string event) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(event));
        cond_.notify_all();
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    // True once `event` has been logged.
    bool waitFor(const std::string& event) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, kPatience, [&] {
            for (const std::string& e : events_) {
                if (e == event) return true;
            }
            return false;
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<std::string> events_;  // guarded by mutex_
};

// A request labelled by its path.
inline std::shared_ptr<HTTPRequest> makeRequest(const std::string& label) {
    auto request = std::make_shared<HTTPRequest>();
    request->path = label;
    return request;
}

inline std::string labelOf(const std::shared_ptr<Request>& request) {
    auto http = std::dynamic_pointer_cast<HTTPRequest>(request);
    return http ? http->path : std::string("?");
}

// A configuration payload carrying a text.
struct TextConfig : kutil::container::Message {
    explicit TextConfig(std::string t) : text(std::move(t)) {}
    std::string text;
};

// A service that logs every call as "<name>:<what>[:<detail>]" and either
// answers each request at once on the worker (code 0, an HTTPResponse with
// status 200 and the service name as body, then its response interceptors)
// or holds it until answerHeld(). A held request that is cancelled is
// completed with kCancelledByService and forgotten, so a later answerHeld()
// does not reach it again.
class FakeService : public knet::gateway::Service {
public:
    using Service::cancel;

    FakeService(std::string name, std::shared_ptr<EventLog> log, bool hold = false)
        : name_(std::move(name)), log_(std::move(log)), hold_(hold) {}

    ~FakeService() override { answerHeld(kCancelledByService); }

    // handleRequest of the request labelled `label` opens `started` and then
    // waits for `release`, holding the worker.
    void blockOn(const std::string& label, Gate* started, Gate* release) {
        std::lock_guard<std::mutex> lock(mutex_);
        blockLabel_ = label;
        started_ = started;
        release_ = release;
    }

    int64_t nextTimeout() override { return INT64_MAX; }

    void handleRequest(QueuedRequest& queued) override {
        const std::string label = labelOf(queued.request);
        Gate* started = nullptr;
        Gate* release = nullptr;
        bool held = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tags_.push_back(queued.tag);
            requests_.push_back(queued.request);
            cancelledOnArrival_.push_back(queued.request && queued.request->cancelled.load());
            if (label == blockLabel_) {
                started = started_;
                release = release_;
            }
            if (hold_) {
                held_.push_back(queued);
                held = true;
            }
        }
        // Logged only once the arrival is recorded: tests wait for this line
        // and then read what was recorded.
        log_->add(name_ + ":request:" + label);
        if (held) return;
        if (started) started->open();
        if (release) release->wait();
        answer(queued, 0);
    }

    void cancel(uint32_t requestId) override {
        log_->add(name_ + ":cancel-id:" + std::to_string(requestId));
        completeHeldIf([requestId](const QueuedRequest& q) { return q.id == requestId; });
    }

    void cancel(std::shared_ptr<Request> request) override {
        log_->add(name_ + ":cancel-request:" + labelOf(request) +
                  (request && request->cancelled.load() ? ":marked" : ":unmarked"));
        completeHeldIf([&request](const QueuedRequest& q) { return q.request == request; });
    }

    void handleConfig(std::shared_ptr<kutil::container::Message> config) override {
        auto text = std::dynamic_pointer_cast<TextConfig>(config);
        log_->add(name_ + ":config:" + (text ? text->text : std::string("?")));
    }

    void reset() override { log_->add(name_ + ":reset"); }

    // Answers every held request from the calling thread, as a network
    // thread would.
    void answerHeld(int32_t code = 0) {
        std::vector<QueuedRequest> taken;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            taken.swap(held_);
        }
        for (QueuedRequest& q : taken) answer(q, code);
    }

    std::vector<int> tags() {
        std::lock_guard<std::mutex> lock(mutex_);
        return tags_;
    }
    std::vector<bool> cancelledOnArrival() {
        std::lock_guard<std::mutex> lock(mutex_);
        return cancelledOnArrival_;
    }
    // The requests as they arrived, for tests that read their fields.
    std::vector<std::shared_ptr<Request>> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    void answer(QueuedRequest& queued, int32_t code) {
        auto response =
            std::make_shared<HTTPResponse>(200, std::unordered_map<std::string, std::string>{});
        auto body = std::make_shared<std::string>(name_);
        queued.delegate.complete(queued.id, Error(code), response, body);
        runResponseInterceptors(queued.request, response, body);
    }

    template <typename Match>
    void completeHeldIf(Match match) {
        std::vector<QueuedRequest> taken;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = held_.begin(); it != held_.end();) {
                if (match(*it)) {
                    taken.push_back(std::move(*it));
                    it = held_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (QueuedRequest& q : taken) {
            q.delegate.completeWithError(q.id, Error(kCancelledByService));
        }
    }

    const std::string name_;
    const std::shared_ptr<EventLog> log_;
    const bool hold_;

    // Guards every member below.
    std::mutex mutex_;
    std::vector<QueuedRequest> held_;
    std::vector<int> tags_;
    std::vector<std::shared_ptr<Request>> requests_;
    std::vector<bool> cancelledOnArrival_;
    std::string blockLabel_;
    Gate* started_ = nullptr;
    Gate* release_ = nullptr;
};

// A gateway whose id source and message builders a test can reach.
class InspectableGateway : public knet::gateway::ServiceGateway {
public:
    using ServiceGateway::idGenerator;
    using ServiceGateway::makeAlterInterceptorMsg;
    using ServiceGateway::makeRegisterMsg;
    using ServiceGateway::post;
};

}  // namespace halvo::test::gateway
