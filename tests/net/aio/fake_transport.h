#pragma once

// A transport of the test's own over the framework: its context reads from
// a string, so the framework's read path, error reports and registry can be
// driven without sockets.

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "net/aio/aio_error.h"
#include "net/aio/instance.h"
#include "net/aio/instance_context.h"
#include "net/aio/manager.h"
#include "net/aio/runner_pool.h"

namespace halvo::test {

class FakeManager : public knet::aio::Manager {
public:
    explicit FakeManager(knet::aio::RunnerPool& pool) : Manager(pool) {}
};

class FakeContext : public knet::aio::InstanceContext {
public:
    // What read offers; read copies without removing, as a socket input does.
    std::string input;
    // A code that read fails with, 0 for none.
    int32_t failWith = 0;
    int lastReadSize = -1;

    knet::aio::CountResult read(char* buffer, int size) override {
        lastReadSize = size;
        if (failWith) return knet::aio::CountResult::fail(failWith);
        const int n = std::min<int>(size, static_cast<int>(input.size()));
        if (n > 0) std::memcpy(buffer, input.data(), static_cast<size_t>(n));
        return knet::aio::CountResult::ok(n);
    }
};

class FakeInstance : public knet::aio::Instance {
public:
    explicit FakeInstance(FakeManager& manager) : manager_(manager) {}
    ~FakeInstance() override { manager_.close(this); }

    kutil::ErrorHolder init(const std::string&, int) override {
        return kutil::makeError(knet::aio::error::kNotSupported);
    }
    knet::aio::CountResult send(const char*, int) override {
        return knet::aio::CountResult::fail(knet::aio::error::kNotSupported);
    }
    kutil::ErrorHolder close() override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        return manager_.close(this);
    }

    // Counted by the tests' timer callbacks, which get the endpoint's address.
    std::atomic<int> ticks{0};

private:
    FakeManager& manager_;
};

// A registered fake endpoint with its context.
struct FakeEndpoint {
    std::shared_ptr<FakeInstance> instance;
    std::shared_ptr<FakeContext> context;

    static FakeEndpoint make(FakeManager& manager, const std::string& group = "signal") {
        FakeEndpoint e{std::make_shared<FakeInstance>(manager), std::make_shared<FakeContext>()};
        manager.addInstance(e.instance, e.context, {group, 64});
        return e;
    }
};

}  // namespace halvo::test
