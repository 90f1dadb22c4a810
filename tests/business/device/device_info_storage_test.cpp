/*
 * Covers the storage side of a device held in memory: record control, quotas, record plans, cards
 * and disks. Reading creates nothing, while the first write builds the parts it needs. Later
 * writes merge into what is there and publish a new copy, so a pointer fetched earlier keeps
 * showing the old values.
 */
#include "business/device/device_info.h"

#include <gtest/gtest.h>

#include "tests/business/device/device_fixture.h"

namespace {

using namespace devicetest;

TEST(DeviceInfoStorage, FirstWriteCreatesTheParts) {
    auto d = makeDevice(1);
    EXPECT_EQ(d->getEachdayStorage(), nullptr);
    EXPECT_EQ(d->getHarddiskExtend(), std::make_pair(0, 0));
    EXPECT_EQ(d->isHarddiskQuotaOpen(), 0);
    // One write for channel 2 creates the storage setting, the record control and the channel's
    // entry, each with its starting values. Parts it does not concern, such as planAdvance, remain
    // null.
    d->setChannelPack(2, 3);
    auto s = d->getStorageSetting();
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->recordControl, nullptr);
    EXPECT_EQ(s->recordControl->storageState, 5);
    const ChannelRecordControl& entry = s->recordControl->channels.at(2);
    EXPECT_EQ(entry.pack, 3);
    EXPECT_EQ(entry.streamType, 0);
    EXPECT_EQ(entry.mode, 0);
    EXPECT_EQ(entry.quota, 0);
    EXPECT_EQ(entry.quotaUsed, 0);
    EXPECT_EQ(s->planAdvance, nullptr);
}

TEST(DeviceInfoStorage, QuotasLaterCallWins) {
    auto d = makeDevice(1);
    d->setChannelQuotaUsage(1, 10, 4);
    // Only the first number of each pair is taken: channel 1 gets quota 20 but keeps its usage of
    // 4 and does not get the 5. Usage changes through setChannelQuotaUsage.
    d->setChannelQuotas({{1, {20, 5}}, {0, {7, 0}}});
    auto control = d->getStorageSetting()->recordControl;
    EXPECT_EQ(control->channels.at(1).quota, 20);
    EXPECT_EQ(control->channels.at(1).quotaUsed, 4);
    EXPECT_EQ(control->channels.at(0).quota, 7);
    d->setChannelQuotaUsage(1, 30, 6);
    EXPECT_EQ(d->getStorageSetting()->recordControl->channels.at(1).quota, 30);
    EXPECT_EQ(control->channels.at(1).quota, 20);  // a holder keeps what it took

    ChannelRecordControl mode;
    mode.streamType = 1;
    mode.mode = 2;
    mode.pack = 99;  // not taken
    // Takes only the stream type and mode from the entry handed in; the quota of 30 set earlier
    // survives.
    d->setRecordModes({{1, mode}});
    const ChannelRecordControl& entry = d->getStorageSetting()->recordControl->channels.at(1);
    EXPECT_EQ(entry.streamType, 1);
    EXPECT_EQ(entry.mode, 2);
    EXPECT_EQ(entry.pack, 0);
    EXPECT_EQ(entry.quota, 30);
}

TEST(DeviceInfoStorage, RecordControlValues) {
    auto d = makeDevice(1);
    d->setDiskManageModel(1);
    d->setAvailableGroups({1, 2});
    d->setStorageState(2);
    auto control = d->getStorageSetting()->recordControl;
    EXPECT_EQ(d->isHarddiskQuotaOpen(), 1);
    EXPECT_EQ(control->availableGroups, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(control->storageState, 2);
}

TEST(DeviceInfoStorage, PlansAndAdvance) {
    auto d = makeDevice(1);
    d->setChannelRecordPlans({{0, ChannelRecordPlan()}, {3, ChannelRecordPlan()}});
    EXPECT_EQ(d->getStorageSetting()->recordPlans->size(), 2u);
    // An empty map replaces the plans and leaves an empty map behind, not null.
    d->setChannelRecordPlans({});
    EXPECT_TRUE(d->getStorageSetting()->recordPlans->empty());
    d->setHdExtend({1, 2});
    EXPECT_EQ(d->getHarddiskExtend(), std::make_pair(1, 2));
    HarddiskEachdayStorage each;
    each.volumes[4] = 2.5f;
    d->setEachdayStorage(each);
    EXPECT_EQ(d->getEachdayStorage()->volumes[4], 2.5f);
    // Volumes that were not set start at 1, not 0.
    EXPECT_EQ(d->getEachdayStorage()->volumes[0], 1.0f);
    d->setPlanAdvance(10, 20);
    EXPECT_EQ(d->getStorageSetting()->planAdvance->preRecord, 10);
    EXPECT_EQ(d->getStorageSetting()->planAdvance->delayRecord, 20);

    auto camera = makeDevice(0);
    ChannelRecordPlan plan;
    plan.enabled = true;
    plan.days.resize(7);
    // On a device of type 0 the single plan is kept apart from the storage setting, which is still
    // null afterwards.
    camera->setChannelRecordPlan(plan);
    EXPECT_TRUE(camera->getRecordPlan()->enabled);
    EXPECT_EQ(camera->getStorageSetting(), nullptr);
}

TEST(DeviceInfoStorage, DiskAndCardProperties) {
    auto d = makeDevice(1);
    d->setDiskProperty(1, "r", "2");  // nothing to update yet
    EXPECT_EQ(d->getStorageSetting(), nullptr);
    d->setSdCardProperty(1, "r", "2");
    EXPECT_EQ(d->getSdCards(), nullptr);

    std::vector<DeviceSDInfo> cards(2);
    cards[0].id = 1;
    cards[1].id = 2;
    d->setSdCards(cards);
    // The id selects the card, and the last text becomes its group. "wr" leaves rwAttr at 0, while
    // "w" alone gives 2 and an empty text gives group 0.
    d->setSdCardProperty(1, "wr", "3");
    EXPECT_EQ((*d->getSdCards())[0].rwAttr, 0);
    EXPECT_EQ((*d->getSdCards())[0].group, 3);
    d->setSdCardProperty(2, "w", "");
    EXPECT_EQ((*d->getSdCards())[1].rwAttr, 2);
    EXPECT_EQ((*d->getSdCards())[1].group, 0);
    // No card has id 7, so the call changes nothing.
    d->setSdCardProperty(7, "r", "9");
    EXPECT_EQ((*d->getSdCards())[0].group, 3);

    std::vector<DeviceUSBDiskInfo> disks(3);
    disks[0].diskId = 4;
    disks[1].diskId = 5;
    disks[2].diskId = 4;
    d->setUsbDisks(disks);
    auto before = d->getUsbDisks();
    // Two disks share id 4, and both get the new packId; the search does not stop at the first
    // match.
    d->setDiskProperty(4, "wr", "3");  // only the group changes
    EXPECT_EQ((*d->getUsbDisks())[0].rwAttr, 0);
    EXPECT_EQ((*d->getUsbDisks())[0].packId, 3);
    EXPECT_EQ((*d->getUsbDisks())[2].packId, 3);
    EXPECT_EQ((*d->getUsbDisks())[1].packId, 0);
    d->setDiskProperty(5, "r", "");
    EXPECT_EQ((*d->getUsbDisks())[1].rwAttr, 1);
    d->setDiskProperty(8, "r", "1");
    EXPECT_EQ((*before)[0].packId, 0);  // published copies, never changed in place
}

}  // namespace
