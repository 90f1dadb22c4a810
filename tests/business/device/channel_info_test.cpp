#include "business/device/channel_info.h"

#include <gtest/gtest.h>

namespace {

using namespace kbusiness::device;

TEST(ChannelInfo, ReadersWithoutABaseRecord) {
    ChannelInfo c;
    EXPECT_EQ(c.getChannelId(), -1);
    EXPECT_EQ(c.getName(), "");
    EXPECT_EQ(c.getNameForUI(), "");
    EXPECT_EQ(c.getCapabilityString(), "");
    EXPECT_FALSE(c.isActive());
    EXPECT_FALSE(c.isOnline());
    EXPECT_FALSE(c.isSupportActive());
    EXPECT_FALSE(c.supportsSmartWhiteLamp());
    EXPECT_FALSE(c.isStitchCloseupSubChannel());
    EXPECT_TRUE(c.isOwnBrand());
    EXPECT_EQ(c.baseInfo(), nullptr);
    c.setNameForUI("x");  // does nothing without a base record
    EXPECT_EQ(c.baseInfo(), nullptr);
    EXPECT_EQ(c.getMainChannel(), -1);  // creates the base record
    EXPECT_NE(c.baseInfo(), nullptr);
    EXPECT_TRUE(c.baseInfo()->hasPwd);
}

TEST(ChannelInfo, FieldSettersCreateTheBaseRecord) {
    ChannelInfo c;
    c.setName("Gate");
    EXPECT_EQ(c.getChannelId(), 0);
    EXPECT_EQ(c.getName(), "Gate");
    c.setNameForUI("通道1-Gate");
    EXPECT_EQ(c.getNameForUI(), "通道1-Gate");
    c.setActive(true);
    c.setCapabilityString("0101");
    EXPECT_TRUE(c.isActive());
    EXPECT_EQ(c.getCapabilityString(), "0101");
}

TEST(ChannelInfo, OnlineOnlyForStatesOneAndTwo) {
    const std::pair<int, bool> states[] = {{0, false}, {1, true}, {2, true}, {3, false}, {-1, false}};
    for (auto [state, online] : states) {
        ChannelInfo c;
        c.setState(state);
        EXPECT_EQ(c.isOnline(), online) << state;
    }
}

TEST(ChannelInfo, StitchCloseup) {
    struct Case {
        bool support;
        int index;
        int mainChannel;
        int subChannel;
        int main;
        int sub;
        bool closeupSub;
    };
    const Case cases[] = {
        {false, 0, 3, 1, -1, -1, false},
        {true, 0, 3, 1, 3, 1, true},
        {true, 0, 3, 2, 3, 2, false},
        {true, 1, 1, 2, 1, 2, true},
    };
    for (const Case& k : cases) {
        ChannelInfo c;
        ChannelBaseInfo b;
        b.index = k.index;
        b.supportPanoramaStitchCloseup = k.support;
        b.mainChannel = k.mainChannel;
        b.subChannel = k.subChannel;
        c.setBaseInfo(b);
        EXPECT_EQ(c.getMainChannel(), k.main);
        EXPECT_EQ(c.getSubChannel(), k.sub);
        EXPECT_EQ(c.isStitchCloseupSubChannel(), k.closeupSub);
        EXPECT_EQ(c.supportsPanoramaStitchCloseup(), k.support);
    }
}

TEST(ChannelInfo, BrandCheck) {
    const std::pair<const char*, bool> brands[] = {
        {"quorvex", true}, {"QUORVEX", true}, {"Brevick", true}, {"kEsTrA", true},
        {"", false},       {"quorvex ", false}, {"quorvex cameras", false}, {"acme", false},
    };
    for (auto [maker, own] : brands) {
        ChannelInfo c;
        ChannelBaseInfo b;
        b.manufacturers = maker;
        c.setBaseInfo(b);
        EXPECT_EQ(c.isOwnBrand(), own) << '"' << maker << '"';
    }
}

TEST(ChannelInfo, SetBaseInfoPublishesACopy) {
    ChannelInfo c;
    ChannelBaseInfo b;
    b.index = 4;
    b.name = "a";
    c.setBaseInfo(b);
    auto held = c.baseInfo();
    b.name = "b";
    c.setBaseInfo(b);
    EXPECT_EQ(held->name, "a");  // a holder keeps the record it took
    EXPECT_EQ(c.getName(), "b");
}

TEST(ChannelInfo, StreamCapabilityFillEmptyOnly) {
    ChannelInfo c;
    DevVideoCapability first;
    first.resolutions = {"1920*1080"};
    c.setMainStreamCapability(first, true);
    DevVideoCapability second;
    second.resolutions = {"640*360"};
    second.frameRates = {25, 30};
    c.setMainStreamCapability(second, true);
    EXPECT_EQ(c.getMainStreamCapability()->resolutions, (std::vector<std::string>{"1920*1080"}));
    EXPECT_EQ(c.getMainStreamCapability()->frameRates, (std::vector<int32_t>{25, 30}));
    c.setMainStreamCapability(second, false);
    EXPECT_EQ(c.getMainStreamCapability()->resolutions, (std::vector<std::string>{"640*360"}));
    EXPECT_EQ(c.getMinorStreamCapability(), nullptr);
}

TEST(ChannelInfo, ModuleSpecReplacement) {
    ChannelInfo c;
    auto old = std::make_shared<DeviceModuleSpec>();
    old->ptz = true;
    c.setModuleSpec(old);
    auto taken = c.getModuleSpecSlot().copyShared();
    auto fresh = std::make_shared<DeviceModuleSpec>();
    c.setModuleSpec(fresh);
    EXPECT_TRUE(taken->ptz);
    EXPECT_FALSE(c.getModuleSpecSlot().testWith([](const std::shared_ptr<DeviceModuleSpec>& s) { return s->ptz; }));
}

TEST(ChannelInfo, FishEyeCopyIsTakenUnderTheLock) {
    ChannelInfo c;
    EXPECT_EQ(c.getFishEyeCapability(), nullptr);
    auto f = std::make_shared<FishEyeCapability>();
    f->supportTopMode = true;
    c.setFishEyeCapability(f);
    auto copy = c.getFishEyeCapability();
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy.get(), f.get());
    EXPECT_TRUE(copy->supportTopMode);
    EXPECT_EQ(c.getDeviceSetting(), c.getDeviceSetting());  // created once
}

}  // namespace
