// The product device record: its place in the device tree, the brand test,
// loaded flags and what a channel camera takes from its recorder's channel.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "business/device/channel_info.h"
#include "business/device/device_module_capabilities.h"
#include "business/device/image_capability.h"
#include "business/halvo/halvo_device_info.h"

namespace {

using kbusiness::device::ChannelInfo;
using kbusiness::device::DeviceModuleSpec;
using kbusiness::HalvoBusiness::HalvoDeviceInfo;

constexpr int kCameraCode = 0;
constexpr int kRecorderCode = 1;

std::shared_ptr<HalvoDeviceInfo> channelCamera(const std::string& parent = "NVR1", int channel = 2) {
    return std::make_shared<HalvoDeviceInfo>("CAM1", parent, channel, kCameraCode);
}

// A recorder whose channel `id` carries the given base record fields.
std::shared_ptr<HalvoDeviceInfo> recorderWithChannel(int id, const std::string& manufacturers,
                                                     const std::string& capability, int state = 1) {
    auto recorder = std::make_shared<HalvoDeviceInfo>("NVR1", "", -1, kRecorderCode);
    auto channel = std::make_shared<ChannelInfo>();
    channel->updateBaseInfo([&](kbusiness::device::ChannelBaseInfo& b) {
        b.index = id;
        b.manufacturers = manufacturers;
        b.capability = capability;
        b.state = state;
    });
    recorder->getChannelTable().append(channel);
    return recorder;
}

TEST(HalvoDeviceInfoTest, PlaceInTheDeviceTree) {
    struct Row {
        const char* name;
        std::shared_ptr<HalvoDeviceInfo> device;
        bool child;
        bool ownBrand;
        int channel;
    };
    const std::vector<Row> rows = {
        {"alone, one-argument form", std::make_shared<HalvoDeviceInfo>("X"), false, true, -1},
        {"camera with parent \"0\"", channelCamera("0"), false, true, 2},
        {"camera with parent \"00\"", channelCamera("00"), true, false, 2},
        {"camera with parent \"1\"", channelCamera("1"), true, false, 2},
        {"recorder with a parent", std::make_shared<HalvoDeviceInfo>("N", "P", 1, kRecorderCode), false, true, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.device->isChildOfParent(), row.child);
        EXPECT_EQ(row.device->isOwnBrand(), row.ownBrand);
        EXPECT_EQ(row.device->getChannelId(), row.channel);
        EXPECT_FALSE(row.device->supportsPanoramaStitchCloseup());
        EXPECT_EQ(row.device->getChannelChildId(0), "");
    }
}

TEST(HalvoDeviceInfoTest, BrandWords) {
    struct Row {
        const char* manufacturers;
        bool own;
    };
    const std::vector<Row> rows = {{"quorvex", true},  {"QUORVEX", true},   {"Brevick", true},
                                   {"kEsTrA", true},   {"kestra ", false},  {"kestras", false},
                                   {"", false},        {"other", false},    {"quorve", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.manufacturers);
        auto camera = channelCamera();
        camera->updateBasicChannelInfo([&](auto& basic) { basic.manufacturers = row.manufacturers; });
        EXPECT_EQ(camera->isOwnBrand(), row.own);
    }
}

TEST(HalvoDeviceInfoTest, LoadedFlagsAndChildTable) {
    auto device = std::make_shared<HalvoDeviceInfo>("N", "", -1, kRecorderCode);
    EXPECT_FALSE(device->isLoadedFor(5));
    device->setLoadedFor(1, true);
    EXPECT_TRUE(device->isLoadedFor(1));
    EXPECT_FALSE(device->isLoadedFor(0));
    EXPECT_FALSE(device->isLoadedFor(2));

    device->setChannelChildId(-1, "A");
    EXPECT_EQ(device->getChannelChildren(), nullptr);
    device->setChannelChildId(3, "A");
    device->setChannelChildId(3, "B");
    EXPECT_EQ(device->getChannelChildId(3), "B");
}

// Assigning one record to another: the tree place and copies of the two
// sub-records come over (a source without them empties the target's), the
// base part follows, and the SIP and loaded flags stay the target's.
TEST(HalvoDeviceInfoTest, AssignmentCopiesThePlaceButNotTheFlags) {
    auto source = channelCamera("NVR7", 4);
    source->setChannelChildId(1, "CHILD1");
    source->updateBasicChannelInfo([](auto& basic) { basic.manufacturers = "kestra"; });
    source->setAlias("front door");
    source->setSipDevice(true);
    source->setLoadedFor(0, true);

    auto target = std::make_shared<HalvoDeviceInfo>("N", "", -1, kRecorderCode);
    target->setLoadedFor(1, true);
    *target = *source;
    EXPECT_EQ(target->getParentId(), "NVR7");
    EXPECT_EQ(target->getChannelId(), 4);
    EXPECT_EQ(target->getDeviceType(), source->getDeviceType());
    EXPECT_EQ(target->getAlias(), "front door");
    EXPECT_EQ(target->getChannelChildId(1), "CHILD1");
    EXPECT_NE(target->getChannelChildren(), source->getChannelChildren());
    ASSERT_NE(target->getBasicChannelInfo(), source->getBasicChannelInfo());
    EXPECT_EQ(target->getBasicChannelInfo()->manufacturers, "kestra");
    EXPECT_TRUE(target->isOwnBrand());
    EXPECT_FALSE(target->isSipDevice());
    EXPECT_FALSE(target->isLoadedFor(0));
    EXPECT_TRUE(target->isLoadedFor(1));
    // The copies are the target's own.
    source->setChannelChildId(1, "CHILD2");
    source->getBasicChannelInfo()->manufacturers = "other";
    EXPECT_EQ(target->getChannelChildId(1), "CHILD1");
    EXPECT_EQ(target->getBasicChannelInfo()->manufacturers, "kestra");

    // A source without the sub-records empties them.
    *target = *channelCamera("NVR8", 0);
    EXPECT_EQ(target->getChannelChildren(), nullptr);
    EXPECT_EQ(target->getParentId(), "NVR8");
    EXPECT_FALSE(target->isOwnBrand());

    *target = *target;
    EXPECT_EQ(target->getParentId(), "NVR8");
}

TEST(HalvoDeviceInfoTest, CapabilityTextPositions) {
    // Positions 1 image, 3 OSD, 8 PTZ, 9 audio (2), 16 motor, 31 audio (+1).
    auto text = [](std::vector<int> ones) {
        std::string t(31, '0');
        for (int p : ones) t[p - 1] = '1';
        return t;
    };
    struct Row {
        const char* name;
        std::string capability;
        bool image, osd, ptz, motor;
        int audio;
    };
    const std::vector<Row> rows = {
        {"only position 1", "1", true, false, false, false, 0},
        {"positions 9 and 31", text({9, 31}), false, false, false, false, 3},
        {"only position 31", text({31}), false, false, false, false, 1},
        {"only position 9", text({9}), false, false, false, false, 2},
        {"3, 8 and 16", text({3, 8, 16}), false, true, true, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto recorder = recorderWithChannel(2, "other", row.capability);
        auto camera = channelCamera();
        auto spec = std::make_shared<DeviceModuleSpec>();
        spec->motor = spec->ptz = spec->osdCapability = true;
        spec->audio = 7;
        camera->getModuleSpecSlot(-1).store(spec);
        camera->copyFromParentChannel(recorder, 3);
        const DeviceModuleSpec got = camera->getModuleSpecSlot(-1).copyValue();
        EXPECT_EQ(got.imageCapability, row.image);
        EXPECT_EQ(got.osdCapability, row.osd);
        EXPECT_EQ(got.ptz, row.ptz);
        EXPECT_EQ(got.motor, row.motor);
        EXPECT_EQ(got.audio, row.audio);
    }
}

TEST(HalvoDeviceInfoTest, CopyFromParentChannelNeedsTheChannel) {
    auto camera = channelCamera("NVR1", 2);
    auto spec = std::make_shared<DeviceModuleSpec>();
    spec->motor = true;
    camera->getModuleSpecSlot(-1).store(spec);
    struct Row {
        const char* name;
        std::shared_ptr<HalvoDeviceInfo> parent;
        int part;
    };
    const std::vector<Row> rows = {
        {"null parent", nullptr, 3},
        {"no channel 2", recorderWithChannel(1, "other", "1"), 3},
        {"empty capability text", recorderWithChannel(2, "other", ""), 3},
        {"unknown part", recorderWithChannel(2, "other", "1"), 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        camera->copyFromParentChannel(row.parent, row.part);
        EXPECT_TRUE(camera->getModuleSpecSlot(-1).copyValue().motor);
        EXPECT_FALSE(camera->getModuleSpecSlot(-1).copyValue().imageCapability);
    }
    // The operation mutex is free afterwards.
    EXPECT_TRUE(camera->getOperationMutex().try_lock());
    camera->getOperationMutex().unlock();
}

TEST(HalvoDeviceInfoTest, BasicChannelInfoAndSharedCapabilities) {
    auto recorder = recorderWithChannel(2, "Kestra", "", 0);
    auto channel = recorder->getChannelTable().findChannel(2);
    channel->updateBaseInfo([](kbusiness::device::ChannelBaseInfo& b) { b.supportPanoramaStitchCloseup = true; });
    auto image = std::make_shared<kbusiness::device::ImageCapability>();
    channel->setImageCapability(image);

    auto camera = channelCamera("NVR1", 2);
    EXPECT_FALSE(camera->isOwnBrand());  // never read from the recorder yet
    camera->copyFromParentChannel(recorder, 1);
    EXPECT_EQ(camera->getBasicChannelInfo()->state, 0);
    EXPECT_EQ(camera->getBasicChannelInfo()->manufacturers, "Kestra");
    EXPECT_TRUE(camera->supportsPanoramaStitchCloseup());
    EXPECT_TRUE(camera->isOwnBrand());

    camera->copyFromParentChannel(recorder, 2);
    EXPECT_EQ(camera->getImageCommon(-1), image);  // the same record, not a copy
}

}  // namespace
