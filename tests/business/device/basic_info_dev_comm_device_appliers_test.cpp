/*
 * Runs single appliers of BasicInfoDevComm on raw sections and compares the records that the
 * device or a channel holds afterwards. Two rules recur: a section with no value in it leaves the
 * stored record alone, and the channel argument picks the owner, with -1 for the device. What
 * counts as a yes differs from field to field, being a non-zero number, exactly "1" or exactly
 * "on", so the cases feed near misses as well. What the device declares in its module spec can
 * hold back parts of a section even when the reply carries them.
 */
#include <gtest/gtest.h>

#include "business/device/audio_capability_reply.h"
#include "business/device/basic_info_dev_comm.h"
#include "business/device/battery_capability_reply.h"
#include "business/device/image_capability_reply.h"
#include "business/device/low_power_capability_reply.h"
#include "business/device/raw_detection_capability.h"
#include "business/device/raw_lte_capability.h"
#include "tests/business/device/device_fixture.h"

// Audio, battery, low power, detection, cloud, mobile network, media
// encryption, channel manager and area compensation appliers.
namespace {

using namespace devicetest;

// A section with values for speaker, microphone, quick play and recorder. The cases use it whole
// or change one field, so differing results come from the device's spec or from that field.
RawAudioCapability audioSection() {
    RawAudioCapability a;
    a.deviceSpeaker.samplingRate = {"8", "16", "32", "44.1", "48", "96", "192"};
    a.deviceSpeaker.decodeType = {"G711A"};
    a.deviceSpeaker.volume = "2";
    a.deviceSpeaker.outputDeviceList = {"speaker"};
    a.deviceMicrophone.samplingRate = {"8", "16"};
    a.deviceMicrophone.encodeType = {"AAC", "G711U", "PCM"};
    a.deviceMicrophone.vad = "1";
    a.deviceMicrophone.echoCancelling = "1";
    a.quickAudioPlay.usrdefineCapability = "10";
    a.quickAudioPlay.sysaudioLocation = "1";
    a.capability.capabilityValue = "6";
    return a;
}

// In the audio bits 0x1 stands for the speaker and 0x2 for the microphone, so 0x3 declares both.
std::shared_ptr<DeviceInfo> audioCamera(int32_t audioBits, bool channelTalk) {
    auto device = makeDevice(kKindCamera);
    setMainSpec(*device, [&](DeviceModuleSpec& s) {
        s.audio = audioBits;
        s.supportChannelTalk = channelTalk;
    });
    return device;
}

TEST(AudioApplier, SpeakerMicrophoneAndQuickPlay) {
    auto device = audioCamera(0x3, true);
    BasicInfoDevComm().applyAudioCapability(audioSection(), device, -1);
    auto audio = device->getAudioCapability(-1);
    ASSERT_NE(audio, nullptr);
    EXPECT_TRUE(audio->getCapabilitySuccess);
    // The count and the list differ on purpose: all seven texts are counted, but the list ends at
    // 48000 and has five entries. Code that walks the list must use its own size and not this
    // count. The texts are in kHz, so "44.1" becomes 44100.
    EXPECT_EQ(audio->numSpeakerSampleRate, 7);
    EXPECT_EQ(audio->speakerSampleRates, (std::vector<int32_t>{8000, 16000, 32000, 44100, 48000}));
    EXPECT_TRUE(audio->supportSpeakerVolume) << "non-zero test";
    EXPECT_EQ(audio->speakerEncodeTypeList, (std::vector<std::string>{"G711A"}));
    EXPECT_EQ(audio->numMicSampleRate, 2);
    EXPECT_EQ(audio->numMicEncodeType, 3);
    EXPECT_TRUE(audio->vad);
    EXPECT_FALSE(audio->aec);
    EXPECT_TRUE(audio->quickAudioPlayRemoteUserDefine) << "10: next-to-last is 1";
    // The system sound text is "1". With a single character there is no next-to-last one to read,
    // so the answer is no.
    EXPECT_FALSE(audio->supportQuickAudioPlayRemoteSystem) << "one character";
    // The section says 6, but only a recorder that declares the capability takes this value over.
    EXPECT_EQ(audio->nvrAudioCapabilityValue, 15) << "a camera keeps the default value";
    ASSERT_NE(device->getConnectUpdateInfo(), nullptr);
    // Storing the audio record also raises flag 1 of the device's connect update info.
    EXPECT_TRUE(device->getConnectUpdateInfo()->flags[1]);
}

// The same full section as before, on a device that declares less. Speaker lists and quick play
// stay empty or false, the microphone part is filled, and the record is still stored and marked
// successful.
TEST(AudioApplier, GatesByWhatTheDeviceDeclares) {
    auto device = audioCamera(0x2, false);  // microphone only, no channel talk
    BasicInfoDevComm().applyAudioCapability(audioSection(), device, -1);
    auto audio = device->getAudioCapability(-1);
    ASSERT_NE(audio, nullptr);
    EXPECT_TRUE(audio->getCapabilitySuccess);
    EXPECT_EQ(audio->numSpeakerSampleRate, 0);
    EXPECT_TRUE(audio->speakerSampleRates.empty());
    EXPECT_TRUE(audio->speakerEncodeTypeList.empty());
    EXPECT_EQ(audio->numMicSampleRate, 2);
    EXPECT_FALSE(audio->quickAudioPlayRemoteUserDefine);
}

// The next-to-last character decides. In "0110" it is the third one, a 1, so the feature is
// offered; in "01" it is 0; "1" and the empty text are too short to have one.
TEST(AudioApplier, QuickPlayTexts) {
    const struct {
        const char* text;
        bool offered;
    } cases[] = {{"10", true}, {"1", false}, {"01", false}, {"0110", true}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto device = audioCamera(0x3, true);
        RawAudioCapability section = audioSection();
        section.quickAudioPlay.usrdefineCapability = c.text;
        BasicInfoDevComm().applyAudioCapability(section, device, -1);
        EXPECT_EQ(device->getAudioCapability(-1)->quickAudioPlayRemoteUserDefine, c.offered);
    }
}

// The device's record takes the 6 from the section because the spec declares the recorder
// capability. Channel 1 then gets a record of its own and channel 0 must stay without one.
TEST(AudioApplier, RecorderValueAndChannels) {
    auto device = makeDevice(kKindRecorder);
    setMainSpec(*device, [](DeviceModuleSpec& s) {
        s.audio = 0x3;
        s.supportNVRAudioCapability = true;
    });
    device->ensureChannelCount(2);
    const BasicInfoDevComm comm;
    comm.applyAudioCapability(audioSection(), device, -1);
    EXPECT_EQ(device->getAudioCapability(-1)->nvrAudioCapabilityValue, 6);
    comm.applyAudioCapability(audioSection(), device, 1);
    EXPECT_NE(channel(*device, 1)->records().audioCapability.load(), nullptr);
    EXPECT_EQ(channel(*device, 0)->records().audioCapability.load(), nullptr);
    comm.applyAudioCapability(audioSection(), device, 5);  // no channel 5: nothing
}

TEST(AudioApplier, AnAbsentSectionKeepsTheRecord) {
    auto device = audioCamera(0x3, true);
    const BasicInfoDevComm comm;
    comm.applyAudioCapability(audioSection(), device, -1);
    auto before = device->getAudioCapability(-1);
    comm.applyAudioCapability(RawAudioCapability{}, device, -1);
    // Compares the record itself and not its fields: the empty section must not even store an
    // equal copy.
    EXPECT_EQ(device->getAudioCapability(-1), before);
}

// One camera takes several sections in turn, and each applier writes its own record, so the order
// of the blocks does not matter. Only the battery block applies its section repeatedly, to tell a
// missing section from a missing key.
TEST(DeviceLevelAppliers, BatteryLowPowerDetectionCloud) {
    auto device = makeDevice(kKindCamera);
    const BasicInfoDevComm comm;

    RawBatteryCapability battery;
    battery.batteryNum = "2";
    battery.batteryType = "li-ion";
    battery.chargeSupported = "1";
    battery.lowPercentRange = {"20", "30"};
    battery.batteryManageEntryUnsupported = "0";
    comm.applyBatteryCapability(battery, device);
    auto b = device->getBatteryCapability();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->batteryNum, 2);
    EXPECT_EQ(b->batteryType, "li-ion");
    EXPECT_TRUE(b->supportCharge);
    EXPECT_EQ(b->lowPercentRange, (std::vector<int32_t>{20, 30}));
    EXPECT_FALSE(b->batteryManageEntryUnsupported);
    comm.applyBatteryCapability(RawBatteryCapability{}, device);
    EXPECT_EQ(device->getBatteryCapability(), b) << "an absent section stores nothing";
    // A fresh record says the battery page is unsupported; a section that
    // leaves the key out overwrites that with false.
    RawBatteryCapability countOnly;
    countOnly.batteryNum = "1";
    comm.applyBatteryCapability(countOnly, device);
    ASSERT_NE(device->getBatteryCapability(), nullptr);
    EXPECT_FALSE(device->getBatteryCapability()->batteryManageEntryUnsupported);

    RawLowPowerCapability power;
    power.autoswitchType = {"time"};
    power.wakeupTime = "30";
    comm.applyLowPowerCapability(power, device);
    // The single text "time" is stored as the number 2, not as a list.
    EXPECT_EQ(device->getLowPowerCapability()->autoSwitchTypes, 2);
    EXPECT_EQ(device->getLowPowerCapability()->wakeupTime, 30);

    RawDetectionCapability detection;
    detection.rawBoxDataCapability = "1";
    // Only "1" is a yes for these flags, so "2" leaves the box display off, whereas the speaker
    // volume accepts any non-zero number.
    detection.boxDisplayCapability = "2";
    comm.applyDetectionCapability(detection, device);
    EXPECT_TRUE(device->getDetectionCapability()->supportRawBoxData);
    EXPECT_FALSE(device->getDetectionCapability()->supportBoxDisplay);

    RawCloudCapability cloud;
    cloud.proxyUpgrade = "1";
    cloud.cloudConnStatus = "1";  // a state, not this applier's
    comm.applyCloudCapability(cloud, device);
    auto c = device->getCloudCapability();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->supportProxyUpgrade);
    EXPECT_FALSE(c->supportLowpowerCloud);
    EXPECT_FALSE(c->cloudConnStatus);
}

// The weekly plan lives in the same record as the low power capability but is not part of this
// section. The applier has to carry the seven days over when it stores the new values; otherwise
// each capability reply would wipe the plan.
TEST(DeviceLevelAppliers, LowPowerKeepsTheWeeklyPlan) {
    auto device = makeDevice(kKindCamera);
    device->setPowerModeList(std::vector<DayPlan>(7));
    RawLowPowerCapability power;
    power.wakeupSupported = "1";
    BasicInfoDevComm().applyLowPowerCapability(power, device);
    EXPECT_EQ(device->getLowPowerCapability()->powerModeList.size(), 7u);
    EXPECT_TRUE(device->getLowPowerCapability()->supportWakeup);
}

TEST(DeviceLevelAppliers, FlagsOfTheDevice) {
    auto device = makeDevice(kKindRecorder);
    const BasicInfoDevComm comm;
    RawLTECapability lte;
    lte.natSupport = "1";
    lte.roamingSupport = "true";
    lte.pluginUpgradeSupport = "1";
    comm.applyLteCapability(lte, device);
    const bool* flags = device->getLteCapabilityFlags();
    // The getter returns a bare pointer to the flags, hence the copy of six entries for the
    // comparison. Flags 0 and 5 come from the two texts "1"; the roaming text "true" is no yes and
    // sets nothing.
    EXPECT_EQ(std::vector<bool>(flags, flags + 6), (std::vector<bool>{true, false, false, false, false, true}));

    // Only the exact lower-case "on" switches the flag on. The cases share one device and "on"
    // comes first, so the later ones also show that another text switches it off again.
    const struct {
        const char* enabled;
        bool on;
    } media[] = {{"on", true}, {"1", false}, {"ON", false}};
    for (const auto& m : media) {
        SCOPED_TRACE(m.enabled);
        RawMediaEncrypt cet;
        cet.enabled = m.enabled;
        comm.applyMediaEncrypt(cet, device);
        EXPECT_EQ(device->getSettingFlag(-1), m.on);
    }

    // The version is compared as text and not as a number: "2", "2.00" and "2.000000" are equal to
    // 2.0 in value and still do not count. The accepted text comes first, so the others must also
    // clear the flag.
    const struct {
        const char* version;
        bool second;
    } strengths[] = {{"2.0", true}, {"2", false}, {"2.00", false}, {"2.000000", false}};
    for (const auto& s : strengths) {
        SCOPED_TRACE(s.version);
        RawChmCapability chm;
        chm.supportIpcActivate = "1";
        chm.passwordStrengthVersion = s.version;
        comm.applyChmCapability(chm, device);
        EXPECT_TRUE(device->supportsIpcActivate());
        EXPECT_EQ(device->isPasswordStrengthVersion2(), s.second);
        // The password pages ask a recorder whether it is activated: the
        // second strength rule is what says so.
        auto recorder = makeDevice(kKindRecorder);
        comm.applyChmCapability(chm, recorder);
        EXPECT_TRUE(recorder->getCapabilityFlag());
        EXPECT_EQ(recorder->isActivated(), s.second);
    }
    // An absent section clears nothing.
    comm.applyChmCapability(RawChmCapability{}, device);
    EXPECT_TRUE(device->supportsIpcActivate());
}

// The section goes to a channel only if the device is a recorder and that channel exists. Four
// channels have ids 0 to 3, so a request for channel 5 falls back to the device, whereas the audio
// applier drops such a request. The text "2" counts as a yes.
TEST(AreaCompensationApplier, Target) {
    struct Case {
        const char* name;
        int kind;
        int channels;
        int channel;
        bool deviceFlag;
        // Id of the one channel expected to carry the flag, or -1 when none may.
        int channelFlag;
    };
    const Case cases[] = {
        {"camera, channel 2: device", kKindCamera, 0, 2, true, -1},
        {"recorder, channel -1: device", kKindRecorder, 4, -1, true, -1},
        {"recorder with channel 2: channel", kKindRecorder, 4, 2, false, 2},
        {"recorder without channel 5: device", kKindRecorder, 4, 5, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = makeDevice(c.kind);
        device->ensureChannelCount(c.channels);
        RawAreaCompensation section;
        section.customAreaCompensation = "2";
        BasicInfoDevComm().applyAreaCompensation(section, device, c.channel);
        EXPECT_EQ(device->hasCustomAreaCompensation(), c.deviceFlag);
        for (int id = 0; id < c.channels; ++id)
            EXPECT_EQ(channel(*device, id)->hasCustomAreaCompensation(), id == c.channelFlag);
    }
}

}  // namespace
