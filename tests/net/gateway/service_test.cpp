#include "net/gateway/service.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "net/gateway/base_response_interceptor.h"
#include "net/gateway/http_request.h"
#include "net/gateway/http_response.h"

namespace {

using knet::gateway::BaseInterceptor;
using knet::gateway::BaseResponseInterceptor;
using knet::gateway::QueuedRequest;
using knet::gateway::Request;
using knet::gateway::Response;
using knet::gateway::Service;

class IdleService : public Service {
public:
    int64_t nextTimeout() override { return INT64_MAX; }
    void handleRequest(QueuedRequest&) override {}
};

// Appends its name to a shared list and checks what it was given.
class NamedInterceptor : public BaseResponseInterceptor {
public:
    NamedInterceptor(std::string name, std::vector<std::string>& calls)
        : name_(std::move(name)), calls_(calls) {}
    int onResponse(std::shared_ptr<Request> request, std::shared_ptr<Response> response,
                   std::shared_ptr<std::string> body) override {
        calls_.push_back(name_ + (request && response && body ? "" : ":incomplete"));
        return -1;  // ignored
    }

private:
    std::string name_;
    std::vector<std::string>& calls_;
};

TEST(ServiceTest, InterceptorListEdits) {
    using Names = std::vector<std::string>;
    struct Edit {
        bool add;
        std::string name;
        int kind;
    };
    struct Case {
        const char* name;
        std::vector<Edit> edits;
        Names expected;
    };
    const Case cases[] = {
        {"insertion order, duplicates kept",
         {{true, "b", 0}, {true, "a", 0}, {true, "b", 0}},
         {"b", "a", "b"}},
        {"removal takes every entry of the name",
         {{true, "b", 0}, {true, "a", 0}, {true, "b", 0}, {false, "b", 0}},
         {"a"}},
        {"empty name is a name like any other",
         {{true, "", 0}, {true, "x", 0}, {false, "", 0}},
         {"x"}},
        {"names compare exactly", {{true, "Login", 0}, {false, "login", 0}}, {"Login"}},
        {"other kinds are ignored", {{true, "a", 1}, {true, "b", 0}, {false, "b", -1}}, {"b"}},
        {"removing an absent name does nothing", {{false, "z", 0}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IdleService service;
        for (const Edit& e : c.edits) {
            if (e.add) {
                service.addInterceptor(e.name, std::make_shared<BaseInterceptor>(), e.kind);
            } else {
                service.removeInterceptor(e.name, e.kind);
            }
        }
        EXPECT_EQ(service.interceptorNames(), c.expected);
    }
}

TEST(ServiceTest, ResponseInterceptorsRunInOrderAndPlainOnesAreSkipped) {
    std::vector<std::string> calls;
    IdleService service;
    service.addInterceptor("first", std::make_shared<NamedInterceptor>("first", calls), 0);
    service.addInterceptor("plain", std::make_shared<BaseInterceptor>(), 0);
    service.addInterceptor("second", std::make_shared<NamedInterceptor>("second", calls), 0);
    service.addInterceptor("first", std::make_shared<NamedInterceptor>("first-again", calls), 0);

    service.runResponseInterceptors(std::make_shared<knet::gateway::HTTPRequest>(),
                                    std::make_shared<knet::gateway::HTTPResponse>(
                                        200, std::unordered_map<std::string, std::string>{}),
                                    std::make_shared<std::string>("{}"));
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "first-again"}));

    calls.clear();
    service.removeInterceptor("first", 0);
    service.runResponseInterceptors(nullptr, nullptr, nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"second:incomplete"}));
}

}  // namespace
