#include "net/p2p/p2p_params.h"

#include <gtest/gtest.h>

namespace knet::p2p {
namespace {

TEST(P2PParamsTest, ConstructorDefaults) {
    const P2PParams p;
    EXPECT_EQ(p.llConnectTimeout, 0);
    EXPECT_EQ(p.iP2PVerID, 2);
    EXPECT_EQ(p.iServiceType, 0);
    EXPECT_EQ(p.requestTimes, 1);
    EXPECT_EQ(p.iAudioMode, -1);
    EXPECT_EQ(p.llStartTime, -1);
    EXPECT_EQ(p.llEndTime, -1);
    EXPECT_EQ(p.llDevId, -1);
    EXPECT_EQ(p.llRecvTimeout, 10000);
    EXPECT_EQ(p.natType, 14);
    for (bool flag : {p.supportPunchCooperation, p.hasRequestTimes, p.supportUndifferentiatedRole,
                      p.sendPunchPacketNum, p.share, p.alternateAccess, p.preRelay, p.option4,
                      p.useBusinessCloud, p.option8, p.deviceFlag, p.bTypeExclude, p.privacyAuth}) {
        EXPECT_FALSE(flag);
    }
    for (int32_t zero : {p.iResolution, p.iStreamType, p.iMediaType, p.iEventType, p.iPeerPort,
                         p.iMulticastPort}) {
        EXPECT_EQ(zero, 0);
    }
    EXPECT_TRUE(p.vecChannels.empty());
    EXPECT_FALSE(p.resultCallback || p.brokenCallback || p.additionalInfosCallback);
}

TEST(P2PParamsTest, CopyIsWholeIncludingCallbacks) {
    P2PParams p;
    int calls = 0;
    p.resultCallback = [&calls](const P2PResultBack&) { ++calls; };
    p.vecChannels = {3, 4};
    p.option8 = true;
    P2PParams copy = p;
    copy.resultCallback(P2PResultBack{});
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(copy.vecChannels, (std::vector<int32_t>{3, 4}));
    EXPECT_TRUE(copy.option8);
}

}  // namespace
}  // namespace knet::p2p
