#include <gtest/gtest.h>

#include "net/npm/network_start_detect_args.h"
#include "net/npm/npm_dev_param.h"
#include "net/npm/pipe_result.h"

namespace knet::npm {
namespace {

// The starting values that callers rely on without setting them.
TEST(NpmRecordsTest, StartingValues) {
    const NPMDevParam dev;
    EXPECT_EQ(dev.tryType, 0);  // refused by a pipe request until a caller sets it
    EXPECT_EQ(dev.stunReusable, 1);
    EXPECT_EQ(dev.recorderTalk, 0);
    const NetworkStartDetectArgs args;
    EXPECT_EQ(args.streamBoundary, "--client-stream-boundary--");
    EXPECT_EQ(args.resolution, -1);
    EXPECT_EQ(args.audioMode, -1);
    EXPECT_EQ(args.serviceLevel, -1);
    EXPECT_EQ(args.startTime, -1);
    EXPECT_EQ(args.endTime, -1);
    EXPECT_EQ(args.numericDevId, -1);
    EXPECT_EQ(args.userParam.timeout, 10000u);
    const PipeResult result;
    EXPECT_EQ(result.pipeId, -1);
    EXPECT_FALSE(result.recvBuffer);
}

}  // namespace
}  // namespace knet::npm

#include "tests/net/npm/npm_test_support.h"

namespace halvo::test::npm {
namespace {

TEST(NpmRecordsRules, DefaultDeviceIsRefused) {
    NetworkPipeManager manager;
    auto r = manager.requestPipe(std::make_shared<NetworkStartDetectArgs>(), std::make_shared<NPMDevParam>());
    ASSERT_TRUE(r.hasError());
    EXPECT_EQ(r.error(), error::kNoConnectionKind);
}

// How the request records turn into what the pipes use.
TEST(NpmRecordsRules, ServiceLevelChannelAndDeviceKey) {
    struct Row {
        const char* name;
        int32_t serviceLevel;
        std::vector<int32_t> channels;
        const char* devId;
        const char* parentId;
        const char* serviceType;
        int32_t channel;
        const char* key;
    };
    const Row rows[] = {
        {"vip", 4, {}, "D1", "", "vip", -1, "D1"},
        {"default level", -1, {2}, "D1", "0", "none", 2, "D1"},
        {"other level", 3, {7, 1}, "C1", "NVR", "none", 7, "NVR"},
    };
    TestClock clock;
    auto factory = std::make_shared<halvo::test::p2p::ScriptedFactory>();
    knet::p2p::P2PContext context(factory);
    context.setClientId({"c", "", "", "", "", "", "", "", ""});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NPMDevParam dev;
        dev.tryType = kLocalBit;
        dev.deviceRecord.devId = row.devId;
        dev.deviceRecord.parentId = row.parentId;
        auto pipe = makePipe(1, -3, clock);
        pipe->init(ServerRecord{}, dev, &context);
        NetworkStartDetectArgs args;
        args.serviceLevel = row.serviceLevel;
        args.channels = row.channels;
        pipe->updateDetectArgs(args);
        factory->local = std::make_shared<halvo::test::p2p::ScriptedLocal>();
        ASSERT_TRUE(pipe->startConnection(kLocalBit).hasValue());
        EXPECT_EQ(pipe->params().serviceTypeName, row.serviceType);
        EXPECT_EQ(pipe->channel(), row.channel);
        EXPECT_EQ(pipe->deviceKey(), row.key);
    }
}

}  // namespace
}  // namespace halvo::test::npm
