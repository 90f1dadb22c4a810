#include "net/aio/callback_target.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "net/aio/udp_client.h"
#include "tests/net/aio/fake_transport.h"

namespace {

using halvo::test::FakeContext;
using halvo::test::FakeEndpoint;
using halvo::test::FakeInstance;
using halvo::test::FakeManager;
using knet::aio::callbackArg;
using knet::aio::InstanceContext;
using knet::aio::RunnerPool;

using FakeTarget = knet::aio::CallbackTarget<FakeContext, FakeInstance>;

// Whether another thread can take the endpoint's mutex now.
bool lockableElsewhere(const knet::aio::Instance& endpoint) {
    bool locked = false;
    std::thread other([&] {
        locked = endpoint.mutex().try_lock();
        if (locked) endpoint.mutex().unlock();
    });
    other.join();
    return locked;
}

class CallbackTargetTest : public testing::Test {
protected:
    RunnerPool pool;
    FakeManager manager{pool};
    FakeEndpoint endpoint = FakeEndpoint::make(manager);
};

TEST_F(CallbackTargetTest, LiveEndpointIsFoundAndLockedWhileTheTargetLives) {
    {
        FakeTarget target(manager, callbackArg(endpoint.instance.get()));
        ASSERT_TRUE(target);
        EXPECT_EQ(target.endpoint, endpoint.instance.get());
        EXPECT_EQ(target.context, endpoint.context);
        EXPECT_FALSE(lockableElsewhere(*endpoint.instance));
    }
    EXPECT_TRUE(lockableElsewhere(*endpoint.instance));
}

TEST_F(CallbackTargetTest, NothingToDoForGoneClosedOrForeignEndpoints) {
    int unknown = 0;
    EXPECT_FALSE(FakeTarget(manager, &unknown));

    // Another transport's endpoint type behind the same context: not touched.
    {
        knet::aio::CallbackTarget<FakeContext, knet::aio::UDPClient> foreign(
            manager, callbackArg(endpoint.instance.get()));
        EXPECT_FALSE(foreign);
        EXPECT_TRUE(lockableElsewhere(*endpoint.instance));
    }

    // Closed before the callback ran: the context left the registry.
    endpoint.instance->close();
    EXPECT_FALSE(FakeTarget(manager, callbackArg(endpoint.instance.get())));
}

TEST_F(CallbackTargetTest, ClosedWhileTheCallbackWaitedForTheMutex) {
    // The registry still holds the context, but the endpoint closed it first.
    endpoint.context->state = InstanceContext::kClosed;
    EXPECT_FALSE(FakeTarget(manager, callbackArg(endpoint.instance.get())));
}

TEST_F(CallbackTargetTest, EndpointWhoseLastReferenceIsTheTargetsGoesUnlocked) {
    std::weak_ptr<FakeInstance> watch = endpoint.instance;
    {
        FakeTarget target(manager, callbackArg(endpoint.instance.get()));
        ASSERT_TRUE(target);
        // The user lets go while the callback runs.
        endpoint.instance.reset();
        EXPECT_FALSE(watch.expired());
    }
    // Destroyed when the target went, after its mutex was let go (under the
    // address sanitizer an unlock of the freed mutex would show).
    EXPECT_TRUE(watch.expired());
}

TEST_F(CallbackTargetTest, FailMarksTheContextAndReportsToTheEndpoint) {
    std::atomic<int> reported{0};
    knet::aio::ClientCallbacks callbacks;
    callbacks.onError = [&](int code) { reported = code; };
    endpoint.instance->setCallbacks(callbacks);
    endpoint.instance->setCloseOnError(false);
    FakeTarget target(manager, callbackArg(endpoint.instance.get()));
    ASSERT_TRUE(target);
    target.fail(knet::aio::error::kTimeout);
    EXPECT_EQ(reported.load(), knet::aio::error::kTimeout);
    EXPECT_EQ(endpoint.context->state.load(), InstanceContext::kFailed);
}

}  // namespace
