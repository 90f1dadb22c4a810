#include "business/device/device_channel_table.h"

#include <gtest/gtest.h>

namespace {

using kbusiness::device::ChannelInfo;
using kbusiness::device::DeviceChannelTable;

std::shared_ptr<ChannelInfo> withId(int id) {
    auto c = std::make_shared<ChannelInfo>();
    c->setChannelId(id);
    return c;
}

TEST(DeviceChannelTable, FindsTheFirstEntryWithTheNumber) {
    DeviceChannelTable table;
    EXPECT_EQ(table.findChannel(0), nullptr);
    auto a = withId(0);
    auto b = withId(5);
    auto dup = withId(5);
    table.append(a);
    table.append(b);
    table.append(dup);
    EXPECT_EQ(table.findChannel(5), b);
    EXPECT_EQ(table.findChannel(0), a);
    EXPECT_EQ(table.findChannel(-1), nullptr);  // every entry has a base record
    EXPECT_EQ(table.findChannel(1), nullptr);

    auto bare = std::make_shared<ChannelInfo>();  // no base record: counts as -1
    table.append(bare);
    EXPECT_EQ(table.findChannel(-1), bare);
}

TEST(DeviceChannelTable, PositionsOutsideGiveNothing) {
    DeviceChannelTable table;
    table.append(withId(0));
    table.append(withId(1));
    EXPECT_EQ(table.size(), 2);
    EXPECT_NE(table.channelAt(1), nullptr);
    EXPECT_EQ(table.channelAt(2), nullptr);
    EXPECT_EQ(table.channelAt(-1), nullptr);
}

}  // namespace
