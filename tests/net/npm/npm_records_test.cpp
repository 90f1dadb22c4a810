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
