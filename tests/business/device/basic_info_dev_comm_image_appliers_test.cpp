#include <gtest/gtest.h>

#include "business/device/basic_info_dev_comm.h"
#include "business/device/capability_set_reply.h"
#include "tests/business/device/device_fixture.h"

// The store rule and the optics appliers: motor, image, image list, image
// switch, fisheye, AI enhancement and alarm sounds.
namespace {

using namespace devicetest;

std::shared_ptr<DeviceInfo> recorderWithChannels(int count) {
    auto device = makeDevice(kKindRecorder);
    device->ensureChannelCount(count);
    return device;
}

std::shared_ptr<DeviceInfo> multiSensorCamera(int sensors) {
    auto device = makeDevice(kKindCamera);
    setMainSpec(*device, [](DeviceModuleSpec& s) { s.supportMultiSensor = true; });
    device->ensureChannelCount(sensors);
    return device;
}

RawMotorCapability motorSection() {
    RawMotorCapability m;
    m.xCoordMin = "-180";
    m.simultaneous = "1";
    m.preset = "1";
    m.calibrate = "enabled";
    m.overlapWidthPercent = "12.5";
    m.distortionCorrectionK1 = "k";
    return m;
}

// Where the store rule puts a record, and what it leaves.
TEST(CapabilityStoreRule, DeviceChannelOrNothing) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<DeviceInfo>()> make;
        int channel;
        bool deviceLevel;
        int channelLevel;  // channel id expected to hold it, -1 none
    };
    const Case cases[] = {
        {"recorder, channel -1: the device", [] { return recorderWithChannels(4); }, -1, true, -1},
        {"single-sensor camera, channel 3: the device", [] { return makeDevice(kKindCamera); }, 3, true, -1},
        {"recorder with channel 3: that channel", [] { return recorderWithChannels(4); }, 3, false, 3},
        {"recorder without channel 3: nothing", [] { return recorderWithChannels(2); }, 3, false, -1},
        {"multi-sensor camera, channel 1: that channel", [] { return multiSensorCamera(2); }, 1, false, 1},
    };
    const BasicInfoDevComm comm;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = c.make();
        comm.applyMotorCapability(motorSection(), device, c.channel);
        EXPECT_EQ(device->getCapabilityCache().motorCapability.load() != nullptr, c.deviceLevel);
        for (int id = 0; id < device->getChannelTable().size(); ++id)
            EXPECT_EQ(channel(*device, id)->records().motorCapability.load() != nullptr, id == c.channelLevel)
                << "channel " << id;
    }
}

TEST(MotorApplier, ConvertsByItsTable) {
    auto device = makeDevice(kKindCamera);
    BasicInfoDevComm().applyMotorCapability(motorSection(), device, -1);
    auto motor = device->getMotorCapability(-1);
    ASSERT_NE(motor, nullptr);
    EXPECT_EQ(motor->minXCoord, -180);
    EXPECT_TRUE(motor->supportSimultaneous);
    EXPECT_FALSE(motor->supportPreset) << "only the word enabled sets it";
    EXPECT_TRUE(motor->supportCalibrate);
    EXPECT_DOUBLE_EQ(motor->overlapWidthPercent, 12.5);
    EXPECT_EQ(motor->distortionCorrectionK1, 0.0);
}

TEST(MotorApplier, AReplyWithoutTheSectionKeepsTheStoredRecord) {
    auto device = makeDevice(kKindCamera);
    const BasicInfoDevComm comm;
    comm.applyMotorCapability(motorSection(), device, -1);
    auto before = device->getMotorCapability(-1);
    comm.applyMotorCapability(RawMotorCapability{}, device, -1);
    EXPECT_EQ(device->getMotorCapability(-1), before);
    comm.applyMotorCapability(motorSection(), nullptr, -1);  // no device: nothing
}

// A camera whose main spec offers the supplement lamp (bit 4) and the smart
// white lamp (bit 8).
std::shared_ptr<DeviceInfo> lampCamera(bool multiSensor = false) {
    auto device = makeDevice(kKindCamera);
    setMainSpec(*device, [&](DeviceModuleSpec& s) {
        s.imageCapability = true;
        s.imageList = 0x4 | 0x8;
        s.supportMultiSensor = multiSensor;
    });
    if (multiSensor) {
        device->ensureChannelCount(2);
        for (int id = 0; id < 2; ++id)
            channel(*device, id)->setModuleSpec(makeSpec([](DeviceModuleSpec& s) {
                s.imageCapability = true;
                s.imageList = 0x4 | 0x8;
            }));
    }
    return device;
}

TEST(ImageApplier, LampsAndNightVision) {
    struct Case {
        const char* name;
        std::vector<std::string> lamps;
        std::vector<std::string> range;
        int32_t modes;
    };
    const Case cases[] = {
        {"infrared alone adds no mode", {"infrared_lamp"}, {}, 0},
        {"white lamp", {"white_lamp"}, {}, 4},
        {"both lamps", {"infrared_lamp", "white_lamp"}, {}, 7},
        {"a range replaces the lamps' modes", {"infrared_lamp", "white_lamp"}, {"auto", "md_night_vision"}, 10},
        {"unknown range words add nothing", {}, {"wtl_night_vision", "sunlight"}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = lampCamera();
        RawImageCapability section;
        section.supplementLamp.supplementLampType = c.lamps;
        section.supplementLamp.nightVisionModeRange = c.range;
        section.supplementLamp.fullColorPeopleSupport = "2";
        BasicInfoDevComm().applyImageCapability(section, device, -1);
        auto image = device->getImageCommon(-1);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->supportedNightVisionMode, c.modes);
        EXPECT_FALSE(image->supportFullColorPeople) << "only the number 1 sets it";
    }
}

TEST(ImageApplier, SecondSensorSectionsForChannelOne) {
    RawImageCapability section;
    section.supplementLamp.supplementLampType = {"infrared_lamp"};
    section.chn2SupplementLamp.supplementLampType = {"white_lamp"};
    section.smartWhiteLamp.smartWhiteLampSupported = "0";
    section.chn2SmartWhiteLamp.smartWhiteLampSupported = "2";
    section.focus.focusSupported = "0";
    section.chn2Focus.focusSupported = "1";
    section.imageSceneMode.sceneParaIndependent = "3";
    section.imageSceneMode.commonSceneRange = {"day"};
    section.stitch.dualStitching = "1";
    // Channel -1 is the device itself, which answers for its first sensor.
    for (int ch : {-1, 0, 1}) {
        SCOPED_TRACE(ch);
        auto device = lampCamera(true);
        BasicInfoDevComm().applyImageCapability(section, device, ch);
        auto image = ch < 0 ? device->getCapabilityCache().imageCapability.load()
                            : channel(*device, ch)->records().imageCapability.load();
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->supportWhiteLamp, ch == 1);
        EXPECT_EQ(image->supportInfraredLamp, ch == 0);
        EXPECT_EQ(image->supportSmartWhiteLamp, ch == 1);
        EXPECT_EQ(image->supportFocus, ch == 1);
        EXPECT_EQ(image->sceneParaIndependent, 3) << "scene modes are the first sensor's";
        EXPECT_EQ(image->imageSceneModelCommonRangeList, (std::vector<std::string>{"day"}));
        EXPECT_TRUE(image->supportDualStitching);
    }
}

TEST(ImageApplier, LampGatesFollowTheModuleSpec) {
    auto device = makeDevice(kKindCamera);
    setMainSpec(*device, [](DeviceModuleSpec& s) { s.imageCapability = true; });  // no lamp bits
    RawImageCapability section;
    section.supplementLamp.supplementLampType = {"white_lamp"};
    section.smartWhiteLamp.smartWhiteLampSupported = "1";
    BasicInfoDevComm().applyImageCapability(section, device, -1);
    auto image = device->getImageCommon(-1);
    ASSERT_NE(image, nullptr);
    EXPECT_FALSE(image->supportWhiteLamp);
    EXPECT_FALSE(image->supportSmartWhiteLamp);
}

TEST(ImageListApplier, ReplacesTheWholeRecord) {
    auto device = lampCamera();
    const BasicInfoDevComm comm;
    RawImageCapability lamps;
    lamps.supplementLamp.supplementLampType = {"infrared_lamp"};
    comm.applyImageCapability(lamps, device, -1);
    ASSERT_TRUE(device->getImageCommon(-1)->supportInfraredLamp);

    ChannelImageReply reply;
    reply.image.chnImageList.clearLicence = "1";
    reply.image.chnImageList.supplementLamp = "true";
    reply.image.chnSmartWhiteLamp.smartwtlDigitalLevelSupported = "1";
    reply.image.chnSupplementLamp.supplementLampType = {"white_lamp"};
    reply.image.chnImageSceneMode.sceneParaIndependent = "1";
    reply.image.chnImageSceneMode.commonSceneRange = {"a", "b"};
    reply.image.chnImageSceneMode.autodaySceneRange = {"ignored"};
    comm.applyImageListCapability(reply, device, -1);
    auto image = device->getImageCommon(-1);
    EXPECT_FALSE(image->supportInfraredLamp);
    EXPECT_TRUE(image->clearLicence);
    EXPECT_FALSE(image->supportSupplementLamp);
    EXPECT_TRUE(image->supportSmartWhiteLampDigitalLevel);
    EXPECT_EQ(image->supplementLampTypeList, (std::vector<std::string>{"white_lamp"}));
    EXPECT_EQ(image->sceneParaIndependent, 1);
    EXPECT_EQ(image->imageSceneModelCommonRangeList, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(image->imageSceneModelAutoDayRangeList.empty());
}

TEST(ImageSwitchApplier, SensorChoiceAndAbsentSwitch) {
    RawImageSwitchPair section;
    section.imageSwitch.switchMode = "day";
    section.imageSwitch.scheduleStartTime = "420x";
    section.imageSwitch.clearLicencePlateMode = "1";
    section.chn2Switch.switchMode = "night";
    section.chn2Switch.clearLicencePlateMode = "on";
    auto device = multiSensorCamera(2);
    const BasicInfoDevComm comm;
    comm.applyImageSwitch(section, device, -1);
    comm.applyImageSwitch(section, device, 0);
    comm.applyImageSwitch(section, device, 1);
    auto whole = device->records().imageSwitch.load();
    auto first = channel(*device, 0)->records().imageSwitch.load();
    auto second = channel(*device, 1)->records().imageSwitch.load();
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(whole->switchMode, "day") << "the device answers for its first sensor";
    EXPECT_EQ(first->switchMode, "day");
    EXPECT_EQ(first->scheduleStartTime, 420);
    EXPECT_FALSE(first->clearLicencePlateMode);
    EXPECT_EQ(second->switchMode, "night");
    EXPECT_TRUE(second->clearLicencePlateMode);

    // The second sensor's switch absent: its stored record stays.
    section.chn2Switch = RawImageSwitch{};
    comm.applyImageSwitch(section, device, 1);
    EXPECT_EQ(channel(*device, 1)->records().imageSwitch.load(), second);
}

TEST(FishEyeApplier, ModesCodesAndTheLensCircle) {
    RawFishEyeCapability section;
    section.setMode = {"top", "ceiling"};
    section.topDisplayMode = {"360D", "spin", "cylinder"};
    section.wallDisplayMode = {"latitude"};
    section.invalidPixel = "2500";
    section.osdInVideo = "2";
    section.videoType = "Circle";
    auto device = makeDevice(kKindCamera);
    const BasicInfoDevComm comm;
    comm.applyFishEyeCapability(section, device, -1);
    auto fishEye = device->getFishEyeCapability(-1);
    ASSERT_NE(fishEye, nullptr);
    EXPECT_TRUE(fishEye->supportTopMode);
    EXPECT_FALSE(fishEye->supportWallMode);
    EXPECT_EQ(fishEye->topDisplayNum, 3);
    EXPECT_EQ(fishEye->topDisplayMode, (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(fishEye->wallDisplayNum, 1);
    EXPECT_EQ(fishEye->wallDisplayMode, (std::vector<int32_t>{3}));
    EXPECT_EQ(fishEye->centerCalibration, 1) << "a missing calibration counts as 1";
    EXPECT_FLOAT_EQ(fishEye->invalidPixelRatio, 0.25f);
    EXPECT_EQ(fishEye->radius, 0.0f);
    EXPECT_TRUE(fishEye->osdInVideo);
    EXPECT_FALSE(fishEye->videoTypeCircle);

    // Calibration 0: the circle instead, fractions kept.
    section.centerCalibration = "0";
    section.circleCenterX = "5012.5";
    section.circleCenterY = "4987.5";
    section.radius = "4700.25";
    comm.applyFishEyeCapability(section, device, -1);
    fishEye = device->getFishEyeCapability(-1);
    EXPECT_EQ(fishEye->centerCalibration, 0);
    EXPECT_FLOAT_EQ(fishEye->circleCenterX, 5012.5f / 10000.0f);
    EXPECT_FLOAT_EQ(fishEye->circleCenterY, 4987.5f / 10000.0f);
    EXPECT_FLOAT_EQ(fishEye->radius, 4700.25f / 10000.0f);
    EXPECT_EQ(fishEye->invalidPixelRatio, 0.0f);
}

TEST(FishEyeApplier, RecorderChannelsTakeTheirOwn) {
    RawFishEyeCapability section;
    section.setMode = {"wall"};
    auto device = recorderWithChannels(3);
    const BasicInfoDevComm comm;
    comm.applyFishEyeCapability(section, device, 2);
    comm.applyFishEyeCapability(section, device, 7);  // no such channel: nothing
    EXPECT_NE(channel(*device, 2)->getFishEyeCapability(), nullptr);
    EXPECT_EQ(channel(*device, 1)->getFishEyeCapability(), nullptr);
    EXPECT_EQ(device->getCapabilityCache().fishEyeCapability.copyShared(), nullptr);
}

TEST(AIEnhanceAndAlarmSoundAppliers, Convert) {
    RawAIEnhanceCapability ai;
    ai.traditionalEnhance.peopleEnhanceVer = "2";
    ai.traditionalEnhance.nonVehicleEnhanceVer = "3x";
    ai.faceEnhance.faceGalleryVer = "9";
    RawAlarmAudioTypeCapability alarm;
    for (int i = 0; i < 20; ++i) alarm.alarmType.push_back(std::to_string(i));
    alarm.usrDefAudioAlarmSupport = "1";
    alarm.eventSeparateAudioAlarmSupport = "true";
    alarm.usrDefAudioAlarmMaxNum = "4";
    auto device = makeDevice(kKindCamera);
    const BasicInfoDevComm comm;
    comm.applyAIEnhanceCapability(ai, device, -1);
    comm.applyAlarmAudioTypeCapability(alarm, device, -1);
    auto enhance = device->getAIEnhanceCapability(-1);
    ASSERT_NE(enhance, nullptr);
    EXPECT_EQ(enhance->peopleEnhanceVer, 2);
    EXPECT_EQ(enhance->vehicleEnhanceVer, 0);
    EXPECT_EQ(enhance->nonVehicleEnhanceVer, 3);
    auto sounds = device->getAlarmAudioTypeCapability(-1);
    ASSERT_NE(sounds, nullptr);
    EXPECT_EQ(sounds->alarmAudioTypeNum, 13);
    ASSERT_EQ(sounds->alarmAudioTypes.size(), 13u);
    EXPECT_EQ(sounds->alarmAudioTypes.back(), 12);
    EXPECT_TRUE(sounds->supportUserCustomAudioAlarm);
    EXPECT_FALSE(sounds->supportEventSeparateAudioAlarm);
    EXPECT_EQ(sounds->userCustomAudioAlarmMaxNum, 4);
}

}  // namespace
