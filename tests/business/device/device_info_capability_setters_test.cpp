/*
 * Checks the setters that store capability and status records on a device or one of its channels,
 * and some questions answered from such records. A channel number of -1 means the device itself;
 * for other numbers the place depends on the setter, the kind of device, whether it is
 * multi-sensor and whether the channel exists. A record can therefore land on the device, on the
 * channel or nowhere, and the table test runs groups of setters through these combinations. Other
 * tests check whether a stored record is the caller's own object or a copy, and whether a later
 * store replaces it whole or changes one part.
 */
#include "business/device/device_info.h"

#include <gtest/gtest.h>

#include "tests/business/device/device_fixture.h"

namespace {

using namespace devicetest;

MicrophoneDescription microphone() {
    MicrophoneDescription m;
    // Declares two of the five rates, so the fill has to stop at the declared count and leave out
    // the other three.
    m.rateCount = 2;
    m.rates = {8.0f, 16.0f, 44.1f, 48.0f, 7.9995f};
    m.encodeTypes = {"G711A", "AAC"};
    m.encodeTypeCount = 2;
    m.vad = true;
    m.aec = true;
    m.volume = true;
    m.inputDeviceType = true;
    m.inputDeviceSupportAuto = true;
    return m;
}

SpeakerDescription speaker() {
    SpeakerDescription s;
    // Declares eight rates but supplies three, so the fill must also stop at the end of the list.
    // The rate 7.9995 becomes 7999: times 1000 it is about 7999.5, and the fraction is cut off,
    // not rounded.
    s.rateCount = 8;
    s.rates = {44.1f, 7.9995f, 48.0f};
    s.decodeTypes = {"G711U"};
    s.outputDeviceList = {"speaker", "line_out"};
    s.mute = true;
    s.outputDeviceType = true;
    return s;
}

TEST(DeviceInfoCapabilitySetters, AudioCapabilityFill) {
    auto d = makeDevice(0);
    // The two flags and the number after the descriptions end up in
    // quickAudioPlayRemoteUserDefine, supportQuickAudioPlayRemoteSystem and
    // nvrAudioCapabilityValue; -1 sends the record to the device itself.
    d->setAudioCapability(microphone(), speaker(), true, false, 3, -1);
    auto a = d->getAudioCapability(-1);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->getCapabilitySuccess);
    EXPECT_EQ(a->nvrAudioCapabilityValue, 3);
    EXPECT_TRUE(a->vad);
    EXPECT_TRUE(a->aec);
    EXPECT_TRUE(a->supportMicVolume);
    EXPECT_TRUE(a->supportInputSetting);
    EXPECT_TRUE(a->supportMicAutoInput);
    EXPECT_FALSE(a->micMute);
    EXPECT_FALSE(a->supportSpeakerVolume);
    EXPECT_TRUE(a->supportSpeakerMute);
    EXPECT_TRUE(a->supportOutputDeviceType);
    EXPECT_EQ(a->supportOutputDeviceTypeList, (std::vector<std::string>{"speaker", "line_out"}));
    EXPECT_TRUE(a->quickAudioPlayRemoteUserDefine);
    EXPECT_FALSE(a->supportQuickAudioPlayRemoteSystem);
    EXPECT_EQ(a->micSampleRates, (std::vector<int32_t>{8000, 16000}));           // declared 2 of 5
    EXPECT_EQ(a->speakerSampleRates, (std::vector<int32_t>{44100, 7999, 48000}));  // declared 8 of 3
    EXPECT_EQ(a->numMicSampleRate, 2);
    // The count keeps the declared 8 although the list holds three rates, so code that walks
    // speakerSampleRates must go by the list's own size.
    EXPECT_EQ(a->numSpeakerSampleRate, 8);
    EXPECT_EQ(a->numMicEncodeType, 2);
    EXPECT_EQ(a->micEncodeTypes, (std::vector<std::string>{"G711A", "AAC"}));
    EXPECT_EQ(a->speakerEncodeTypeList, (std::vector<std::string>{"G711U"}));
}

TEST(DeviceInfoCapabilitySetters, RoutingWhenTheChannelIsMissing) {
    auto recorder = makeDevice(1);
    recorder->ensureChannelCount(2);
    // The recorder has channels 0 and 1 only. For channel 5 the audio fill is dropped, while the
    // stream setter below falls back to the device's own record.
    recorder->setAudioCapability(microphone(), speaker(), false, false, 15, 5);
    EXPECT_EQ(recorder->getCapabilityCache().audioCapability.load(), nullptr);  // nothing stored
    DevVideoCapability video;
    video.resolutions = {"2560*1440"};
    recorder->setMainStreamCapability(video, 5);
    ASSERT_NE(recorder->getCapabilityCache().mainStreamCapability.load(), nullptr);  // the device's own
    recorder->setMainStreamCapability(video, 1);
    EXPECT_EQ(channel(*recorder, 1)->getMainStreamCapability()->resolutions, video.resolutions);
    recorder->setAudioCapability(microphone(), speaker(), false, false, 1, 1);
    auto channelAudio = channel(*recorder, 1)->records().audioCapability.load();
    ASSERT_NE(channelAudio, nullptr);
    // The call passed 1. The earlier call with 15 stored nothing, so this 15 is what the channel's
    // record holds without being given a value.
    EXPECT_EQ(channelAudio->nvrAudioCapabilityValue, 15);  // the channel form leaves it
    recorder->setAudioCapability(microphone(), speaker(), false, false, 1, -1);
    EXPECT_EQ(recorder->getCapabilityCache().audioCapability.load()->nvrAudioCapabilityValue, 1);

    DevVideoInfo info;
    info.bitrate = 4096;
    recorder->setMinorStreamInfo(info, 0);
    recorder->setMinorStreamInfo(info, 9);
    EXPECT_EQ(channel(*recorder, 0)->getMinorStreamInfo()->bitrate, 4096);
    EXPECT_EQ(recorder->getMinorStreamInfo(-1)->bitrate, 4096);
}

TEST(DeviceInfoCapabilitySetters, ObjectAndFishEyeRouting) {
    auto camera = makeDevice(0);
    camera->ensureChannelCount(1);
    auto audio = std::make_shared<IPCAudioCapability>();
    // Even a plain camera takes the audio object on its channel 0, and keeps the same object. For
    // the missing channel 3 the object is dropped and the device's own slot stays empty.
    camera->setAudioCapabilityObject(audio, 0);  // rule by number only
    EXPECT_EQ(channel(*camera, 0)->records().audioCapability.load(), audio);
    camera->setAudioCapabilityObject(audio, 3);
    EXPECT_EQ(camera->getCapabilityCache().audioCapability.load(), nullptr);

    auto fish = std::make_shared<FishEyeCapability>();
    camera->setFishEyeCapability(fish, 0);  // a plain camera: the device's
    EXPECT_FALSE(camera->getCapabilityCache().fishEyeCapability.empty());
    EXPECT_TRUE(channel(*camera, 0)->getFishEyeSlot().empty());
}

// A settings page keeps the image switch it was shown while a newer one is
// stored; a store for a channel the table lacks is dropped, and that
// channel then reads the device's own record.
TEST(DeviceInfoCapabilitySetters, ImageSwitchStoresReplaceWhole) {
    auto recorder = makeDevice(1);
    recorder->ensureChannelCount(2);
    auto deviceLevel = std::make_shared<ImageSwitch>();
    deviceLevel->sceneModeCommon = "normal";
    recorder->setImageSwitch(deviceLevel, -1);

    auto first = std::make_shared<ImageSwitch>();
    first->switchMode = "schedule_switch";
    first->sceneModeShedNight = "clear_licence";
    recorder->setImageSwitch(first, 1);
    // Stands in for the open page: it keeps the first record alive and has to show it unchanged
    // after the second store.
    const std::shared_ptr<ImageSwitch> shown = channel(*recorder, 1)->getImageSwitch();
    ASSERT_EQ(shown, first);

    auto second = std::make_shared<ImageSwitch>();
    second->switchMode = "common";
    second->sceneModeCommon = "vivid";
    recorder->setImageSwitch(second, 1);
    EXPECT_EQ(channel(*recorder, 1)->getImageSwitch(), second);
    EXPECT_EQ(shown->switchMode, "schedule_switch");
    EXPECT_EQ(shown->sceneModeShedNight, "clear_licence");
    // The second record's "vivid" must not turn up here, which it would if the store copied fields
    // into the first object.
    EXPECT_TRUE(shown->sceneModeCommon.empty());
    // Asked directly, a channel without a record gives an empty pointer, although the device has
    // one. The fallback comes from the device's getter, as the read of channel 2 below shows.
    EXPECT_EQ(channel(*recorder, 0)->getImageSwitch(), nullptr);

    auto stray = std::make_shared<ImageSwitch>();
    stray->sceneModeAutoDay = "portrait";
    recorder->setImageSwitch(stray, 2);
    EXPECT_EQ(recorder->getImageSwitch(2), deviceLevel);
    EXPECT_EQ(recorder->getImageSwitch(-1)->sceneModeCommon, "normal");
}

// Where a stored record lands, by kind of device: the stream and audio fill
// setters go to a requestable channel (recorder, or a multi-sensor camera of
// kind 0), the fisheye and capability-slot stores to the channel of a
// recorder or any multi-sensor device, the audio object to any channel
// number. Channel 0 exists, channel 3 does not.
TEST(DeviceInfoCapabilitySetters, WhereEachSetterStoresByKind) {
    enum To { kDevice, kChannel, kNothing };
    struct Case {
        const char* name;
        int kind;
        bool multiSensor;
        int channel;
        To stream, audioFill, fishEye, slotStore, audioObject;
    };
    // Read across a row: a multi-sensor camera of kind 5 with channel 3 missing keeps streams and
    // the audio fill on the device, while the fisheye, slot and audio object stores are dropped.
    // The same case with kind 0 drops the audio fill too.
    const Case cases[] = {
        {"plain camera, channel 0", 0, false, 0, kDevice, kDevice, kDevice, kDevice, kChannel},
        {"multi-sensor camera, channel 0", 0, true, 0, kChannel, kChannel, kChannel, kChannel, kChannel},
        {"multi-sensor solar camera, channel 0", 5, true, 0, kDevice, kDevice, kChannel, kChannel, kChannel},
        {"recorder, channel 0", 1, false, 0, kChannel, kChannel, kChannel, kChannel, kChannel},
        {"multi-sensor decoder, channel 0", 2, true, 0, kDevice, kDevice, kChannel, kChannel, kChannel},
        {"plain camera, missing channel", 0, false, 3, kDevice, kDevice, kDevice, kDevice, kNothing},
        {"multi-sensor camera, missing channel", 0, true, 3, kDevice, kNothing, kNothing, kNothing, kNothing},
        {"recorder, missing channel", 1, false, 3, kDevice, kNothing, kNothing, kNothing, kNothing},
        {"multi-sensor solar camera, missing channel", 5, true, 3, kDevice, kDevice, kNothing, kNothing, kNothing},
        {"recorder, itself", 1, false, -1, kDevice, kDevice, kDevice, kDevice, kDevice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a new device, since a record left by an earlier row would count as a
        // landing.
        auto d = makeOneChannelDevice(c.kind, c.multiSensor);
        auto ch = channel(*d, 0);
        // Turns the two places into one answer. Both being full is a failure of its own, as the
        // result could name only one of them. The check is an EXPECT because a failing ASSERT
        // returns without a value, which does not compile in a lambda that returns one.
        auto landed = [](bool onDevice, bool onChannel) {
            EXPECT_FALSE(onDevice && onChannel);
            return onDevice ? kDevice : onChannel ? kChannel : kNothing;
        };

        DevVideoCapability video;
        video.resolutions = {"1920*1080"};
        d->setMainStreamCapability(video, c.channel);
        EXPECT_EQ(landed(d->getCapabilityCache().mainStreamCapability.load() != nullptr,
                         ch->getMainStreamCapability() != nullptr),
                  c.stream);

        d->setAudioCapability(microphone(), speaker(), false, false, 15, c.channel);
        EXPECT_EQ(landed(d->getCapabilityCache().audioCapability.load() != nullptr,
                         ch->records().audioCapability.load() != nullptr),
                  c.audioFill);
        d->getCapabilityCache().audioCapability.store(nullptr);
        ch->setAudioCapabilityObject(nullptr);

        d->setFishEyeCapability(std::make_shared<FishEyeCapability>(), c.channel);
        EXPECT_EQ(landed(!d->getCapabilityCache().fishEyeCapability.empty(), !ch->getFishEyeSlot().empty()),
                  c.fishEye);

        d->setLinkageCapability(std::make_shared<LinkageCapability>(), c.channel);
        d->setPeopleDetectionCapability(std::make_shared<PeopleDetectionCapability>(), c.channel);
        EXPECT_EQ(landed(d->getCapabilityCache().linkageCapability.load() != nullptr,
                         ch->records().linkageCapability.load() != nullptr),
                  c.slotStore);
        EXPECT_EQ(landed(d->getCapabilityCache().peopleDetectionCapability.load() != nullptr,
                         ch->records().peopleDetectionCapability.load() != nullptr),
                  c.slotStore);
        d->setImageSwitch(std::make_shared<ImageSwitch>(), c.channel);
        EXPECT_EQ(landed(d->records().imageSwitch.load() != nullptr, ch->getImageSwitch() != nullptr), c.slotStore);
        d->setMicAudioConfig(std::make_shared<MicAudioConfig>(), c.channel);
        EXPECT_EQ(landed(d->records().micAudioConfig.load() != nullptr,
                         ch->records().micAudioConfig.load() != nullptr),
                  c.slotStore);
        d->setSpeakerAudioConfig(std::make_shared<SpeakerAudioConfig>(), c.channel);
        EXPECT_EQ(landed(d->records().speakerAudioConfig.load() != nullptr,
                         ch->records().speakerAudioConfig.load() != nullptr),
                  c.slotStore);
        d->setOsdCapability(std::make_shared<OSDCapability>(), c.channel);
        EXPECT_EQ(landed(d->getCapabilityCache().osdCapability.load() != nullptr,
                         ch->records().osdCapability.load() != nullptr),
                  c.slotStore);
        // The flag follows the same rule, but a missing channel has the
        // device's own.
        d->customAreaCompensationFlag(c.channel) = true;
        EXPECT_EQ(landed(d->hasCustomAreaCompensation(), ch->hasCustomAreaCompensation()),
                  c.slotStore == kNothing ? kDevice : c.slotStore);

        // The record setter under both of its names.
        using ObjectSetter = void (DeviceInfo::*)(std::shared_ptr<IPCAudioCapability>, int);
        for (ObjectSetter set : {static_cast<ObjectSetter>(&DeviceInfo::setAudioCapabilityObject),
                                 static_cast<ObjectSetter>(&DeviceInfo::setAudioCapability)}) {
            // Both places are emptied in each round, because a record from the round before would
            // count as landed and hide a setter that stored nothing.
            d->getCapabilityCache().audioCapability.store(nullptr);
            ch->setAudioCapabilityObject(nullptr);
            ((*d).*set)(std::make_shared<IPCAudioCapability>(), c.channel);
            EXPECT_EQ(landed(d->getCapabilityCache().audioCapability.load() != nullptr,
                             ch->records().audioCapability.load() != nullptr),
                      c.audioObject);
        }
    }
}

TEST(DeviceInfoCapabilitySetters, DeviceOnlySetters) {
    auto d = makeDevice(0);
    auto battery = std::make_shared<BatteryCapability>();
    d->setBatteryCapability(battery);
    EXPECT_EQ(d->getBatteryCapability(), battery);
    auto speeds = std::make_shared<std::vector<SpeedScale>>(2);
    d->setSpeedScaleList(speeds);
    EXPECT_EQ(d->getSpeedScaleList()->size(), 2u);
    auto replacing = std::make_shared<std::vector<SpeedScale>>(std::vector<SpeedScale>{{1, 4}});
    d->setFirstCapabilityList(replacing);
    // Both setters write the same record, so the list stored second replaces the two entries
    // stored before.
    EXPECT_EQ(d->getSpeedScaleList(), replacing);
    PlaybackCapability playback;
    playback.getEventListMaxNum = 100;
    d->setPlaybackCapability(playback);
    playback.getEventListMaxNum = 1;
    EXPECT_EQ(d->getPlaybackCapability()->getEventListMaxNum, 100);
    ClockInfo clock;
    clock.timingMode = 1;
    clock.secondsFrom1970 = 1700000000;
    clock.ntpServer = "pool";
    d->setClockInfo(clock);
    EXPECT_EQ(d->getClockInfo()->ntpServer, "pool");
    EXPECT_EQ(d->getClockInfo()->secondsFrom1970, 1700000000);

    std::vector<DayPlan> plans(7);
    plans[0].count = 1;
    d->setPowerModeList(plans);  // creates the low-power record
    ASSERT_NE(d->getLowPowerCapability(), nullptr);
    EXPECT_EQ(d->getLowPowerCapability()->powerModeList.size(), 7u);
    auto low = std::make_shared<LowPowerCapability>();
    low->wakeupTime = 30;
    d->setLowPowerCapability(low);
    // A record exists this time, so only its mode list is replaced and the wakeup time of 30
    // survives.
    d->setPowerModeList({});
    EXPECT_EQ(d->getLowPowerCapability()->wakeupTime, 30);
    EXPECT_TRUE(d->getLowPowerCapability()->powerModeList.empty());
    EXPECT_TRUE(low->powerModeList.empty());
}

// The network status read stores the WAN port, the LAN port of a
// multi-address device and the connection kind as whole records; each setter
// touches only its own record, an empty pointer clears it, and a copy of the
// device shares what was stored.
TEST(DeviceInfoCapabilitySetters, PortStatusesAndConnectionKind) {
    auto d = makeDevice(1);
    EXPECT_EQ(d->getWanStatus(), nullptr);
    EXPECT_EQ(d->getWifiConnectInfo(), nullptr);

    const std::shared_ptr<DevWanStatus> wan = std::make_shared<DevWanStatus>();
    wan->protocol = 2;
    wan->ipaddr = "192.168.1.20";
    wan->upTime = -1;
    wan->workMode = 3;
    auto lan = std::make_shared<DevWanStatus>();
    lan->ifIndex = 1;
    lan->mac = "00:11:22:33:44:55";
    const std::shared_ptr<WifiConnectInfo> wifi = std::make_shared<WifiConnectInfo>();
    wifi->linkKind = 1;
    wifi->ssid = "office";
    {
        // The setters are called with the mutex held here and without it further down, so they
        // must not lock it themselves: locking a std::mutex twice on one thread is undefined and
        // can hang.
        std::lock_guard<std::mutex> lock(d->getOperationMutex());
        d->setWanStatus(wan);
        d->setSecondWanStatus(lan);
        d->setWifiConnectInfo(wifi);
    }
    EXPECT_EQ(d->getWanStatus(), wan);
    EXPECT_EQ(d->getSecondWanStatus(), lan);
    EXPECT_EQ(d->getWifiConnectInfo(), wifi);
    EXPECT_EQ(d->getWanStatus()->workMode, 3);

    DeviceInfo copy("dev-copy");
    copy = *d;
    EXPECT_EQ(copy.getWanStatus(), wan);
    EXPECT_EQ(copy.getWifiConnectInfo(), wifi);

    d->setSecondWanStatus(nullptr);  // a device that left multi-address mode
    EXPECT_EQ(d->getSecondWanStatus(), nullptr);
    EXPECT_EQ(d->getWanStatus(), wan);
    d->setWanStatus(nullptr);
    d->setWifiConnectInfo(nullptr);
    EXPECT_EQ(d->getWanStatus(), nullptr);
    EXPECT_EQ(d->getWifiConnectInfo(), nullptr);
    // The copy shares the record but has its own pointer to it, so clearing the device leaves the
    // copy's status in place.
    EXPECT_EQ(copy.getWanStatus(), wan);
}

TEST(DeviceInfoCapabilitySetters, LinkageEnabled) {
    auto d = makeDevice(0);
    d->setMultiSensorLinkageEnabled(1, 1, true);  // no list: nothing
    EXPECT_EQ(d->getMultiSensorLinkages(), nullptr);
    std::vector<MultiSensorLinkage> list(3);
    // The second field is the type, matched by the call's first argument; the first field is
    // matched by the second argument. So a call with 1, 2 means the entry that starts with 2, 1,
    // which is list[1].
    list[0] = {1, 1, {1, 2}, 2, false};
    list[1] = {2, 1, {1, 3}, 2, false};
    list[2] = {3, 2, {2, 3}, 2, false};
    d->setMultiSensorLinkages(list);
    // Entry 2 matches both numbers, yet must stay off because its type 2 differs from the first
    // entry's type 1.
    d->setMultiSensorLinkageEnabled(2, 3, true);  // another type than the first entry's
    EXPECT_FALSE((*d->getMultiSensorLinkages())[2].enabled);
    d->setMultiSensorLinkageEnabled(1, 2, true);
    EXPECT_TRUE((*d->getMultiSensorLinkages())[1].enabled);
    EXPECT_FALSE((*d->getMultiSensorLinkages())[0].enabled);
    // No entry has the number 9; the call just has to return without reaching outside the list.
    d->setMultiSensorLinkageEnabled(1, 9, true);
}

TEST(DeviceInfoCapabilitySetters, StreamVersionComparison) {
    struct Case {
        std::vector<std::string> versions;
        const char* version;
        int result;
    };
    // The result tells how the stored versions stand to the one asked about: 1 for a higher one, 0
    // for a match, -1 when they are all lower or none is stored. Letter case does not count, so
    // 1.0A matches 1.0a, and 1.0.1 ranks above 1.0. With 1.2 listed ahead of 1.0, asking for 1.0
    // gives 1, so the later exact match does not win.
    const Case cases[] = {
        {{"1.0", "1.2"}, "1.1", 1},  {{"1.0", "1.2"}, "1.2", 0},   {{"1.0", "1.2"}, "1.3", -1},
        {{"1.0A"}, "1.0a", 0},       {{"1.0b"}, "1.0A", 1},        {{}, "1.0", -1},
        {{"1.2", "1.0"}, "1.0", 1},  {{"1.0", "1.0"}, "1.0", 0},   {{"1.0"}, "1.0.1", -1},
    };
    for (const Case& c : cases) {
        auto d = makeDevice(0);
        setMainSpec(*d, [&](DeviceModuleSpec& s) { s.vstrStreamSupportVersion = c.versions; });
        EXPECT_EQ(d->compareStreamSupportVersion(c.version), c.result) << c.version;
    }
    auto multi = makeDevice(0);
    // With the multi-sensor flag set, the versions come from another slot. The 9.9 in the main
    // spec must go unused, as it would give 1.
    setMainSpec(*multi, [](DeviceModuleSpec& s) {
        s.supportMultiSensor = true;
        s.vstrStreamSupportVersion = {"9.9"};
    });
    EXPECT_EQ(multi->compareStreamSupportVersion("1.0"), -1);  // the second slot is empty
}

TEST(DeviceInfoCapabilitySetters, Lamps) {
    auto camera = makeDevice(0);
    // The camera's answer for -1 is set up through its main spec, while the recorder's channel
    // below is set up through its own base info.
    setMainSpec(*camera, [](DeviceModuleSpec& s) {
        s.imageCapability = true;
        s.imageList = 0x8;
    });
    EXPECT_TRUE(camera->supportsSmartWhiteLamp(-1));
    EXPECT_FALSE(camera->supportsSupplementLamp(-1));

    auto recorder = makeDevice(1);
    recorder->ensureChannelCount(1);
    channel(*recorder, 0)->updateBaseInfo([](ChannelBaseInfo& b) {
        b.capability = capabilityWith({26});
        b.supportSmartWhiteLamp = true;
    });
    EXPECT_TRUE(recorder->supportsSmartWhiteLamp(0));
    EXPECT_FALSE(recorder->supportsSupplementLamp(0));
    EXPECT_FALSE(recorder->supportsSmartWhiteLamp(3));
}

TEST(DeviceInfoCapabilitySetters, MainModuleSpecAndReset) {
    auto d = makeDevice(0);
    auto spec = makeSpec([](DeviceModuleSpec& s) { s.ptz = true; });
    d->setMainModuleSpec(spec);
    EXPECT_TRUE(d->supportsPtz(-1));
    // The setter stored the caller's own object, and the reset writes defaults into that object
    // and does not put a new one in the slot. The test's spec therefore loses ptz too, and so
    // would any other holder of it.
    d->getMainModuleSpecSlot().resetToDefaults();
    EXPECT_FALSE(spec->ptz);
    EXPECT_FALSE(d->supportsPtz(-1));
}

}  // namespace
