#include "business/media/device_session_param.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/npm/npm_dev_param.h"
#include "tests/business/media/biz_player_support.h"

namespace {

using kbusiness::media::addDetectChannel;
using kbusiness::media::makeDeviceSessionParam;
using knet::npm::NetworkStartDetectArgs;

TEST(AddDetectChannelTest, TheTransferKindGivesTheStreamKind) {
    struct Case {
        int32_t transferKind;
        int32_t streamKind;
    } cases[] = {
        {0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 0}, {6, 3}, {7, 3}, {8, 3}, {9, 0}, {-1, 0},
    };
    for (const Case& c : cases) {
        auto args = std::make_shared<NetworkStartDetectArgs>();
        args->channels = {7};
        addDetectChannel(3, c.transferKind, args);
        EXPECT_EQ(args->streamType, c.streamKind) << c.transferKind;
        EXPECT_EQ(args->channels, (std::vector<int32_t>{7, 3})) << c.transferKind;
    }
    addDetectChannel(1, 2, nullptr);  // no arguments: nothing to fill
}

TEST(MakeDeviceSessionParamTest, TheDelegateFillsTheDeviceAndTheRelayedFlagTheTryType) {
    for (const bool relayed : {true, false}) {
        SCOPED_TRACE(relayed ? "relayed" : "direct");
        halvo::test::biz::RecordingDelegate delegate;
        delegate.info.deviceKind = 2;
        delegate.info.texts[kbusiness::media::DeviceMediaInfo::kTextDeviceModel] = "NVR-8";
        delegate.permission.has = true;
        delegate.permission.first = "{\"share\":1}";
        delegate.permission.second = "owner";
        auto args = std::make_shared<NetworkStartDetectArgs>();
        addDetectChannel(5, 4, args);

        const auto session = makeDeviceSessionParam(relayed, 4, &delegate, "dev-1", 5, args);
        EXPECT_EQ(session.detectArgs, args);
        ASSERT_TRUE(session.devParam);
        EXPECT_EQ(session.devParam->tryType, relayed ? 16 : 3);
        EXPECT_EQ(session.sessionType, 4);
        EXPECT_EQ(session.deviceKind, 2);
        EXPECT_EQ(session.devParam->deviceRecord.devId, "dev-1");
        EXPECT_EQ(args->devId, "dev-1");
        EXPECT_EQ(session.devParam->useBusinessCloud, 1);
        EXPECT_EQ(session.devParam->share, 1);
        EXPECT_EQ(session.devParam->shareFirst, "{\"share\":1}");
        EXPECT_EQ(session.devParam->shareSecond, "owner");
        EXPECT_EQ(delegate.infoQueries, 1);
        EXPECT_EQ(delegate.permissionDevice, "dev-1");
        EXPECT_EQ(delegate.permissionChannels, std::vector<int32_t>{5});
        EXPECT_EQ(args->streamType, 3);
    }
}

TEST(MakeDeviceSessionParamTest, APermissionNotFoundLeavesTheShareTextsEmpty) {
    halvo::test::biz::RecordingDelegate delegate;
    delegate.permission.has = false;
    delegate.permission.first = "ignored";
    const auto session = makeDeviceSessionParam(false, 4, &delegate, "dev-2", 0,
                                                std::make_shared<NetworkStartDetectArgs>());
    ASSERT_TRUE(session.devParam);
    EXPECT_EQ(session.devParam->share, 0);
    EXPECT_EQ(session.devParam->shareFirst, "");
}

TEST(MakeDeviceSessionParamTest, WithoutADelegateOnlyTheArgumentsAreSet) {
    auto args = std::make_shared<NetworkStartDetectArgs>();
    const auto session = makeDeviceSessionParam(true, 4, nullptr, "dev-3", 1, args);
    const knet::npm::NPMDevParam defaults;
    const kmedia::transport::SessionParam plain;
    EXPECT_EQ(session.detectArgs, args);
    ASSERT_TRUE(session.devParam);
    EXPECT_EQ(session.devParam->tryType, defaults.tryType);
    EXPECT_EQ(session.devParam->useBusinessCloud, defaults.useBusinessCloud);
    EXPECT_EQ(session.sessionType, plain.sessionType);
    EXPECT_EQ(session.deviceKind, plain.deviceKind);
    EXPECT_EQ(args->devId, "");
}

}  // namespace
