#include <gtest/gtest.h>

#include "business/device/basic_info_dev_comm.h"
#include "business/device/battery_capability_reply.h"
#include "business/device/capability_set_reply.h"
#include "business/device/image_capability_reply.h"
#include "tests/business/device/device_fixture.h"

// The device-level facts: factory state, playback speeds and limits, solar
// controller, cloud state, default access point, AI firmware upgrade and the
// image flags of the module spec.
namespace {

using namespace devicetest;

TEST(PlaybackScalesApplier, PairsAndTheBound) {
    auto device = makeDevice(kKindCamera);
    const BasicInfoDevComm comm;
    // "+-3/5" reads only once decoded (" -3/5"): "+-" is no number.
    const std::vector<std::string> texts = {"1/2", "2%2F1", "4", "x/y", " 3 / 5", "3/ 5", "-1/-8", "+-3/5", "6%2"};
    const std::vector<std::pair<int, int>> expected = {{1, 2}, {2, 1}, {4, 1}, {1, 1}, {3, 1},
                                                       {3, 5}, {-1, -8}, {-3, 5}, {6, 1}};
    // As a list of texts, and as the rows of a reply's scale table.
    RawPlaybackScaleCapability table;
    for (const std::string& text : texts) table.scaleCapability.emplace_back().value = text;
    for (const bool asRows : {false, true}) {
        auto fresh = makeDevice(kKindCamera);
        if (asRows)
            comm.applyPlaybackScales(table, fresh);
        else
            comm.applyPlaybackScales(texts, fresh);
        auto scales = fresh->getSpeedScaleList();
        ASSERT_NE(scales, nullptr);
        ASSERT_EQ(scales->size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ((*scales)[i].numerator, expected[i].first) << texts[i] << " rows " << asRows;
            EXPECT_EQ((*scales)[i].denominator, expected[i].second) << texts[i] << " rows " << asRows;
        }
    }
    std::vector<std::string> twenty(20, "1/4");
    comm.applyPlaybackScales(twenty, device);
    EXPECT_EQ(device->getSpeedScaleList()->size(), 16u);
    auto held = device->getSpeedScaleList();
    comm.applyPlaybackScales(std::vector<std::string>{}, device);
    EXPECT_EQ(device->getSpeedScaleList(), held) << "a reply without scales keeps the list";
}

TEST(FactoryDefaultApplier, YesNoAndOtherWords) {
    auto device = makeDevice(kKindCamera);
    const BasicInfoDevComm comm;
    const struct {
        const char* text;
        uint32_t factory;
    } steps[] = {{"yes", 1}, {"YES", 1}, {"no", 0}, {"", 0}, {"yes", 1}, {"maybe", 1}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.text);
        RawSystemInfo system;
        system.basic.factoryDefault = s.text;
        comm.applyFactoryDefault(system, device);
        EXPECT_EQ(device->getBaseInfo()->factory, s.factory);
    }
}

TEST(DeviceFactAppliers, SolarCloudAccessPointAndAiUpgrade) {
    auto device = std::make_shared<DeviceInfo>("bare");  // no base record yet
    const BasicInfoDevComm comm;

    RawSolarControllerCapability solar;
    solar.batteryDisplayNum = "2";
    solar.senserAdded = {"light", "env_ntc"};
    comm.applySolarControllerCapability(solar, device);
    EXPECT_TRUE(device->getSolarControllerCapability()->envNtcSensorAdded);
    EXPECT_EQ(device->getSolarControllerCapability()->batteryDisplayNum, 2);
    solar.senserAdded = {"ENV_NTC"};
    comm.applySolarControllerCapability(solar, device);
    EXPECT_FALSE(device->getSolarControllerCapability()->envNtcSensorAdded);

    RawCloudCapability status;
    status.cloudConnStatus = "1";
    status.mpcsSupported = "1";
    comm.applyCloudStatus(status, device);
    EXPECT_EQ(device->getCloudCapability(), nullptr) << "no record: nothing written, nothing created";
    device->setCloudCapability(std::make_shared<CloudCapability>());
    comm.applyCloudStatus(status, device);
    EXPECT_TRUE(device->getCloudCapability()->cloudConnStatus);
    EXPECT_TRUE(device->getCloudCapability()->mpcsSupported);
    EXPECT_FALSE(device->getCloudCapability()->proxyUpgradeSupported);

    RawDefaultAp ap;
    comm.applyDefaultAp(ap, device);
    EXPECT_FALSE(device->getConnectUpdateInfo()->flags[0]);
    ap.status = "1";
    comm.applyDefaultAp(ap, device);
    EXPECT_TRUE(device->getConnectUpdateInfo()->flags[0]);
    EXPECT_EQ(device->getWlanApInfo()->ssid, "");
    EXPECT_EQ(device->getWlanApInfo()->status, 1);

    device->setAlias("x");  // now there is a base record
    comm.applyAiFirmwareUpgrade("1", device);
    EXPECT_TRUE(device->getBaseInfo()->supportAIPluginRemoteUpgrade);
    comm.applyAiFirmwareUpgrade("", device);
    EXPECT_TRUE(device->getBaseInfo()->supportAIPluginRemoteUpgrade) << "an absent section clears nothing";
    comm.applyAiFirmwareUpgrade("11", device);
    EXPECT_FALSE(device->getBaseInfo()->supportAIPluginRemoteUpgrade);
}

TEST(DeviceFactAppliers, AiUpgradeCreatesNoBaseRecord) {
    auto device = std::make_shared<DeviceInfo>("bare");
    BasicInfoDevComm().applyAiFirmwareUpgrade("1", device);
    device->setAlias("x");
    EXPECT_FALSE(device->getBaseInfo()->supportAIPluginRemoteUpgrade);
}

TEST(DeviceFactAppliers, PlaybackCapabilityAndImageSpecFlags) {
    auto device = makeDevice(kKindCamera);
    const BasicInfoDevComm comm;
    RawPlaybackCapability playback;
    playback.mediaserverMaxPlaybackChn = "4";
    playback.supportUniversalEventType = "1";
    comm.applyPlaybackCapability(playback, device);
    EXPECT_EQ(device->getPlaybackCapability()->mediaserverMaxPlaybackChn, 4);
    EXPECT_TRUE(device->getPlaybackCapability()->supportUniversalEventType);

    RawImageCapabilityFlags flags;
    flags.stitch = "2";
    flags.advancedImageSceneModeSupport = "1";
    flags.videoFormat = "ntsc";
    comm.applyImageModuleSpecFlags(flags, device, -1);
    DeviceModuleSpec spec = device->getMainModuleSpecSlot().copyValue();
    EXPECT_TRUE(spec.stitch);
    EXPECT_FALSE(spec.areaCompensation);
    EXPECT_TRUE(spec.supportAdvancedImageScene);
    EXPECT_TRUE(spec.multiUser) << "created with its defaults";
}

// Each image flag is on when the number its text starts with is not 0.
TEST(DeviceFactAppliers, AreaCompensationFlagFollowsItsNumber) {
    struct Row {
        const char* text;
        bool on;
    };
    const Row rows[] = {{"0", false}, {"1", true}, {"2", true}, {"", false}, {"00", false}, {"3x", true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        auto device = makeDevice(kKindCamera);
        RawImageCapabilityFlags flags;
        flags.areaCompensation = r.text;
        BasicInfoDevComm().applyImageModuleSpecFlags(flags, device, -1);
        const DeviceModuleSpec spec = device->getMainModuleSpecSlot().copyValue();
        EXPECT_EQ(spec.areaCompensation, r.on);
        EXPECT_FALSE(spec.stitch);
    }
}

TEST(SystemCapabilityDispatcher, AScaleOnlyReplyChangesOnlyTheScales) {
    auto device = makeDevice(kKindCamera);
    setMainSpec(*device, [](DeviceModuleSpec& s) { s.audio = 0x3; });
    const BasicInfoDevComm comm;
    DeviceCapabilitySetReply full;
    full.system.basic.factoryDefault = "yes";
    full.chmCapability.supportIpcActivate = "1";
    full.cet.enabled = "on";
    full.alarmAudioTypeCapability.alarmType = {"1"};
    full.fishEye.setMode = {"top"};
    full.audioCapability.deviceSpeaker.volume = "1";
    full.playback.scaleCapability = {RawSpeedScale{"1/2", ""}};
    comm.applySystemCapability(full, device, -1);
    auto audio = device->getAudioCapability(-1);
    auto sounds = device->getAlarmAudioTypeCapability(-1);
    auto fishEye = device->getFishEyeCapability(-1);
    ASSERT_NE(audio, nullptr);
    ASSERT_NE(sounds, nullptr);
    ASSERT_NE(fishEye, nullptr);

    DeviceCapabilitySetReply scalesOnly;
    scalesOnly.playback.scaleCapability = {RawSpeedScale{"4", ""}, RawSpeedScale{"8", ""}};
    comm.applySystemCapability(scalesOnly, device, -1);
    EXPECT_EQ(device->getSpeedScaleList()->size(), 2u);
    EXPECT_EQ(device->getBaseInfo()->factory, 1u);
    EXPECT_TRUE(device->supportsIpcActivate());
    EXPECT_TRUE(device->getSettingFlag(-1));
    EXPECT_EQ(device->getAudioCapability(-1), audio);
    EXPECT_EQ(device->getAlarmAudioTypeCapability(-1), sounds);
    EXPECT_EQ(device->getFishEyeCapability(-1)->supportTopMode, true);
}

}  // namespace
