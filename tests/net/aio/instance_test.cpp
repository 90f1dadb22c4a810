#include "net/aio/instance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/net/aio/fake_transport.h"
#include "tests/support/log_capture.h"
#include "util/container/system_buffer.h"

namespace {

using halvo::test::FakeEndpoint;
using halvo::test::FakeManager;
using knet::aio::ClientCallbacks;
using knet::aio::RunnerPool;
namespace error = knet::aio::error;

class InstanceTest : public testing::Test {
protected:
    RunnerPool pool;
    FakeManager manager{pool};
    FakeEndpoint endpoint = FakeEndpoint::make(manager);
};

TEST_F(InstanceTest, NothingReadDeliversNothing) {
    int calls = 0;
    ClientCallbacks cb;
    cb.onReceive = [&](const char*, int) { return ++calls; };
    endpoint.instance->setCallbacks(cb);
    auto r = endpoint.instance->readFrom(*endpoint.context, 100);
    EXPECT_EQ(r.count(-1), 0);
    EXPECT_EQ(calls, 0);
}

TEST_F(InstanceTest, ReceiverSeesAZeroByteAfterTheData) {
    endpoint.context->input = "abc";
    std::string seen;
    char after = 'x';
    ClientCallbacks cb;
    cb.onReceive = [&](const char* data, int length) {
        seen.assign(data, static_cast<size_t>(length));
        after = data[length];
        return 2;
    };
    endpoint.instance->setCallbacks(cb);
    auto r = endpoint.instance->readFrom(*endpoint.context, 100);
    EXPECT_EQ(r.count(-1), 2);
    EXPECT_EQ(seen, "abc");
    EXPECT_EQ(after, '\0');
    // The staging buffer is emptied, not freed.
    ASSERT_NE(endpoint.instance->stagingBuffer(), nullptr);
    EXPECT_EQ(endpoint.instance->stagingBuffer()->readable(), 0);
}

TEST_F(InstanceTest, AtMostMaxSizeIsRead) {
    endpoint.context->input = "abcdef";
    std::string seen;
    ClientCallbacks cb;
    cb.onReceive = [&](const char* data, int length) {
        seen.assign(data, static_cast<size_t>(length));
        return length;
    };
    endpoint.instance->setCallbacks(cb);
    EXPECT_EQ(endpoint.instance->readFrom(*endpoint.context, 4).count(-1), 4);
    EXPECT_EQ(endpoint.context->lastReadSize, 4);
    EXPECT_EQ(seen, "abcd");
}

TEST_F(InstanceTest, WithoutReceiverNothingIsConsumed) {
    endpoint.context->input = "abc";
    EXPECT_EQ(endpoint.instance->readFrom(*endpoint.context, 100).count(-1), 0);
}

struct ClampCase {
    const char* name;
    int returned;
    int expected;
};

class ReceiverCountTest : public InstanceTest, public testing::WithParamInterface<ClampCase> {};

// A receiver's count never makes the transport drain more than it offered,
// nor a negative amount.
TEST_P(ReceiverCountTest, IsKeptWithinWhatWasOffered) {
    endpoint.context->input = "abcd";
    ClientCallbacks cb;
    cb.onReceive = [&](const char*, int) { return GetParam().returned; };
    endpoint.instance->setCallbacks(cb);
    EXPECT_EQ(endpoint.instance->readFrom(*endpoint.context, 100).count(-1), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ReceiverCountTest,
                         testing::Values(ClampCase{"Exact", 4, 4}, ClampCase{"Part", 1, 1},
                                         ClampCase{"More", 9, 4}, ClampCase{"Negative", -5, 0}),
                         [](const testing::TestParamInfo<ClampCase>& i) { return std::string(i.param.name); });

TEST_F(InstanceTest, TransportReadErrorPassesThrough) {
    endpoint.context->failWith = error::kReadBuffer;
    EXPECT_EQ(endpoint.instance->readFrom(*endpoint.context, 10).code(), error::kReadBuffer);
}

TEST_F(InstanceTest, BodyBufferTakesTheBytesWithoutACallback) {
    auto body = std::shared_ptr<kutil::container::SystemBuffer>(kutil::container::SystemBuffer::create());
    ASSERT_TRUE(body->allocate(16));
    endpoint.instance->setBodyBuffer(body);
    endpoint.context->input = "payload";
    EXPECT_EQ(endpoint.instance->readFrom(*endpoint.context, 100).count(-1), 7);
    EXPECT_EQ(body->readableSize(), 7);
    char out[8] = {};
    ASSERT_EQ(body->peek(0, 7, out), nullptr);
    EXPECT_EQ(std::string(out, 7), "payload");
    EXPECT_EQ(endpoint.context->lastReadSize, 15);  // the room of the buffer
}

TEST_F(InstanceTest, BodyBufferReceiverDecidesAndNothingIsCommitted) {
    auto body = std::shared_ptr<kutil::container::SystemBuffer>(kutil::container::SystemBuffer::create());
    ASSERT_TRUE(body->allocate(16));
    endpoint.instance->setBodyBuffer(body);
    endpoint.context->input = "payload";
    std::string seen;
    ClientCallbacks cb;
    cb.onBufferReceive = [&](std::shared_ptr<kutil::container::SystemBuffer> b, char* data, int length) {
        EXPECT_EQ(b, body);
        seen.assign(data, static_cast<size_t>(length));
        return 3;
    };
    endpoint.instance->setCallbacks(cb);
    EXPECT_EQ(endpoint.instance->readFrom(*endpoint.context, 100).count(-1), 3);
    EXPECT_EQ(seen, "payload");
    EXPECT_EQ(body->readableSize(), 0);
}

TEST_F(InstanceTest, ErrorWithCloseOnErrorOffKeepsTheEndpointAndStillReports) {
    std::vector<int> errors;
    halvo::test::LogCapture log;
    std::string logged;
    const auto reports = [&logged] {
        size_t n = 0;
        for (size_t at = logged.find("AIO: recv error from "); at != std::string::npos;
             at = logged.find("AIO: recv error from ", at + 1)) {
            ++n;
        }
        return n;
    };
    std::vector<size_t> linesAtCallback;  // each report's line is out before its callback runs
    ClientCallbacks cb;
    cb.onError = [&](int code) {
        errors.push_back(code);
        logged += log.take();
        linesAtCallback.push_back(reports());
    };
    endpoint.instance->setCallbacks(cb);
    endpoint.instance->setCloseOnError(false);
    endpoint.instance->reportError(error::kPeerClosed, true);
    EXPECT_EQ(errors, std::vector<int>{error::kPeerClosed});
    EXPECT_NE(manager.findContext(endpoint.instance.get()), nullptr);

    endpoint.instance->setCloseOnError(true);
    endpoint.instance->reportError(error::kTimeout, false);
    EXPECT_NE(manager.findContext(endpoint.instance.get()), nullptr);
    endpoint.instance->reportError(error::kTimeout, true);
    EXPECT_EQ(manager.findContext(endpoint.instance.get()), nullptr);
    EXPECT_EQ(endpoint.context->state, knet::aio::InstanceContext::kClosed);
    EXPECT_EQ(errors.size(), 3u);
    logged += log.take();
    EXPECT_EQ(linesAtCallback, (std::vector<size_t>{1, 2, 3})) << logged;
    EXPECT_EQ(reports(), 3u) << logged;
    EXPECT_NE(logged.find("error -600111, needClose 1\n"), std::string::npos) << logged;
    EXPECT_NE(logged.find("error -600103, needClose 0\n"), std::string::npos) << logged;
}

TEST_F(InstanceTest, CallbackMayDropAllCallbacksWhileItRuns) {
    endpoint.context->input = "abc";
    std::string captured = "kept alive by the copy";
    std::string seen;
    ClientCallbacks cb;
    cb.onReceive = [this, captured, &seen](const char*, int length) {
        endpoint.instance->reset(true);
        seen = captured;  // the lambda's own state is still there
        return length;
    };
    endpoint.instance->setCallbacks(cb);
    EXPECT_EQ(endpoint.instance->readFrom(*endpoint.context, 10).count(-1), 3);
    EXPECT_EQ(seen, captured);
    // Dropped: the next delivery reaches nobody.
    EXPECT_EQ(endpoint.instance->readFrom(*endpoint.context, 10).count(-1), 0);
}

TEST_F(InstanceTest, NotificationsReachTheirCallbacks) {
    int connected = 0, sent = 0;
    ClientCallbacks cb;
    cb.onConnected = [&] { ++connected; };
    cb.onSent = [&] { ++sent; };
    endpoint.instance->setCallbacks(cb);
    endpoint.instance->notifyConnected();
    endpoint.instance->notifySent();
    endpoint.instance->notifySent();
    EXPECT_EQ(connected, 1);
    EXPECT_EQ(sent, 2);
    endpoint.instance->reset(true);
    endpoint.instance->notifySent();
    EXPECT_EQ(sent, 2);
}

}  // namespace
