/*
 * Hands raw replies built in memory to BasicInfoDevComm and checks which values reach the device,
 * its channels and its module spec slots. Raw fields are text, so much of the checking is about
 * how a text becomes a number, a flag or a code. Channels count from 0 in the device but from 1 in
 * table rows and sensor rows, so row "1" belongs to channel 0; where an applier takes a channel,
 * -1 means the device itself. A channel must exist before a case reads it: either the case creates
 * it with initChannels or ensureChannelCount, or the applier under test grows the table to the
 * limit in the main spec.
 */
#include <gtest/gtest.h>

#include "business/device/basic_info_dev_comm.h"
#include "business/device/device_info_reply.h"
#include "business/device/device_util.h"
#include "business/device/multi_sensor_reply.h"
#include "business/device/raw_channel_info.h"
#include "tests/business/device/device_fixture.h"
#include "tests/support/log_capture.h"

// Identity, channel reset, the recorder's channel table and the
// multi-sensor distribution.
namespace {

using namespace devicetest;

// The search resumes one character after the start of a hit, not after its end, so overlapping
// hits count as well: "aa" is found twice in "aaa".
int countOf(const std::string& text, const std::string& word) {
    int n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

// Sets the channel limit in the main spec and creates no channel itself. Cases that write to a
// channel before calling an applier must first call initChannels or ensureChannelCount.
std::shared_ptr<DeviceInfo> recorder(int maxChannels) {
    auto device = makeDevice(kKindRecorder);
    setMainSpec(*device, [&](DeviceModuleSpec& s) { s.maxChannelNum = maxChannels; });
    return device;
}

// The online text "1" is what later shows up as state 1 and an active channel. Fields left out
// here stay empty texts, and that matters for the ciphertext, where an empty text still counts as
// having a password.
RawChannelInfo row(const std::string& id, const std::string& name = "") {
    RawChannelInfo r;
    r.id = id;
    r.name = name;
    r.online = "1";
    return r;
}

ChmChannelInfoReply table(std::vector<RawChannelInfo> rows) {
    ChmChannelInfoReply t;
    t.chm.chnInfo = std::move(rows);
    return t;
}

// The channel argument -1 makes this the device's own request, so type, alias and model go into
// the base record. The device starts as a camera to show that the type text can change its kind.
TEST(BasicInfoApplier, DeviceFields) {
    RawDeviceBasicInfo info;
    info.mac = "00:00:00:00:01:0a";
    info.deviceType = "NETWORKVIDEORECORDER";
    // Percent escapes and plus signs are both decoded: %2D becomes a hyphen and + a space, which
    // gives "AB-C200 V2".
    info.deviceModel = "AB%2DC200+V2";
    info.deviceAlias = "Gate";
    info.features = "12";
    info.mobileAccess = "0";
    info.barcode = "QR1";
    info.deviceName = "not applied";
    auto device = makeDevice(kKindCamera);
    BasicInfoDevComm().applyBasicInfo(info, device, -1);
    auto base = device->getBaseInfo();
    // The id is the MAC address read as one hexadecimal number: 00:00:00:00:01:0a is 0x10A, that
    // is 256 + 10 = 266.
    EXPECT_EQ(base->id, 266);
    EXPECT_EQ(base->mac, "00:00:00:00:01:0a");
    EXPECT_EQ(base->deviceModel, "AB-C200 V2");
    EXPECT_EQ(base->alias, "Gate");
    EXPECT_EQ(base->features, 12u);
    EXPECT_FALSE(base->mobileAccess);
    EXPECT_EQ(base->qrCode, "QR1");
    EXPECT_EQ(base->username, "admin");
    EXPECT_EQ(base->type, kKindRecorder) << "a recorder's type text on the device's own request";
    EXPECT_EQ(base->subType, 1);
}

// Only six colon-separated groups of two digits give an id. The same digits without colons, or
// with a one-digit first group, give 0, yet the text itself is stored unchanged in every case.
TEST(BasicInfoApplier, MacTexts) {
    const struct {
        const char* mac;
        int64_t id;
    } cases[] = {{"00:00:00:00:01:0a", 266}, {"00000000010A", 0}, {"0:00:00:00:01:0a", 0}, {"", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mac);
        RawDeviceBasicInfo info;
        info.mac = c.mac;
        // Gives the section a value besides the MAC, so the case with the empty MAC still passes a
        // section that has something in it.
        info.swVersion = "1.0";
        auto device = makeDevice(kKindCamera);
        BasicInfoDevComm().applyBasicInfo(info, device, -1);
        EXPECT_EQ(device->getBaseInfo()->id, c.id);
        EXPECT_EQ(device->getBaseInfo()->mac, c.mac);
    }
}

// With a channel number of 2 the reply describes the camera behind that channel, so the recorder
// must keep its own alias, type and subtype.
TEST(BasicInfoApplier, RecorderChannelGetsOnlyItsSubType) {
    auto device = recorder(4);
    device->initChannels();
    device->setAlias("Recorder");
    RawDeviceBasicInfo info;
    info.deviceType = "SURVEILLANCECAMERA";
    info.deviceAlias = "Camera";
    BasicInfoDevComm().applyBasicInfo(info, device, 2);
    EXPECT_EQ(device->getAlias(), "Recorder");
    EXPECT_EQ(channel(*device, 2)->baseInfo()->devSubType, 0) << "the camera's code";
    EXPECT_EQ(device->getDeviceType(), kKindRecorder);
    EXPECT_EQ(channel(*device, 1)->baseInfo()->devSubType, 0);
    // An untouched channel also reads 0, the camera's code, so a second type with a code of its
    // own, 3, shows that the write really reaches channel 2.
    info.deviceType = "CAMERADISPLAYER";
    BasicInfoDevComm().applyBasicInfo(info, device, 2);
    EXPECT_EQ(channel(*device, 2)->baseInfo()->devSubType, 3);
    EXPECT_EQ(device->getDeviceSubType(), 0);
}

// Only three channels exist at first and the main spec allows eight: the reset has to grow the
// table as well as clear what is there. Channel 1 carries an active flag and a capability text
// beforehand, so clearing them can be seen.
TEST(ResetChannels, EveryChannelInactiveWithoutCapability) {
    auto device = recorder(8);
    device->ensureChannelCount(3);
    channel(*device, 1)->setActive(true);
    channel(*device, 1)->setCapabilityString("0101");
    BasicInfoDevComm().resetChannels(device);
    ASSERT_EQ(device->getChannelTable().size(), 8);
    for (int id = 0; id < 8; ++id) {
        EXPECT_FALSE(channel(*device, id)->isActive());
        EXPECT_EQ(channel(*device, id)->getCapabilityString(), "");
    }
}

TEST(ChannelTable, WithoutADeviceNothingHappens) {
    const BasicInfoDevComm comm;
    const auto rows = table({row("1", "A"), row("300", "far")});
    // There is nothing to compare: the case passes when these calls return with a null device,
    // although the rows hold one id in range and one far outside.
    comm.resetChannels(nullptr);
    comm.updateChannelTable(rows, nullptr);
    comm.replaceChannelTable(rows, nullptr);
    comm.replaceChannelTable(std::vector<ChmChannelInfoReply>{rows, rows}, nullptr);
}

// The rows carry ids 1, 3 and 4 and land on channels 0, 2 and 3. No channel exists beforehand, so
// the update creates all four, and channel 1, which has no row, is there with its default name.
TEST(ChannelTable, RowsOntoChannels) {
    auto device = recorder(4);
    RawChannelInfo first = row("1", "Front%20Door");
    first.mac = "aa:BB:cc:dd:ee:0f";
    first.port = "8080";
    // Exactly the lower-case word "null" means that no password is set. "NULL" in the second row
    // and the empty text in the fourth both leave hasPwd true.
    first.ciphertext = "null";
    // Support for activation is a non-zero test, so "2" is a yes here, unlike the flags elsewhere
    // that accept only "1".
    first.activateSupport = "2";
    first.panoramaStitchCloseup = "0";
    RawChannelInfo second = row("3", "Front+Yard");
    // Hyphens separate the groups as well as colons do; both rows give the same number.
    second.mac = "aa-bb-cc-dd-ee-0f";
    second.ciphertext = "NULL";
    RawChannelInfo fourth = row("4");
    // The first group has three digits, so the numeric address stays 0 while the text is kept as
    // sent.
    fourth.mac = "aaa:bb:cc:dd:ee:0f";
    BasicInfoDevComm().updateChannelTable(table({first, second, fourth}), device);
    auto a = channel(*device, 0)->baseInfo();
    EXPECT_EQ(a->name, "Front Door");
    // The name for the user interface is the prefix with the channel index plus one, then a hyphen
    // and the decoded name. Channel 1 below has no name and ends after the number.
    EXPECT_EQ(a->channelNameForUI, "通道1-Front Door");
    EXPECT_EQ(a->httpPort, 8080);
    EXPECT_EQ(a->state, 1);
    // The address is held as a double. That loses nothing, because a MAC has 48 bits and a double
    // represents whole numbers exactly up to 53 bits.
    EXPECT_DOUBLE_EQ(a->mac, double(0xAABBCCDDEE0FULL));
    EXPECT_EQ(a->macAddress, "aa:BB:cc:dd:ee:0f");
    EXPECT_FALSE(a->hasPwd);
    EXPECT_TRUE(a->supportActivate);
    EXPECT_TRUE(a->isActive);
    auto c = channel(*device, 2)->baseInfo();
    EXPECT_EQ(c->name, "Front Yard");
    EXPECT_DOUBLE_EQ(c->mac, double(0xAABBCCDDEE0FULL));
    EXPECT_TRUE(c->hasPwd);
    EXPECT_EQ(channel(*device, 3)->baseInfo()->mac, 0.0);
    EXPECT_EQ(channel(*device, 3)->baseInfo()->macAddress, "aaa:bb:cc:dd:ee:0f");
    EXPECT_TRUE(channel(*device, 3)->baseInfo()->hasPwd) << "an empty ciphertext";
    EXPECT_EQ(channel(*device, 1)->baseInfo()->channelNameForUI, "通道2");
}

// Rows are copied in order until one is out of range. With eight channels, row "9" would be index
// 8, so "B" from before it stays applied, "C" after it is dropped, and the final renaming is
// skipped.
TEST(ChannelTable, OutOfRangeStopsAndLaterRowsWin) {
    halvo::test::LogCapture log;
    auto device = recorder(8);
    device->initChannels();
    channel(*device, 2)->setName("kept");
    channel(*device, 2)->setNameForUI("old");
    BasicInfoDevComm().updateChannelTable(table({row("2", "B"), row("9", "X"), row("3", "C")}), device);
    EXPECT_EQ(channel(*device, 1)->getName(), "B");
    EXPECT_EQ(channel(*device, 2)->getName(), "kept");
    EXPECT_EQ(channel(*device, 2)->getNameForUI(), "old") << "names are not recomputed";
    // take() is called again at the end and one message is expected again, so it must hand over
    // only what was logged since the previous call.
    EXPECT_EQ(countOf(log.take(), "Channel id is too big or too small"), 1);

    // Ids "0" and "1" both lead to channel 0, so the later row replaces the name "zero". An id of
    // 0 does not stop the copy and adds no range message to the count below.
    BasicInfoDevComm().updateChannelTable(table({row("0", "zero"), row("1", "one")}), device);
    EXPECT_EQ(channel(*device, 0)->getName(), "one");

    // A row beyond any table, in a table of ordinary size, stops the copy too.
    BasicInfoDevComm().updateChannelTable(table({row("300", "far"), row("3", "C")}), device);
    EXPECT_EQ(channel(*device, 2)->getName(), "kept");
    EXPECT_EQ(countOf(log.take(), "Channel id is too big or too small"), 1);
}

// The device asks for 300 channels but the table holds at most 256. Rows past that end are left
// out without undoing the earlier ones, and the channels are still renamed afterwards, in contrast
// to a stray id in a small table.
TEST(ChannelTable, ThreeHundredRowsFillTheTableAndLogOnce) {
    std::vector<RawChannelInfo> rows;
    for (int id = 1; id <= 300; ++id) rows.push_back(row(std::to_string(id), "cam" + std::to_string(id)));
    // One table load, with its reset, gives one line whichever road it takes.
    const struct {
        const char* name;
        bool replace;
    } roads[] = {{"replaced in one section", true}, {"reset, then updated", false}};
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        halvo::test::LogCapture log;
        auto device = recorder(300);
        if (road.replace) {
            BasicInfoDevComm().replaceChannelTable(table(rows), device);
        } else {
            BasicInfoDevComm().resetChannels(device);
            BasicInfoDevComm().updateChannelTable(table(rows), device);
        }
        const std::string lines = log.take();
        // Both counts being 1 means that the capacity message is the only place where the class's
        // name appears. The reset on the second road must therefore add no line of its own.
        EXPECT_EQ(countOf(lines, "BasicInfoDevComm"), 1) << lines;
        EXPECT_EQ(countOf(lines, "Too many device channel"), 1) << lines;
        ASSERT_EQ(device->getChannelTable().size(), 256);
        for (int id = 0; id < 256; ++id) {
            auto ch = channel(*device, id);
            ASSERT_TRUE(ch->isActive()) << id;
            // Index 0 is expected to read "通道1-cam1" and index 255 "通道256-cam256".
            EXPECT_EQ(ch->getNameForUI(), "通道" + std::to_string(id + 1) + "-cam" + std::to_string(id + 1));
        }
    }
}

// Even without rows the update grows the table to the limit of 3 and gives the channels their
// default names.
TEST(ChannelTable, EmptyRowsGrowAndRename) {
    auto device = recorder(3);
    BasicInfoDevComm().updateChannelTable(table({}), device);
    ASSERT_EQ(device->getChannelTable().size(), 3);
    EXPECT_EQ(channel(*device, 2)->getNameForUI(), "通道3");
}

// The maxChannels text mostly serves as a marker: a different number in each row shows which row
// reached which channel.
RawChannelModuleSpec sensorRow(const std::string& id, const std::string& type, const std::string& maxChannels) {
    RawChannelModuleSpec r;
    r.sensorId = id;
    r.sensorType = type;
    r.maxChannels = maxChannels;
    return r;
}

// The rule decides which slot takes the sensor count. With rule "1" and 3 sensors the whole-device
// spec gets 3 and the main spec keeps its 7; with rule "0" the main spec gets 3 and the other
// stays 0. An empty count is written as 0 and replaces the 7.
TEST(MultiSensorAppliers, CapabilityModesRuleAndCount) {
    struct Case {
        const char* rule;
        bool channelStyle;
        const char* sensors;
        int32_t count;
    };
    // Only the rule "1" makes a channel-style device; 2 is no yes.
    for (const Case& c : {Case{"1", true, "3", 3}, Case{"0", false, "3", 3}, Case{"2", false, "2", 2},
                          Case{"0", false, "", 0}}) {
        SCOPED_TRACE(std::string(c.rule) + " " + c.sensors);
        auto device = makeDevice(kKindCamera);
        setMainSpec(*device, [](DeviceModuleSpec& s) { s.maxChannelNum = 7; });
        MultiSensorReply reply;
        reply.multiSensor.capability.linkageSupportType = {"zoom_dual", "entry_level_dual", "other"};
        reply.multiSensor.capability.supportMultiChannelRule = c.rule;
        reply.multiSensor.capability.sensorNum = c.sensors;
        BasicInfoDevComm().applyMultiSensorCapability(reply, device);
        // 20 is 16 + 4, so the three mode texts set two bits between them.
        EXPECT_EQ(device->getMultiSensorModes(), 20);
        EXPECT_EQ(device->isChannelStyleDevice(), c.channelStyle);
        EXPECT_EQ(device->getWholeDeviceModuleSpecSlot().copyValue().maxChannelNum, c.channelStyle ? c.count : 0);
        EXPECT_EQ(device->getMainModuleSpecSlot().copyValue().maxChannelNum, c.channelStyle ? 7 : c.count);
    }
}

// When two rows name the same sensor, the first one wins here: channel 0 keeps 1 and the ptz code
// although a later row says 5 and normal. Channel 1 has no number of its own and takes the common
// 9, and channel 2 has no row and keeps its 77.
TEST(MultiSensorAppliers, ChannelSpecsBySensorNumber) {
    auto device = recorder(4);
    device->initChannels();
    channel(*device, 2)->setModuleSpec(makeSpec([](DeviceModuleSpec& s) { s.maxChannelNum = 77; }));
    MultiSensorReply reply;
    reply.multiSensor.commonModuleSpec.maxChannels = "9";
    reply.multiSensor.commonModuleSpec.led = "1";
    reply.multiSensor.chnInfo = {sensorRow("1", "ptz", "1"), sensorRow("2", "fish_eye", ""),
                                 sensorRow("4", "thermal", "4"), sensorRow("1", "normal", "5")};
    BasicInfoDevComm().applyChannelModuleSpecs(reply, device);
    const int32_t expected[] = {1, 9, 77, 4};
    const int32_t types[] = {1, 0, 0, 2};
    for (int id = 0; id < 4; ++id) {
        SCOPED_TRACE(id);
        auto ch = channel(*device, id);
        // Holds for channel 2 as well, which no row names: all channels become active, not only
        // those with a sensor.
        EXPECT_TRUE(ch->isActive());
        EXPECT_EQ(ch->baseInfo()->state, 1);
        EXPECT_EQ(ch->getModuleSpecSlot().copyValue().maxChannelNum, expected[id]);
        EXPECT_EQ(ch->baseInfo()->channelType, types[id]);
    }
    EXPECT_TRUE(channel(*device, 1)->getModuleSpecSlot().copyValue().led) << "merged with the common spec";
}

TEST(MultiSensorAppliers, ChannelStyleDeviceTakesTheWholeDeviceSpec) {
    auto device = recorder(2);
    // Sets by hand the flag that applyMultiSensorCapability derives from the rule "1".
    device->setSupportMultiChannelRule(true);
    MultiSensorReply reply;
    reply.multiSensor.commonModuleSpec.maxChannels = "9";
    reply.multiSensor.wholeDevice.maxChannels = "2";
    reply.multiSensor.wholeDevice.led = "1";
    BasicInfoDevComm().applyChannelModuleSpecs(reply, device);
    // The whole-device section's own 2 takes precedence over the common spec's 9.
    EXPECT_EQ(device->getWholeDeviceModuleSpecSlot().copyValue().maxChannelNum, 2);
    EXPECT_TRUE(device->getWholeDeviceModuleSpecSlot().copyValue().led);
    EXPECT_EQ(device->getMainModuleSpecSlot().copyValue().maxChannelNum, 2) << "the main spec is untouched";
    // An empty reply changes nothing.
    BasicInfoDevComm().applyChannelModuleSpecs(MultiSensorReply{}, device);
    EXPECT_EQ(device->getWholeDeviceModuleSpecSlot().copyValue().maxChannelNum, 2);
}

// For a stitched channel, sensor 1 stands for the main channel and sensor 2 for the sub channel,
// and those numbers minus one give the targets. Here main 1 is channel 0 and sub 3 is channel 2,
// so the rows for sensor 2 reach channel 2 and channel 1 stays at 0. The row for sensor 3 reaches
// nobody, or channel 2 would hold 7.
TEST(MultiSensorAppliers, SensorSpecsOfAStitchedChannel) {
    auto device = recorder(4);
    device->initChannels();
    channel(*device, 0)->updateBaseInfo([](ChannelBaseInfo& b) {
        b.supportPanoramaStitchCloseup = true;
        b.mainChannel = 1;
        b.subChannel = 3;
    });
    MultiSensorReply reply;
    reply.multiSensor.chnInfo = {sensorRow("2", "ptz", "5"), sensorRow("1", "normal", "6"),
                                 sensorRow("3", "ptz", "7"), sensorRow("2", "fish_eye", "8")};
    BasicInfoDevComm().applySensorModuleSpecs(reply, device, 0);
    EXPECT_EQ(channel(*device, 0)->getModuleSpecSlot().copyValue().maxChannelNum, 6);
    EXPECT_EQ(channel(*device, 2)->getModuleSpecSlot().copyValue().maxChannelNum, 8) << "the second row wins";
    EXPECT_EQ(channel(*device, 2)->baseInfo()->channelType, 0);
    EXPECT_EQ(channel(*device, 1)->getModuleSpecSlot().copyValue().maxChannelNum, 0);
}

// A row goes to the channel its sensor number's leading integer names; a row
// without a number goes to none, whichever conversion reads it.
TEST(MultiSensorAppliers, SensorNumbersPickTheirChannel) {
    // The number may arrive with decimals, and "2.000000" still means sensor 2.
    const struct {
        const char* id;
        int channel;  // -1: no channel takes the row
    } cases[] = {{"2", 1}, {"2.000000", 1}, {"1", 0}, {"", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        for (bool stitch : {false, true}) {
            SCOPED_TRACE(stitch ? "stitch" : "sensors");
            auto device = recorder(2);
            device->initChannels();
            MultiSensorReply reply;
            reply.multiSensor.chnInfo = {sensorRow(c.id, "ptz", "5")};
            if (stitch) {
                channel(*device, 0)->updateBaseInfo([](ChannelBaseInfo& b) {
                    // Main 1 and sub 2 make the stitched road send sensor n to channel n - 1, as
                    // the plain road does, so one expectation fits both.
                    b.supportPanoramaStitchCloseup = true;
                    b.mainChannel = 1;
                    b.subChannel = 2;
                });
                BasicInfoDevComm().applySensorModuleSpecs(reply, device, 0);
            } else {
                BasicInfoDevComm().applyChannelModuleSpecs(reply, device);
            }
            for (int id = 0; id < 2; ++id) {
                SCOPED_TRACE(id);
                EXPECT_EQ(channel(*device, id)->getModuleSpecSlot().copyValue().maxChannelNum, id == c.channel ? 5 : 0);
                EXPECT_EQ(channel(*device, id)->baseInfo()->channelType, id == c.channel ? 1 : 0);
            }
        }
    }
}

// The comparison is exact and case-sensitive. Only "ptz" gives 1 and only "fish_eye" gives 0; any
// other text tried here, the empty one and "PTZ" included, falls back to 2.
TEST(MultiSensorAppliers, SensorTypeCodes) {
    const struct {
        const char* type;
        int code;
    } cases[] = {{"normal", 2}, {"thermal", 2}, {"", 2}, {"ptz", 1}, {"fish_eye", 0}, {"Fish_Eye", 2}, {"PTZ", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        auto device = recorder(1);
        device->initChannels();
        MultiSensorReply reply;
        reply.multiSensor.chnInfo = {sensorRow("1", c.type, "1")};
        BasicInfoDevComm().applyChannelModuleSpecs(reply, device);
        EXPECT_EQ(channel(*device, 0)->baseInfo()->channelType, c.code);
    }
}

}  // namespace
