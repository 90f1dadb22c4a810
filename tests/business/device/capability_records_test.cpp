#include <gtest/gtest.h>

#include "business/device/battery_capability.h"
#include "business/device/channel_base_info.h"
#include "business/device/dev_video_info.h"
#include "business/device/device_module_capabilities.h"
#include "business/device/device_plan_advance.h"
#include "business/device/harddisk_eachday_storage.h"
#include "business/device/ipc_audio_capability.h"
#include "business/device/record_control.h"
#include "business/device/speed_scale.h"
#include "business/device/upgrade_info.h"

namespace {

using namespace kbusiness::device;

TEST(CapabilityRecords, DefaultsThatAreNotZero) {
    const DeviceModuleSpec spec;
    EXPECT_TRUE(spec.multiUser);
    EXPECT_EQ(spec.alarmScheduleMaxNum, 6);
    EXPECT_FALSE(spec.supportMultiSensor);
    EXPECT_EQ(spec.maxChannelNum, 0);
    EXPECT_TRUE(spec.supportGetByPage.empty());

    const ChannelBaseInfo channel;
    EXPECT_EQ(channel.index, 0);
    EXPECT_TRUE(channel.hasPwd);
    EXPECT_FALSE(channel.isActive);
    EXPECT_EQ(channel.mac, 0.0);

    EXPECT_EQ(UpgradeInfo().status, -1);
    EXPECT_EQ(IPCAudioCapability().nvrAudioCapabilityValue, 15);
    EXPECT_EQ(RecordControl().storageState, 5);
    EXPECT_EQ(DevicePlanAdvance().preRecord, 5);
    EXPECT_EQ(DevicePlanAdvance().delayRecord, 5);
    for (float v : HarddiskEachdayStorage().volumes) EXPECT_EQ(v, 1.0f);
    EXPECT_EQ(SpeedScale().numerator, 1);
    EXPECT_EQ(SpeedScale().denominator, 1);
    // A battery record made before its section was read hides the battery
    // management entry; a fresh stream record says H.264.
    EXPECT_TRUE(BatteryCapability().batteryManageEntryUnsupported);
    EXPECT_EQ(DevVideoInfo().encodeType, 1);
}

TEST(CapabilityRecords, CopyMoveAndSelfAssignment) {
    DeviceModuleSpec spec;
    spec.appVersion = "1.2.3 with a text too long for the small-string buffer";
    spec.vstrStreamSupportVersion = {"1.0", "1.2"};
    spec.exStreams = {{"third_stream", 0}};
    spec.supportEvents = {{0, true}};
    spec.maxChannelNum = 16;

    DeviceModuleSpec copy(spec);
    EXPECT_EQ(copy.appVersion, spec.appVersion);
    EXPECT_EQ(copy.exStreams, spec.exStreams);

    const DeviceModuleSpec& alias = spec;
    spec = alias;  // self-assignment leaves it unchanged
    EXPECT_EQ(spec.vstrStreamSupportVersion, (std::vector<std::string>{"1.0", "1.2"}));

    DeviceModuleSpec moved(std::move(spec));
    EXPECT_EQ(moved.maxChannelNum, 16);
    EXPECT_TRUE(spec.appVersion.empty());  // NOLINT(bugprone-use-after-move): the move empties texts
    EXPECT_TRUE(spec.vstrStreamSupportVersion.empty());
    EXPECT_TRUE(spec.exStreams.empty());
    EXPECT_EQ(spec.maxChannelNum, 16);  // numbers stay
}

}  // namespace
