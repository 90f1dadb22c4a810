/*
 * Checks which stored copy of a record a device hands out for a given channel number, along with
 * the limits and flags it derives from its specs. A test builds a device of a numeric kind, fills
 * its spec slots, creates channels with ensureChannelCount, stores records on the device, the
 * channel or both, and then reads back through the device's getters. Channel -1 means the device
 * itself; a number with no channel behind it is a case of its own. Channels have to exist before a
 * test can store anything on them, so ensureChannelCount comes ahead of the channel helper.
 */
#include "business/device/device_info.h"

#include <chrono>
#include <future>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "tests/business/device/device_fixture.h"

namespace {

using namespace devicetest;

// The preset maximum serves as a tag: giving the device's and the channel's copy different numbers
// shows which one a getter returned.
std::shared_ptr<PTZCapability> ptzWithPresetMax(int n) {
    auto p = std::make_shared<PTZCapability>();
    p->presetNumberMax = n;
    return p;
}

// Multi-sensor comes from the main spec's flag on the kinds tried here, or from a recorder
// channel's own stitch flag. Requestable is narrower: it needs a channel other than -1, and either
// a recorder (kind 1) or a multi-sensor device of kind 0. Kinds 2 and 5 with the flag set are
// therefore multi-sensor but not requestable.
TEST(DeviceInfoRecords, MultiSensorAndRequestable) {
    struct Case {
        const char* name;
        int kind;
        bool multiSensorSpec;
        bool channelStitch;
        int channel;
        bool multiSensor;
        bool requestable;
    };
    const Case cases[] = {
        {"plain camera", 0, false, false, 0, false, false},
        {"multi-sensor camera", 0, true, false, 1, true, true},
        {"multi-sensor camera itself", 0, true, false, -1, true, false},
        {"recorder channel", 1, false, false, 0, false, true},
        {"recorder stitched channel", 1, false, true, 0, true, true},
        {"recorder itself", 1, true, false, -1, true, false},
        {"decoder", 2, true, false, 0, true, false},
        {"solar camera", 5, true, false, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = makeDevice(c.kind);
        setMainSpec(*d, [&](DeviceModuleSpec& s) { s.supportMultiSensor = c.multiSensorSpec; });
        // Channels 0 and 1 cover the highest number the table asks for.
        d->ensureChannelCount(2);
        // The stitch flag sits in channel 0's base info, not in the main spec, so the stitched
        // recorder channel turns multi-sensor while its spec flag stays false.
        if (c.channelStitch)
            channel(*d, 0)->updateBaseInfo([](ChannelBaseInfo& b) { b.supportPanoramaStitchCloseup = true; });
        EXPECT_EQ(d->isMultiSensor(c.channel), c.multiSensor);
        EXPECT_EQ(d->isChannelRequestable(c.channel), c.requestable);
    }
}

// The text holds one character per capability, and capability numbers count from 1. In "0001" the
// fourth character is set, so 4 is true and 3 is false; 0 lies before the text, 5 and 257 past its
// end, and all three answer false instead of failing.
TEST(DeviceInfoRecords, ChannelCapabilityText) {
    auto d = makeDevice(1);
    d->ensureChannelCount(1);
    channel(*d, 0)->setCapabilityString("0001");
    EXPECT_TRUE(d->hasChannelCapability(0, 4));
    EXPECT_FALSE(d->hasChannelCapability(0, 5));
    EXPECT_FALSE(d->hasChannelCapability(0, 3));
    EXPECT_FALSE(d->hasChannelCapability(0, 0));
    EXPECT_FALSE(d->hasChannelCapability(0, 257));
    EXPECT_FALSE(d->hasChannelCapability(1, 4));  // no such channel
    // After 255 zeros the '1' stands at position 256, so long texts are read to their last
    // character.
    channel(*d, 0)->setCapabilityString(std::string(255, '0') + "1");
    EXPECT_TRUE(d->hasChannelCapability(0, 256));
    // The channel and its text stay in place and only the kind changes, so the kind is checked
    // when the question is asked, not when the text is stored.
    d->setDeviceType(0);
    EXPECT_FALSE(d->hasChannelCapability(0, 256));  // recorders only
}

// Which spec supplies the maximum depends on the device. Kind 5 answers 1 even though its spec
// says 8; a multi-sensor camera reads the multi-sensor slot instead of its main spec; with the
// multi-channel rule on, the whole-device slot takes over.
TEST(DeviceInfoRecords, MaxChannelNumAndMultiSensorMode) {
    auto solar = makeDevice(5);
    setMainSpec(*solar, [](DeviceModuleSpec& s) { s.maxChannelNum = 8; });
    EXPECT_EQ(solar->getMaxChannelNum(), 1);

    auto d = makeDevice(0);
    setMainSpec(*d, [](DeviceModuleSpec& s) {
        s.maxChannelNum = 1;
        s.supportMultiSensor = true;
    });
    EXPECT_EQ(d->getMaxChannelNum(), 0);  // the second slot is still empty
    d->getMultiSensorModuleSpecSlot().store(makeSpec([](DeviceModuleSpec& s) { s.maxChannelNum = 2; }));
    EXPECT_EQ(d->getMaxChannelNum(), 2);
    // The rule flag moves the source from the multi-sensor slot, still holding 2, to the
    // whole-device slot, so the answer becomes 3.
    d->setSupportMultiChannelRule(true);
    d->getWholeDeviceModuleSpecSlot().store(makeSpec([](DeviceModuleSpec& s) { s.maxChannelNum = 3; }));
    EXPECT_EQ(d->getMaxChannelNum(), 3);

    // Each pair is a bit set and the mode it gives. 0x9 has both 0x1 and 0x8, which alone give 0
    // and 2, and the answer is 0, so 0x1 wins. 0x2 gives no mode by itself but gives 1 together
    // with 0x4. No bits at all means -1.
    const std::pair<int32_t, int> modes[] = {{0x6, 1}, {0x2, -1}, {0x1, 0}, {0x9, 0}, {0x8, 2}, {0x10, 3}, {0, -1}};
    for (auto [bits, mode] : modes) {
        d->setMultiSensorModes(bits);
        EXPECT_EQ(d->getMultiSensorMode(), mode) << bits;
    }
    // The same 0x1 that gave mode 0 above gives -1 here, because the bits count only on a
    // multi-sensor device.
    auto plain = makeDevice(0);
    plain->setMultiSensorModes(0x1);
    EXPECT_EQ(plain->getMultiSensorMode(), -1);
}

// The answer is the lowest channel whose own module spec has smart detection, or -1 if there is
// none. Having three channels is not enough: until channel 2 receives such a spec the result stays
// -1.
TEST(DeviceInfoRecords, FirstSmartDetectionChannel) {
    auto d = makeDevice(0);
    setMainSpec(*d, [](DeviceModuleSpec& s) { s.supportMultiSensor = true; });
    d->getMultiSensorModuleSpecSlot().store(makeSpec([](DeviceModuleSpec& s) { s.maxChannelNum = 3; }));
    d->ensureChannelCount(3);
    EXPECT_EQ(d->getFirstSmartDetectionChannel(), -1);
    channel(*d, 2)->setModuleSpec(makeSpec([](DeviceModuleSpec& s) { s.smartDetection = true; }));
    EXPECT_EQ(d->getFirstSmartDetectionChannel(), 2);
    auto plain = makeDevice(0);
    EXPECT_EQ(plain->getFirstSmartDetectionChannel(), -1);
}

// The channel count is the device's number; the answer comes from the
// channels the table holds, at once, whatever the count says.
TEST(DeviceInfoRecords, FirstSmartDetectionChannelOfAnyCount) {
    constexpr int32_t kMost = std::numeric_limits<int32_t>::max();
    struct Case {
        int32_t count;
        bool smartChannels;  // channels 2 and 3 detect
        int first;
    };
    // The count is an exclusive upper bound on channel numbers: 3 admits channel 2, while 2 stops
    // just before it. Zero and negative counts admit nothing. With the largest count the four
    // channels in the table still decide, giving 2 if they detect and -1 if not.
    const Case cases[] = {{3, true, 2},   {2, true, -1},    {0, true, -1},
                          {-5, true, -1}, {kMost, true, 2}, {kMost, false, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << (c.smartChannels ? " smart" : " none"));
        auto d = makeDevice(0);
        setMainSpec(*d, [](DeviceModuleSpec& s) { s.supportMultiSensor = true; });
        d->ensureChannelCount(4);
        for (int id : {2, 3})
            channel(*d, id)->setModuleSpec(makeSpec([&](DeviceModuleSpec& s) { s.smartDetection = c.smartChannels; }));
        d->getMultiSensorModuleSpecSlot().store(makeSpec([&](DeviceModuleSpec& s) { s.maxChannelNum = c.count; }));
        // A walk up to the count would take minutes; the deadline only
        // bounds a failing run.
        auto answer = std::make_shared<std::promise<int>>();
        // The future is taken before the thread starts, and the promise is shared so that it lives
        // as long as either side needs it.
        std::future<int> result = answer->get_future();
        // The thread keeps its own copies of both pointers, so the device and the promise outlive
        // this test if the wait below gives up. Joining instead would make a slow walk hold up the
        // whole run.
        std::thread([d, answer] { answer->set_value(d->getFirstSmartDetectionChannel()); }).detach();
        // This has to be a fatal check: result.get() below would block without limit if no answer
        // had arrived.
        ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(result.get(), c.first);
    }
}

// On a recorder the talk flag is enough until the NVR audio flag is also set; from then on the
// stored audio record decides. On a camera the NVR audio flag has no effect, and a single channel
// is refused even with talk supported.
TEST(DeviceInfoRecords, ChannelTalk) {
    auto recorder = makeDevice(1);
    setMainSpec(*recorder, [](DeviceModuleSpec& s) { s.supportChannelTalk = true; });
    EXPECT_TRUE(recorder->supportsChannelTalkFor(0));
    EXPECT_TRUE(recorder->supportsChannelTalkFor(-2));  // only -1 is the device
    EXPECT_FALSE(recorder->supportsChannelTalkFor(-1));
    EXPECT_TRUE(recorder->supportsChannelTalk());
    EXPECT_FALSE(recorder->supportsNvrAudioCapability());

    // With both flags set and no audio record stored yet, talk is refused, although the talk flag
    // alone allowed it above.
    setMainSpec(*recorder, [](DeviceModuleSpec& s) {
        s.supportChannelTalk = true;
        s.supportNVRAudioCapability = true;
    });
    EXPECT_TRUE(recorder->supportsNvrAudioCapability());
    EXPECT_FALSE(recorder->supportsChannelTalk());  // no audio record
    EXPECT_FALSE(recorder->supportsNvrAudioBit0());
    auto audio = std::make_shared<IPCAudioCapability>();
    // The value 0x1 has bit 0 only: the bit 0 query says yes, but channel talk is still refused.
    // The default 15 has bits 0 to 3 and allows it, so talk depends on a bit other than bit 0.
    audio->nvrAudioCapabilityValue = 0x1;
    recorder->setAudioCapabilityObject(audio, -1);
    EXPECT_FALSE(recorder->supportsChannelTalkFor(0));
    EXPECT_TRUE(recorder->supportsNvrAudioBit0());
    audio = std::make_shared<IPCAudioCapability>();  // 15 by default
    recorder->setAudioCapabilityObject(audio, -1);
    EXPECT_TRUE(recorder->supportsChannelTalkFor(0));

    // These are the same two flags and also no audio record, yet supportsChannelTalk stays true on
    // a camera.
    auto camera = makeDevice(0);
    setMainSpec(*camera, [](DeviceModuleSpec& s) {
        s.supportChannelTalk = true;
        s.supportNVRAudioCapability = true;
    });
    EXPECT_FALSE(camera->supportsChannelTalkFor(0));
    EXPECT_TRUE(camera->supportsChannelTalk());
    EXPECT_FALSE(camera->supportsNvrAudioCapability());
}

// On a recorder an existing channel answers from its own slot even when that slot is empty; the
// device's copy stands in only when the channel itself is missing. Callers must therefore expect
// null for a channel that exists.
TEST(DeviceInfoRecords, RuleRGetters) {
    auto recorder = makeDevice(1);
    recorder->ensureChannelCount(2);
    recorder->getCapabilityCache().ptzCapability.store(ptzWithPresetMax(1));
    channel(*recorder, 1)->records().ptzCapability.store(ptzWithPresetMax(2));
    EXPECT_EQ(recorder->getPTZCapability(-1)->presetNumberMax, 1);
    EXPECT_EQ(recorder->getPTZCapability(1)->presetNumberMax, 2);
    EXPECT_EQ(recorder->getPTZCapability(0), nullptr);  // the channel's own, empty
    EXPECT_EQ(recorder->getPTZCapability(2)->presetNumberMax, 1);  // no channel 2: the device's

    auto camera = makeDevice(0);
    camera->ensureChannelCount(1);
    camera->getCapabilityCache().ptzCapability.store(ptzWithPresetMax(5));
    channel(*camera, 0)->records().ptzCapability.store(ptzWithPresetMax(6));
    EXPECT_EQ(camera->getPTZCapability(0)->presetNumberMax, 5);  // a plain camera answers itself

    // The image switch lives in records() and not in the capability cache, but the choice is made
    // the same way: channel 1 exists without one, so it gives null and not the device's "auto".
    auto image = std::make_shared<ImageSwitch>();
    image->switchMode = "auto";
    recorder->records().imageSwitch.store(image);
    EXPECT_EQ(recorder->getImageSwitch(-1)->switchMode, "auto");
    EXPECT_EQ(recorder->getImageSwitch(1), nullptr);
}

// Fisheye differs from the other records in two ways: the getter does not hand back the object
// that was set, and a missing channel gives null where a PTZ look-up would fall back to the
// device.
TEST(DeviceInfoRecords, FishEyeRecord) {
    auto recorder = makeDevice(1);
    recorder->ensureChannelCount(1);
    auto f = std::make_shared<FishEyeCapability>();
    f->radius = 9;
    recorder->setFishEyeCapability(f, -1);
    EXPECT_EQ(recorder->getFishEyeCapability(-1)->radius, 9);
    // The radius matches but the pointer does not, so the record is copied between the set and the
    // get. Code that keeps the original pointer does not hold the device's record.
    EXPECT_NE(recorder->getFishEyeCapability(-1).get(), f.get());
    EXPECT_EQ(recorder->getFishEyeCapability(2), nullptr);  // not the device's
    EXPECT_EQ(recorder->getFishEyeCapability(0), nullptr);
    // Addresses are compared here to show that the slot look-up does fall back: for missing
    // channel 2 it returns the device's slot, while the getter above returns null. A write through
    // that slot would change the device's own record.
    EXPECT_EQ(&recorder->getFishEyeSlot(2), &recorder->getCapabilityCache().fishEyeCapability);
    EXPECT_EQ(&recorder->getFishEyeSlot(0), &channel(*recorder, 0)->getFishEyeSlot());
}

// Stream info comes from a channel only if that channel is requestable and exists; otherwise the
// device's copy is used. The resolution text marks which copy came back.
TEST(DeviceInfoRecords, RuleQGetters) {
    auto camera = makeDevice(0);
    camera->ensureChannelCount(1);
    DevVideoInfo device;
    device.resolution = "device";
    DevVideoInfo own;
    own.resolution = "channel";
    camera->records().mainStreamInfo.store(std::make_shared<DevVideoInfo>(device));
    channel(*camera, 0)->setMainStreamInfo(own);
    EXPECT_EQ(camera->getMainStreamInfo(0)->resolution, "device");  // a plain camera is not requestable

    auto recorder = makeDevice(1);
    recorder->ensureChannelCount(1);
    recorder->records().mainStreamInfo.store(std::make_shared<DevVideoInfo>(device));
    channel(*recorder, 0)->setMainStreamInfo(own);
    EXPECT_EQ(recorder->getMainStreamInfo(0)->resolution, "channel");
    EXPECT_EQ(recorder->getMainStreamInfo(3)->resolution, "device");
    EXPECT_EQ(recorder->getMainStreamInfo(-1)->resolution, "device");
    // No minor stream was stored on either side, so nothing is returned; the main stream does not
    // stand in for it.
    EXPECT_EQ(recorder->getMinorStreamInfo(0), nullptr);
}

// An existing channel's audio record is chosen on a recorder with channel talk, on sub-type 7, or
// on a multi-sensor device. Channel talk on a plain camera does not count, and asking for -1 gives
// the device's record even on sub-type 7.
TEST(DeviceInfoRecords, AudioCapabilityChoice) {
    struct Case {
        const char* name;
        int kind;
        int subType;
        bool multiSensor;
        bool channelTalk;
        int channel;
        bool fromChannel;
    };
    const Case cases[] = {
        {"recorder with channel talk", 1, 0, false, true, 0, true},
        {"recorder without", 1, 0, false, false, 0, false},
        {"sub-type 7", 0, 7, false, false, 0, true},
        {"sub-type 7 itself", 0, 7, false, false, -1, false},
        {"multi-sensor", 0, 0, true, false, 0, true},
        {"plain camera", 0, 0, false, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = makeDevice(c.kind, c.subType);
        setMainSpec(*d, [&](DeviceModuleSpec& s) {
            s.supportMultiSensor = c.multiSensor;
            s.supportChannelTalk = c.channelTalk;
        });
        d->ensureChannelCount(1);
        // Both records have the same default content, so the check below tells them apart by
        // pointer; the getter must return the stored object itself.
        auto deviceAudio = std::make_shared<IPCAudioCapability>();
        auto channelAudio = std::make_shared<IPCAudioCapability>();
        d->getCapabilityCache().audioCapability.store(deviceAudio);
        channel(*d, 0)->setAudioCapabilityObject(channelAudio);
        EXPECT_EQ(d->getAudioCapability(c.channel), c.fromChannel ? channelAudio : deviceAudio);
    }
}

// Which copy answers, by kind of device: rule R (recorder or multi-sensor,
// whatever the kind), rule Q (requestable: recorder, or a multi-sensor
// camera of kind 0 only), the setting record (any existing channel) and the
// fisheye copy (rule R, but a missing channel gives nothing). Channel 0
// exists, channel 3 does not.
TEST(DeviceInfoRecords, WhichCopyAnswersByKind) {
    // Only the fisheye column uses kNone; the other three always name a copy.
    enum From { kDevice, kChannel, kNone };
    struct Case {
        const char* name;
        int kind;
        bool multiSensor;
        int channel;
        From ruleR, ruleQ, setting, fishEye;
    };
    // The kind 5 multi-sensor row separates the rules: being multi-sensor is enough for rule R, so
    // the channel answers, but kind 5 is not requestable, so rule Q takes the device's copy.
    // Channel -2 is not treated like missing channel 3: on a multi-sensor camera it gives the
    // device's fisheye, where 3 gives nothing.
    const Case cases[] = {
        {"plain camera, channel 0", 0, false, 0, kDevice, kDevice, kChannel, kDevice},
        {"multi-sensor camera, channel 0", 0, true, 0, kChannel, kChannel, kChannel, kChannel},
        {"multi-sensor solar camera, channel 0", 5, true, 0, kChannel, kDevice, kChannel, kChannel},
        {"plain solar camera, channel 0", 5, false, 0, kDevice, kDevice, kChannel, kDevice},
        {"recorder, channel 0", 1, false, 0, kChannel, kChannel, kChannel, kChannel},
        {"multi-sensor decoder, channel 0", 2, true, 0, kChannel, kDevice, kChannel, kChannel},
        {"plain decoder, channel 0", 2, false, 0, kDevice, kDevice, kChannel, kDevice},
        {"plain camera, missing channel", 0, false, 3, kDevice, kDevice, kDevice, kDevice},
        {"multi-sensor camera, missing channel", 0, true, 3, kDevice, kDevice, kDevice, kNone},
        {"recorder, missing channel", 1, false, 3, kDevice, kDevice, kDevice, kNone},
        {"multi-sensor solar camera, itself", 5, true, -1, kDevice, kDevice, kDevice, kDevice},
        {"recorder, itself", 1, false, -1, kDevice, kDevice, kDevice, kDevice},
        {"multi-sensor camera, channel -2", 0, true, -2, kDevice, kDevice, kDevice, kDevice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = makeOneChannelDevice(c.kind, c.multiSensor);
        auto ch = channel(*d, 0);

        auto devicePtz = ptzWithPresetMax(1);
        auto channelPtz = ptzWithPresetMax(2);
        d->getCapabilityCache().ptzCapability.store(devicePtz);
        ch->records().ptzCapability.store(channelPtz);
        auto deviceLinkage = std::make_shared<LinkageCapability>();
        auto channelLinkage = std::make_shared<LinkageCapability>();
        d->getCapabilityCache().linkageCapability.store(deviceLinkage);
        ch->records().linkageCapability.store(channelLinkage);
        auto deviceVideo = std::make_shared<DevVideoInfo>();
        auto channelVideo = std::make_shared<DevVideoInfo>();
        d->records().mainStreamInfo.store(deviceVideo);
        ch->records().mainStreamInfo.store(channelVideo);
        // The fisheye getter returns a different object from the one stored, so the two copies are
        // told apart by radius and not by pointer.
        auto deviceFish = std::make_shared<FishEyeCapability>();
        deviceFish->radius = 10;
        auto channelFish = std::make_shared<FishEyeCapability>();
        channelFish->radius = 20;
        d->getCapabilityCache().fishEyeCapability.store(deviceFish);
        ch->setFishEyeCapability(channelFish);

        EXPECT_EQ(d->getPTZCapability(c.channel), c.ruleR == kChannel ? channelPtz : devicePtz);
        EXPECT_EQ(d->getLinkageCapability(c.channel), c.ruleR == kChannel ? channelLinkage : deviceLinkage);
        // The other records the settings pages read per channel follow rule R too.
        auto ruleR = [&](const char* what, auto get, auto& deviceSlot, auto& channelSlot) {
            using Record = typename std::decay_t<decltype(deviceSlot.load())>::element_type;
            // Record is the type the slot's load() points to, so one helper serves every kind of
            // record. Both sides are filled before reading, so a null result cannot pass for
            // either copy.
            auto own = std::make_shared<Record>();
            auto its = std::make_shared<Record>();
            deviceSlot.store(own);
            channelSlot.store(its);
            EXPECT_EQ(get(c.channel), c.ruleR == kChannel ? its : own) << what;
        };
        auto& cache = d->getCapabilityCache();
        auto& records = ch->records();
        ruleR("people detection", [&](int n) { return d->getPeopleDetectionCapability(n); },
              cache.peopleDetectionCapability, records.peopleDetectionCapability);
        ruleR("message push", [&](int n) { return d->getSmartMsgPushCapability(n); }, cache.smartMsgPushCapability,
              records.smartMsgPushCapability);
        ruleR("alarm sounds", [&](int n) { return d->getAlarmAudioTypeCapability(n); },
              cache.alarmAudioTypeCapability, records.alarmAudioTypeCapability);
        ruleR("AI enhancement", [&](int n) { return d->getAIEnhanceCapability(n); }, cache.aiEnhanceCapability,
              records.aiEnhanceCapability);
        // From here on the device's copies sit in records() and not in the capability cache; the
        // channel keeps both groups in its records().
        ruleR("microphone", [&](int n) { return d->getMicAudioConfig(n); }, d->records().micAudioConfig,
              records.micAudioConfig);
        ruleR("speaker", [&](int n) { return d->getSpeakerAudioConfig(n); }, d->records().speakerAudioConfig,
              records.speakerAudioConfig);
        ruleR("image switch", [&](int n) { return d->getImageSwitch(n); }, d->records().imageSwitch,
              records.imageSwitch);
        EXPECT_EQ(d->getMainStreamInfo(c.channel), c.ruleQ == kChannel ? channelVideo : deviceVideo);
        // The comparison is by pointer with what each side's slot holds, for the setting getter
        // hands out the held record.
        auto setting = d->getSettingRecord(c.channel);
        EXPECT_EQ(setting, c.setting == kChannel ? ch->records().deviceSetting.load()
                                                 : d->records().deviceSetting.load());
        auto fish = d->getFishEyeCapability(c.channel);
        if (c.fishEye == kNone) {
            EXPECT_EQ(fish, nullptr);
        } else {
            // A fatal check, because the next line reads through the pointer.
            ASSERT_NE(fish, nullptr);
            EXPECT_EQ(fish->radius, c.fishEye == kChannel ? 20 : 10);
        }
    }
}

// Asking for the device itself gives its own setting record whatever the kind, including -1.
TEST(DeviceInfoRecords, SettingRecordOnEveryKind) {
    for (int kind : {0, 1, 2, 5, 15, 16, -1}) {
        auto d = makeDevice(kind);
        d->ensureChannelCount(1);
        auto record = d->getSettingRecord(-1);
        EXPECT_EQ(record, d->records().deviceSetting.load()) << kind;
    }
}

// Without an audio record both audio questions answer false. Setting vad alone is enough for
// hasAudioProcessing and leaves getAudioAec false, so the two are separate. The storage flag
// likewise stays false until disk information with supportHDExtend set is stored.
TEST(DeviceInfoRecords, AudioAndStorageReaders) {
    auto d = makeDevice(0);
    EXPECT_FALSE(d->getAudioAec(-1));
    EXPECT_FALSE(d->hasAudioProcessing(-1));
    auto audio = std::make_shared<IPCAudioCapability>();
    audio->vad = true;
    d->setAudioCapabilityObject(audio, -1);
    EXPECT_FALSE(d->getAudioAec(-1));
    EXPECT_TRUE(d->hasAudioProcessing(-1));

    EXPECT_FALSE(d->getStorageCapabilityFlag());
    HarddiskCapabilityInfo h;
    h.supportHDExtend = 1;
    d->setHarddiskCapability(h);
    EXPECT_TRUE(d->getStorageCapabilityFlag());
    EXPECT_FALSE(d->supportsSearchLogSubType());
}

TEST(DeviceInfoRecords, SdCardSpace) {
    struct Case {
        const char* text;
        int64_t bytes;
    };
    // Units go up in steps of 1024 and ignore case: 1.5G is 1.5 * 1024 * 1024 * 1024 = 1610612736,
    // and 1.25kb is 1280. A bare number, a sign, a space before the unit or a point with no digit
    // after it gives -1. "12|" reads as 12 bytes although "12" is refused.
    const Case cases[] = {
        {"100M", 104857600},  {"1.5G", 1610612736}, {"2KB", 2048},  {"7B", 7},         {"12", -1},
        {"", -1},             {"-5M", -1},          {"5 M", -1},    {"3.GB", -1},      {"1.25kb", 1280},
        {"12|", 12},          {"5MB", 5242880},     {"5BM", -1},    {"abc", -1},
    };
    auto d = makeDevice(0);
    std::vector<DeviceSDInfo> cards(1);
    for (const Case& c : cases) {
        cards[0].freeSpace = c.text;
        // The total stays valid in every round, showing that an unreadable free space does not
        // spoil the total of the same card.
        cards[0].totalSpace = "1G";
        d->setSdCards(cards);
        EXPECT_EQ(d->getSdCardSpace(0, false), c.bytes) << c.text;
        EXPECT_EQ(d->getSdCardSpace(0, true), 1073741824);
    }
    EXPECT_EQ(d->getSdCardCount(), 1);
    EXPECT_EQ(d->getSdCardSpace(1, false), -1);
    EXPECT_EQ(d->getSdCardSpace(-1, false), -1);
    // The card is still stored and its total was readable above; on kind 2 the answer is -1 all
    // the same.
    d->setDeviceType(2);
    EXPECT_EQ(d->getSdCardSpace(0, true), -1);
}

}  // namespace
