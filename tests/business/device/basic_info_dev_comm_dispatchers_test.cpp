/*
 * Checks the tables of steps that the capability dispatchers expose, then sends whole replies
 * through them. A step names a section of the reply, the applier for it and whether that applier
 * gets the channel number; without the number the result lands on the device, whatever channel was
 * asked for. The reply cases read a fixture, parse it as a device response and dispatch it, then
 * look at channel records, device cache and neighbouring channels. That way a section stored in
 * the wrong place fails as surely as a wrong value.
 */
#include <gtest/gtest.h>

#include "business/device/basic_info_dev_comm.h"
#include "business/device/capability_replies.h"
#include "tests/business/device/capability_fixtures.h"
#include "tests/business/device/device_fixture.h"

// The dispatchers of the capability replies: their order, and whole
// replies of a recorder and of a multi-sensor camera reaching every applier.
namespace {

using namespace devicetest;

using Steps = std::vector<BasicInfoDevComm::DispatchStep>;

// The size check must be an assertion: it leaves this function before the loop could index past
// the end of the shorter list. The trace counts from 1, so a failure names the step by its place
// in the table. The tuple holds the section, the applier and whether the channel is passed on.
void expectSteps(const Steps& steps, const std::vector<std::tuple<std::string, std::string, bool>>& expected) {
    ASSERT_EQ(steps.size(), expected.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(steps[i].section, std::get<0>(expected[i]));
        EXPECT_EQ(steps[i].applier, std::get<1>(expected[i]));
        EXPECT_EQ(steps[i].passesChannel, std::get<2>(expected[i]));
    }
}

// Pins order and wiring, so adding, moving or rewiring a step means changing the matching list
// here. False in the third column marks sections that belong to the device as a whole, such as
// battery or playback, even when the request was for one channel.
TEST(CapabilityDispatchers, StepsInTheirOrder) {
    expectSteps(BasicInfoDevComm::wholeCapabilitySteps(),
                {{"motor", "applyMotorCapability", true},
                 {"image_capability", "applyImageCapability", true},
                 {"image", "applyImageSwitch", true},
                 {"wlan", "applyDefaultAp", false},
                 {"audio_capability", "applyAudioCapability", true},
                 {"ptz", "applyPtzCapability", true},
                 {"smart_detection", "applySmartDetectionCapability", true},
                 {"cet", "applyMediaEncrypt", false},
                 {"fish_eye", "applyFishEyeCapability", true},
                 {"ai_enhance_capability", "applyAIEnhanceCapability", true},
                 {"playback", "applyPlaybackScales", false},
                 {"low_power_capability", "applyLowPowerCapability", false},
                 {"detection_capability", "applyDetectionCapability", false},
                 {"solar_controller_capability", "applySolarControllerCapability", false},
                 {"battery_capability", "applyBatteryCapability", false},
                 {"lte_capability", "applyLteCapability", false},
                 {"korrin_capability", "applyAiFirmwareUpgrade", false},
                 {"alarm_audio_type_capability", "applyAlarmAudioTypeCapability", true}});
    // These are the channel-bound sections of the whole reply except the alarm sounds, in another
    // order, and all of them pass the channel on.
    expectSteps(BasicInfoDevComm::channelCapabilitySteps(),
                {{"audio_capability", "applyAudioCapability", true},
                 {"ptz", "applyPtzCapability", true},
                 {"motor", "applyMotorCapability", true},
                 {"smart_detection", "applySmartDetectionCapability", true},
                 {"fish_eye", "applyFishEyeCapability", true},
                 {"ai_enhance_capability", "applyAIEnhanceCapability", true},
                 {"image_capability", "applyImageCapability", true},
                 {"image", "applyImageSwitch", true}});
    // Audio does not pass the channel here, although it does in the two other lists: a system
    // reply always writes it to the device level.
    expectSteps(BasicInfoDevComm::systemCapabilitySteps(),
                {{"system", "applyFactoryDefault", false},
                 {"chm_capability", "applyChmCapability", false},
                 {"cet", "applyMediaEncrypt", false},
                 {"playback", "applyPlaybackScales", false},
                 {"alarm_audio_type_capability", "applyAlarmAudioTypeCapability", true},
                 {"fish_eye", "applyFishEyeCapability", true},
                 {"audio_capability", "applyAudioCapability", false}});
}

// Uses expectations instead of assertions because a function that returns a value cannot contain a
// gtest ASSERT. After a missing fixture or a failed parse the case therefore goes on with whatever
// was filled in, and its later failures follow from this one.
CombinedCapabilityReply readWhole(const std::string& fixture, const ChannelContext& context = {}) {
    CombinedCapabilityReply reply;
    DeviceResponse response;
    response.body = capabilitytest::fixtureText(fixture);
    EXPECT_FALSE(response.body.empty()) << fixture;
    EXPECT_EQ(parseNormalisedReply(reply, response, context, {"scale_"}, {"capability"}), 0);
    return reply;
}

// A recorder of 16 channels whose channel 3 leads to a motorised fisheye
// camera with lamps, audio and detections.
std::shared_ptr<DeviceInfo> sixteenChannelRecorder() {
    auto device = makeDevice(kKindRecorder);
    setMainSpec(*device, [](DeviceModuleSpec& s) {
        s.maxChannelNum = 16;
        s.audio = 0x3;
        s.supportNVRAudioCapability = true;
    });
    device->initChannels();
    auto ch = channel(*device, 3);
    // The channel's own capability text declares microphone, speaker and white lamp, because for a
    // channel the camera behind it matters and not just the recorder.
    ch->setCapabilityString(capabilityWith({kCapMicrophone, kCapWhiteLamp, kCapSpeaker}));
    ch->updateBaseInfo([](ChannelBaseInfo& b) {
        b.supportSupplementLamp = true;
        b.supportSmartWhiteLamp = true;
    });
    ch->setModuleSpec(makeSpec([](DeviceModuleSpec& s) { s.supportChannelTalk = true; }));
    device->setAlias("NVR");  // AI upgrade writes only into a base record
    return device;
}

// Sends one reply for channel 3 and checks the result in three places: the channel's records for
// the steps that pass the channel, the device for those that do not, and finally the device cache
// and the other channels, which must have stayed empty.
TEST(WholeCapability, RecorderChannelSectionsLandOnTheChannel) {
    auto device = sixteenChannelRecorder();
    const CombinedCapabilityReply reply = readWhole("whole_recorder.reply.json");
    BasicInfoDevComm().applyWholeCapability(reply, device, 3);
    auto ch = channel(*device, 3);
    const ChannelRecords& records = ch->records();
    const DeviceCapabilityCache& cache = device->getCapabilityCache();

    // Step by step, in the dispatcher's order.
    auto motor = records.motorCapability.load();
    ASSERT_NE(motor, nullptr);
    EXPECT_EQ(motor->minXCoord, -180);
    EXPECT_TRUE(motor->supportPreset);
    EXPECT_FALSE(motor->supportMultiPointTour);
    EXPECT_DOUBLE_EQ(motor->distortionCorrectionK2, 0.125);
    auto image = records.imageCapability.load();
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(image->supportInfraredLamp && image->supportWhiteLamp);
    EXPECT_EQ(image->supportedNightVisionMode, 10);
    EXPECT_TRUE(image->supportFullColorPeople);
    EXPECT_TRUE(image->supportSmartWhiteLampDigitalLevel);
    EXPECT_TRUE(image->supportFocus);
    EXPECT_EQ(image->imageSceneModelRangeList, (std::vector<std::string>{"common", "shed"}));
    auto imageSwitch = records.imageSwitch.load();
    ASSERT_NE(imageSwitch, nullptr);
    EXPECT_EQ(imageSwitch->scheduleEndTime, 1140);
    EXPECT_TRUE(imageSwitch->clearLicencePlateMode);
    // The network name is kept exactly as sent, with its percent escape, unlike model and channel
    // names, which are decoded. It sits on the device because this step does not pass the channel.
    EXPECT_EQ(device->getWlanApInfo()->ssid, "Gate%20AP");
    EXPECT_EQ(device->getWlanApInfo()->status, 1);
    auto audio = records.audioCapability.load();
    ASSERT_NE(audio, nullptr);
    // Seven rates are counted but only five are listed, so the two numbers must not be taken for
    // each other.
    EXPECT_EQ(audio->numSpeakerSampleRate, 7);
    EXPECT_EQ(audio->speakerSampleRates.size(), 5u);
    EXPECT_TRUE(audio->micMute);
    auto ptz = records.ptzCapability.load();
    ASSERT_NE(ptz, nullptr);
    EXPECT_TRUE(ptz->supportedPanTiltRotateSync);
    EXPECT_EQ(ptz->presetNumberMax, 255);
    EXPECT_EQ(ptz->zoomSupportMethods, 3);
    EXPECT_EQ(ptz->piParkSupportList[4], 1);
    EXPECT_FLOAT_EQ(ptz->fSpeedPanMax, 100.5f);
    auto smart = records.smartDetectionCapability.load();
    ASSERT_NE(smart, nullptr);
    EXPECT_TRUE(smart->supportId && smart->supportCarDetCapability && smart->supportFallingObjectDet);
    EXPECT_FALSE(smart->supportPeopleDet) << "a recorder speaks only for the four";
    // The media encryption step writes the device's setting, hence the -1 although the reply was
    // applied for channel 3.
    EXPECT_TRUE(device->getSettingFlag(-1));
    auto fishEye = ch->getFishEyeCapability();
    ASSERT_NE(fishEye, nullptr);
    EXPECT_EQ(fishEye->topDisplayMode, (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(fishEye->topDisplayNum, 3);
    EXPECT_FLOAT_EQ(fishEye->circleCenterX, 0.50125f);
    EXPECT_FLOAT_EQ(fishEye->radius, 0.470025f);
    EXPECT_TRUE(fishEye->videoTypeCircle);
    EXPECT_EQ(records.aiEnhanceCapability.load()->vehicleEnhanceVer, 3);
    // Playback scales are kept once for the device. An entry is a fraction, so 2 over 1 is double
    // speed.
    auto scales = device->getSpeedScaleList();
    ASSERT_NE(scales, nullptr);
    ASSERT_EQ(scales->size(), 4u);
    EXPECT_EQ((*scales)[1].numerator, 2);
    EXPECT_EQ((*scales)[1].denominator, 1);
    EXPECT_EQ(device->getLowPowerCapability()->autoSwitchTypes, 2);
    EXPECT_TRUE(device->getDetectionCapability()->supportRawBoxData);
    EXPECT_TRUE(device->getSolarControllerCapability()->envNtcSensorAdded);
    EXPECT_EQ(device->getBatteryCapability()->lowToNormalPercent, 35);
    EXPECT_FALSE(device->getBatteryCapability()->batteryManageEntryUnsupported);
    // Flags 0 and 5 are read from a plain array, so the order of its entries is part of what
    // callers rely on.
    EXPECT_TRUE(device->getLteCapabilityFlags()[0]);
    EXPECT_TRUE(device->getLteCapabilityFlags()[5]);
    EXPECT_TRUE(device->getBaseInfo()->supportAIPluginRemoteUpgrade);
    auto sounds = records.alarmAudioTypeCapability.load();
    ASSERT_NE(sounds, nullptr);
    EXPECT_EQ(sounds->alarmAudioTypes, (std::vector<int32_t>{0, 1, 5}));

    // None of the channel sections reached the device level or another channel.
    EXPECT_EQ(cache.motorCapability.load(), nullptr);
    EXPECT_EQ(cache.imageCapability.load(), nullptr);
    // The image switch is looked up in the device's records and not in the capability cache like
    // the others.
    EXPECT_EQ(device->records().imageSwitch.load(), nullptr);
    EXPECT_EQ(cache.audioCapability.load(), nullptr);
    EXPECT_EQ(cache.ptzCapability.load(), nullptr);
    EXPECT_EQ(cache.smartDetectionCapability.load(), nullptr);
    EXPECT_EQ(cache.fishEyeCapability.copyShared(), nullptr);
    EXPECT_EQ(cache.aiEnhanceCapability.load(), nullptr);
    EXPECT_EQ(cache.alarmAudioTypeCapability.load(), nullptr);
    // Channel 3 is skipped as the rightful owner; the other fifteen must hold neither a motor nor
    // a ptz record.
    for (int id = 0; id < 16; ++id) {
        if (id == 3) continue;
        EXPECT_EQ(channel(*device, id)->records().motorCapability.load(), nullptr) << id;
        EXPECT_EQ(channel(*device, id)->records().ptzCapability.load(), nullptr) << id;
    }
}

// The same reply as before with -1 instead of 3: the sections that went to the channel now fill
// the device cache, and channel 3 stays empty. The audio value 6 is taken over because the
// recorder's spec declares that capability.
TEST(WholeCapability, RecorderDeviceItselfTakesTheDeviceLevel) {
    auto device = sixteenChannelRecorder();
    BasicInfoDevComm().applyWholeCapability(readWhole("whole_recorder.reply.json"), device, -1);
    const DeviceCapabilityCache& cache = device->getCapabilityCache();
    EXPECT_NE(cache.motorCapability.load(), nullptr);
    EXPECT_NE(cache.ptzCapability.load(), nullptr);
    EXPECT_NE(cache.fishEyeCapability.copyShared(), nullptr);
    EXPECT_EQ(cache.audioCapability.load()->nvrAudioCapabilityValue, 6);
    EXPECT_EQ(channel(*device, 3)->records().motorCapability.load(), nullptr);
}

// The multi-sensor flag in the main spec lets a camera keep records per channel, one channel for
// each sensor. The same reply is applied twice, once per sensor, and every run has to pick out the
// values meant for its own sensor.
TEST(WholeCapability, MultiSensorCameraSecondSensor) {
    auto device = makeDevice(kKindCamera);
    setMainSpec(*device, [](DeviceModuleSpec& s) { s.supportMultiSensor = true; });
    device->ensureChannelCount(2);
    for (int id = 0; id < 2; ++id)
        channel(*device, id)->setModuleSpec(makeSpec([](DeviceModuleSpec& s) {
            // Both sensors get the same spec, so the differences expected below can only come from
            // the reply and the channel number.
            s.imageCapability = true;
            s.imageList = 0x4 | 0x8;
        }));
    const BasicInfoDevComm comm;
    const CombinedCapabilityReply reply = readWhole("whole_multi_sensor.reply.json");
    comm.applyWholeCapability(reply, device, 0);
    comm.applyWholeCapability(reply, device, 1);
    for (int id = 0; id < 2; ++id) {
        SCOPED_TRACE(id);
        const ChannelRecords& records = channel(*device, id)->records();
        auto image = records.imageCapability.load();
        ASSERT_NE(image, nullptr);
        // Comparing with the id covers both sensors in one line: sensor 1 has the white lamp, full
        // colour and focus, sensor 0 the infrared lamp.
        EXPECT_EQ(image->supportWhiteLamp, id == 1);
        EXPECT_EQ(image->supportInfraredLamp, id == 0);
        EXPECT_EQ(image->supportFullColorPeople, id == 1);
        EXPECT_EQ(image->supportSmartWhiteLamp, id == 1);
        EXPECT_EQ(image->supportFocus, id == 1);
        // From here on some values are the same for both sensors, for example this one, the motor
        // range and the alarm sounds, so each channel must receive its own full copy.
        EXPECT_EQ(image->sceneParaIndependent, 3);
        EXPECT_EQ(records.imageSwitch.load()->switchMode, id == 1 ? "night" : "day");
        auto ptz = records.ptzCapability.load();
        ASSERT_NE(ptz, nullptr);
        EXPECT_FALSE(ptz->supportedPanTiltRotateSync) << "a pan range of three entries";
        EXPECT_FALSE(ptz->supportedPosition3D);
        EXPECT_TRUE(records.smartDetectionCapability.load()->supportPeopleDet) << "a camera keeps them all";
        auto fishEye = channel(*device, id)->getFishEyeCapability();
        ASSERT_NE(fishEye, nullptr);
        EXPECT_FLOAT_EQ(fishEye->invalidPixelRatio, 0.25f);
        EXPECT_EQ(fishEye->wallDisplayMode, (std::vector<int32_t>{0, 3}));
        EXPECT_EQ(records.motorCapability.load()->maxXCoord, 90);
        EXPECT_EQ(records.alarmAudioTypeCapability.load()->alarmAudioTypes, (std::vector<int32_t>{2}));
    }
    // Sections the reply did not carry leave the device as it was.
    EXPECT_EQ(device->getBatteryCapability(), nullptr);
    EXPECT_EQ(device->getSpeedScaleList(), nullptr);
    // The motor section was carried, but both runs named a channel, so nothing may have reached
    // the device level.
    EXPECT_EQ(device->getCapabilityCache().motorCapability.load(), nullptr);
}

// Applies three replies in a row: the first fills the records, the second replaces the motor
// record with a new one, and the empty third must leave that very record in place.
TEST(WholeCapability, AMissingSectionKeepsTheStoredRecord) {
    auto device = makeDevice(kKindCamera);
    // Creates the base record. Without one the AI upgrade step has nothing to write into and the
    // flag asserted below would not be set.
    device->setAlias("cam");
    const BasicInfoDevComm comm;
    comm.applyWholeCapability(readWhole("whole_recorder.reply.json"), device, -1);
    auto motor = device->getMotorCapability(-1);
    ASSERT_NE(motor, nullptr);
    ASSERT_TRUE(device->getBaseInfo()->supportAIPluginRemoteUpgrade);
    comm.applyWholeCapability(readWhole("whole_multi_sensor.reply.json"), device, -1);
    EXPECT_NE(device->getMotorCapability(-1), motor) << "a carried section replaces the record";
    auto replaced = device->getMotorCapability(-1);
    CombinedCapabilityReply empty;
    comm.applyWholeCapability(empty, device, -1);
    EXPECT_EQ(device->getMotorCapability(-1), replaced);
    EXPECT_TRUE(device->getBaseInfo()->supportAIPluginRemoteUpgrade) << "no korrin section: the flag stays";
}

// Fills only three sections by hand, with no fixture or parsing involved. Those three must reach
// channel 3, while audio and smart detection, still empty in the reply, must not create a record.
TEST(ChannelCapability, SectionsOfOneChannel) {
    auto device = sixteenChannelRecorder();
    CapabilitySetReply reply;
    reply.motor.xCoordMax = "170";
    reply.ptz.presetSupported = "1";
    // The switch values sit one level deeper than the section itself, yet end up in a separate
    // record, imageSwitch, and not in the image capability.
    reply.image.imageSwitch.flipType = "on";
    BasicInfoDevComm().applyChannelCapability(reply, device, 3);
    const ChannelRecords& records = channel(*device, 3)->records();
    EXPECT_EQ(records.motorCapability.load()->maxXCoord, 170);
    EXPECT_TRUE(records.ptzCapability.load()->supportPreset);
    EXPECT_EQ(records.imageSwitch.load()->flipType, "on");
    EXPECT_EQ(records.audioCapability.load(), nullptr);
    EXPECT_EQ(records.smartDetectionCapability.load(), nullptr);
}

}  // namespace
