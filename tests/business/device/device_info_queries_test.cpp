/*
 * Checks which source a device query answers from: the main, multi-sensor or whole-device module
 * spec slot, a channel's own slot, or a channel's capability text. The cases set up a device of
 * some kind, give the sources different contents, and ask by channel id, with -1 for the device
 * itself, so that a wrong choice of source changes the answer. Later cases cover parsing and
 * bounds: storage version numbers, page lists, fisheye mode lists and the conditions for manual
 * lens control. Most devices come from the fixture helpers; the last test builds its own.
 */
#include "business/device/device_info.h"

#include <gtest/gtest.h>

#include "tests/business/device/device_fixture.h"

namespace {

using namespace devicetest;

// The eight integer queries and the linkage check share one slot rule; each row is one device
// state and the slot it must answer from (marked by its ptz switch).
TEST(DeviceInfoQueries, ChannelAwareSlotRule) {
    struct Case {
        const char* name;
        int kind;
        bool multiSensor;
        bool multiChannelRule;
        int channel;
        int expected;  // 1 main, 2 second, 3 third, 4 channel 0's, 0 nothing
    };
    const Case cases[] = {
        {"plain camera, any channel", 0, false, false, 5, 1},
        {"plain camera itself", 0, false, false, -1, 1},
        {"recorder itself", 1, false, false, -1, 1},
        {"recorder missing channel", 1, false, false, 5, 0},
        {"recorder channel", 1, false, false, 0, 4},
        {"recorder other negative", 1, false, false, -2, 0},
        {"solar itself", 5, false, false, -1, 1},
        {"multi-sensor camera itself", 0, true, false, -1, 2},
        {"multi-channel rule itself", 0, true, true, -1, 3},
        {"multi-sensor camera channel", 0, true, false, 0, 4},
        {"kind 3 not multi-sensor", 3, false, false, -1, 0},
        {"kind 3 multi-sensor", 3, true, false, -1, 2},
        {"decoder multi-channel rule", 2, false, true, -1, 3},
    };
    // The rows also fix the priorities. With both multi-sensor and the multi-channel rule on, -1
    // goes to the third slot and not the second. A plain camera ignores the channel number, while
    // a recorder treats a missing channel, or a negative id other than -1, as having no slot.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = makeDevice(c.kind);
        setMainSpec(*d, [&](DeviceModuleSpec& s) {
            s.supportMultiSensor = c.multiSensor;
            s.ptz = true;
            s.digitalSensitivity = true;
            s.backlightCoexistence = true;
            // fishEye is set only in this slot, motor only in the second, smartDetection only in
            // the third and imageCapability only in channel 0's. A new flag shared by two slots
            // can't serve as a marker.
            s.fishEye = true;
            s.supportLinkageCapability = true;
        });
        // The second and third slots are filled for every row, even where the device shouldn't use
        // them, so that a wrong pick gives a wrong number and not just an empty answer.
        d->getMultiSensorModuleSpecSlot().store(makeSpec([](DeviceModuleSpec& s) {
            s.ptz = true;
            s.digitalSensitivity = true;
            s.backlightCoexistence = true;
            s.motor = true;
            s.supportLinkageCapability = true;
        }));
        d->getWholeDeviceModuleSpecSlot().store(makeSpec([](DeviceModuleSpec& s) {
            s.ptz = true;
            s.digitalSensitivity = true;
            s.backlightCoexistence = true;
            s.smartDetection = true;
            s.supportLinkageCapability = true;
        }));
        d->setSupportMultiChannelRule(c.multiChannelRule);
        // Creates channel 0 only, which is what makes id 5 a missing channel in the rows above.
        d->ensureChannelCount(1);
        channel(*d, 0)->setModuleSpec(makeSpec([](DeviceModuleSpec& s) {
            s.ptz = true;
            s.digitalSensitivity = true;
            s.backlightCoexistence = true;
            s.imageCapability = true;
            s.supportLinkageCapability = true;
        }));
        // Each marker lives in one slot, so at most one of these queries should say yes and their
        // order doesn't matter. If none does, the result is 0, as for a recorder asked about
        // channel 5.
        const int answer = d->getFishEyeSupport(c.channel)           ? 1
                           : d->getMotorSupport(c.channel)           ? 2
                           : d->getSmartDetectionSupport(c.channel)  ? 3
                           : d->getImageCapabilityFlag(c.channel)    ? 4
                                                                      : 0;
        EXPECT_EQ(answer, c.expected);
        // These flags are set in all four slots, so the checks show that a slot was found or not,
        // but not which one; the marker above settles that.
        EXPECT_EQ(d->getPtzSupport(c.channel), c.expected ? 1 : 0);
        EXPECT_EQ(d->supportsDigitalSensitivity(c.channel), c.expected ? 1 : 0);
        EXPECT_EQ(d->getBacklightCoexistence(c.channel), c.expected ? 1 : 0);
        EXPECT_EQ(d->supportsLinkageCapability(c.channel), c.expected != 0);
    }
}

TEST(DeviceInfoQueries, DeviceLevelAndByChannelRules) {
    auto d = makeDevice(0);
    setMainSpec(*d, [](DeviceModuleSpec& s) {
        // Value 0x2 isn't enough for video download, while 0x21 below is. The alarm list works by
        // bits: 0x2 answers the first query only, and 0x1 answers the second.
        s.downloadType = 0x2;
        s.msgAlarmSeparateList = 0x2;
    });
    EXPECT_FALSE(d->supportsVideoDownload());
    EXPECT_TRUE(d->supportsMsgAlarmSeparate(-1));
    EXPECT_FALSE(d->supportsMsgAlarmSeparate2(-1));
    setMainSpec(*d, [](DeviceModuleSpec& s) {
        s.downloadType = 0x21;
        s.supportHardDiskCapability = true;
        s.msgAlarmSeparateList = 0x1;
        s.supportChannelTalk = true;
    });
    EXPECT_TRUE(d->supportsVideoDownload());
    EXPECT_TRUE(d->supportsHardDiskCapability());
    EXPECT_TRUE(d->supportsMsgAlarmSeparate2(3));  // no channel 3: the main slot
    EXPECT_TRUE(d->hasChannelTalkSpec(-1));
}

TEST(DeviceInfoQueries, RecorderChannelsAnswerFromTheirCapabilityText) {
    auto d = makeDevice(1);
    // The main spec says yes to these three, yet channel 1 with its empty text must say no. A
    // recorder's channel doesn't fall back to the recorder's own spec.
    setMainSpec(*d, [](DeviceModuleSpec& s) {
        s.motor = true;
        s.ptz = true;
        s.smartCodec = true;
    });
    d->ensureChannelCount(2);
    // These entries together turn on all five queries for channel 0.
    channel(*d, 0)->setCapabilityString(capabilityWith({8, 15, 16, 20, 23}));
    channel(*d, 1)->setCapabilityString(capabilityWith({}));
    EXPECT_TRUE(d->supportsPtz(0));
    EXPECT_TRUE(d->supportsMotor(0));
    EXPECT_TRUE(d->supportsSmartCodec(0));
    EXPECT_TRUE(d->supportsFeature20(0));
    EXPECT_TRUE(d->supportsCorridorMode(0));
    EXPECT_FALSE(d->supportsPtz(1));
    EXPECT_FALSE(d->supportsMotor(1));
    EXPECT_FALSE(d->supportsSmartCodec(1));
    EXPECT_FALSE(d->supportsFeature20(1));
    EXPECT_FALSE(d->supportsCorridorMode(1));
    EXPECT_TRUE(d->supportsPtz(-1));  // the recorder itself: its main slot
    EXPECT_TRUE(d->supportsMotor(-1));
    EXPECT_TRUE(d->supportsSmartCodec(-1));
}

// The same supportCorridor flag is set on three devices, and only the plain camera says yes. Being
// multi-sensor, or being of kind 2, overrules the flag.
TEST(DeviceInfoQueries, CorridorMode) {
    auto camera = makeDevice(0);
    setMainSpec(*camera, [](DeviceModuleSpec& s) { s.supportCorridor = true; });
    EXPECT_TRUE(camera->supportsCorridorMode(-1));
    auto multi = makeDevice(0);
    setMainSpec(*multi, [](DeviceModuleSpec& s) {
        s.supportCorridor = true;
        s.supportMultiSensor = true;
    });
    EXPECT_FALSE(multi->supportsCorridorMode(-1));
    auto decoder = makeDevice(2);
    setMainSpec(*decoder, [](DeviceModuleSpec& s) { s.supportCorridor = true; });
    EXPECT_FALSE(decoder->supportsCorridorMode(-1));
}

TEST(DeviceInfoQueries, GetByPageLooksAtEightEntries) {
    auto d = makeDevice(1);
    // The query searches the list for its argument and doesn't use it as an index: 1 is found here
    // although it stands at index 2, and 2 is not found. A list shorter than eight entries is
    // fine.
    setMainSpec(*d, [](DeviceModuleSpec& s) { s.supportGetByPage = {0, 0, 1}; });
    EXPECT_TRUE(d->supportsGetByPage(1));
    EXPECT_FALSE(d->supportsGetByPage(2));
    // The ones stand at indexes 8 and 9, just past the eight entries that are looked at, so 1
    // isn't found while 0 is.
    setMainSpec(*d, [](DeviceModuleSpec& s) { s.supportGetByPage = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1}; });
    EXPECT_FALSE(d->supportsGetByPage(1));
    EXPECT_TRUE(d->supportsGetByPage(0));
}

TEST(DeviceInfoQueries, NewVersionCapabilityIgnoresCase) {
    auto d = makeDevice(0);
    setMainSpec(*d, [](DeviceModuleSpec& s) { s.newVersionCapability = {"osd", "image"}; });
    EXPECT_TRUE(d->hasNewVersionCapability(-1, "IMAGE"));
    EXPECT_TRUE(d->hasNewImageVersion(-1));
    // The whole name has to match apart from case; the beginning of a name isn't enough.
    EXPECT_FALSE(d->hasNewVersionCapability(-1, "imag"));
}

TEST(DeviceInfoQueries, AudioFeatures) {
    auto camera = makeDevice(0);
    // Bit 0x1 answers feature 1 and bit 0x2 feature 2. Two-way audio on a camera needs both, so
    // 0x2 fails and 0x3 passes.
    setMainSpec(*camera, [](DeviceModuleSpec& s) { s.audio = 0x2; });
    EXPECT_TRUE(camera->supportsAudioFeature2(-1));
    EXPECT_FALSE(camera->supportsAudioFeature1(-1));
    EXPECT_FALSE(camera->supportsTwoWayAudio(-1));
    setMainSpec(*camera, [](DeviceModuleSpec& s) { s.audio = 0x3; });
    EXPECT_TRUE(camera->supportsTwoWayAudio(-1));

    auto recorder = makeDevice(1);
    setMainSpec(*recorder, [](DeviceModuleSpec& s) {
        s.audio = 0x3;
        s.supportChannelTalk = true;
    });
    recorder->ensureChannelCount(2);
    // In a recorder channel's text, entry 31 stands for feature 1 and entry 9 for feature 2.
    // Channel 1 has only 9, so it lacks feature 1 although the recorder's spec has both bits set.
    channel(*recorder, 0)->setCapabilityString(capabilityWith({9, 31}));
    channel(*recorder, 1)->setCapabilityString(capabilityWith({9}));
    EXPECT_TRUE(recorder->supportsTwoWayAudio(0));
    EXPECT_TRUE(recorder->supportsAudioFeature2(1));
    EXPECT_FALSE(recorder->supportsAudioFeature1(1));
    EXPECT_TRUE(recorder->supportsAudioFeature1(-1));  // the recorder itself: its spec

    auto tester = makeDevice(1, 7);  // sub-type 7 answers from capability texts
    setMainSpec(*tester, [](DeviceModuleSpec& s) { s.audio = 0x3; });
    tester->ensureChannelCount(1);
    // Only entry 31 is present, so the "no" for feature 2 proves that the spec's 0x3 isn't used
    // for this channel.
    channel(*tester, 0)->setCapabilityString(capabilityWith({31}));
    EXPECT_TRUE(tester->supportsAudioFeature1(0));
    EXPECT_FALSE(tester->supportsAudioFeature2(0));
}

// Outside recorders, the speaker and microphone bits come from the channel's
// slot only on a multi-sensor device (else from the device's slot), and the
// smart-codec flag from the slot the channel's number picks, on every kind.
// Slots: main speaker only and smart codec; second microphone only, no
// smart codec; channel 0 both and smart codec.
TEST(DeviceInfoQueries, AudioAndSmartCodecSlotsOutsideRecorders) {
    struct Case {
        const char* name;
        int kind;
        bool multiSensor;
        int channel;
        bool speaker, microphone, smartCodec;
    };
    const Case cases[] = {
        {"plain camera, channel 0", 0, false, 0, true, false, true},
        {"plain camera itself", 0, false, -1, true, false, true},
        {"multi-sensor camera, channel 0", 0, true, 0, true, true, true},
        {"multi-sensor camera itself", 0, true, -1, false, true, false},
        {"multi-sensor camera, missing channel", 0, true, 3, true, false, true},
        {"multi-sensor solar camera, channel 0", 5, true, 0, true, true, true},
        {"kind 3 itself", 3, false, -1, true, false, true},
    };
    // The speaker and microphone pair tells which slot answered: true and false is the main one,
    // false and true the second, true and true channel 0's. The multi-sensor camera asked for
    // missing channel 3 therefore falls back to the main slot, not to the second.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = makeDevice(c.kind);
        setMainSpec(*d, [&](DeviceModuleSpec& s) {
            s.supportMultiSensor = c.multiSensor;
            s.audio = 0x1;
            s.smartCodec = true;
        });
        d->getMultiSensorModuleSpecSlot().store(makeSpec([](DeviceModuleSpec& s) { s.audio = 0x2; }));
        d->ensureChannelCount(1);
        channel(*d, 0)->setModuleSpec(makeSpec([](DeviceModuleSpec& s) {
            s.audio = 0x3;
            s.smartCodec = true;
        }));
        EXPECT_EQ(d->supportsAudioFeature1(c.channel), c.speaker);
        EXPECT_EQ(d->supportsAudioFeature2(c.channel), c.microphone);
        EXPECT_EQ(d->supportsSmartCodec(c.channel), c.smartCodec);
    }
}

TEST(DeviceInfoQueries, StorageApi) {
    struct Case {
        const char* version;
        bool supported;
    };
    // Majors past the int range count as the largest: none wraps to 2 or to 1.
    const Case cases[] = {{"2.0", true},
                          {"1.9", false},
                          {"", false},
                          {"3", true},
                          {"x2.0", false},
                          {"10.1", true},
                          {" +2.0", true},
                          {"-3.0", false},
                          {"2147483647.0", true},
                          {"2147483648.5", true},
                          {"4294967297.9", true},
                          {"4294967298.0", true},
                          {"-4294967294.0", false},
                          {"99999999999999999999.1", true}};
    // The major number has to be at least 2, compared as a number: "10.1" passes although its text
    // sorts before "2". The large values catch a wrap to 32 bits: 4294967297 would become 1 and
    // fail, and -4294967294 would become 2 and pass. Leading space and a plus sign are accepted,
    // but a leading letter or an empty text gives no.
    for (const Case& c : cases) {
        auto camera = makeDevice(0);
        setMainSpec(*camera, [&](DeviceModuleSpec& s) { s.storageApiVersion = c.version; });
        EXPECT_EQ(camera->supportsStorageApi(-1), c.supported) << c.version;
    }
    // No version is set on these devices. The recorder itself and the kind 2 device say yes by
    // their kind, while a recorder's channel says no.
    auto recorder = makeDevice(1);
    EXPECT_TRUE(recorder->supportsStorageApi(-1));
    EXPECT_FALSE(recorder->supportsStorageApi(0));
    EXPECT_TRUE(makeDevice(2)->supportsStorageApi(0));

    auto multi = makeDevice(0);
    setMainSpec(*multi, [](DeviceModuleSpec& s) {
        s.supportMultiSensor = true;
        // The main spec's 1.0 is too old, so a "yes" from this device has to come from channel 1,
        // whose own slot holds 2.1.
        s.storageApiVersion = "1.0";
    });
    multi->ensureChannelCount(2);
    channel(*multi, 1)->setModuleSpec(makeSpec([](DeviceModuleSpec& s) { s.storageApiVersion = "2.1"; }));
    EXPECT_TRUE(multi->supportsStorageApi(1));
    EXPECT_FALSE(multi->supportsStorageApi(0));
    multi->setSupportMultiChannelRule(true);
    multi->setMultiSensorModes(kModePanoramaStitchCloseup);
    channel(*multi, 1)->updateBaseInfo([](ChannelBaseInfo& b) { b.channelType = 2; });
    EXPECT_TRUE(multi->supportsStorageApi(-1));  // the default channel (1) answers
}

// A yes needs an image record and a spec together, so the steps add them one at a time and expect
// no until both are there.
TEST(DeviceInfoQueries, ChannelCapabilityMatch) {
    auto d = makeDevice(0);
    auto image = std::make_shared<ImageCapability>();
    image->imageSceneModelRangeList = {"a", "b"};
    EXPECT_FALSE(d->getChannelCapabilityMatch(-1));
    d->getCapabilityCache().imageCapability.store(image);
    EXPECT_FALSE(d->getChannelCapabilityMatch(-1));  // no spec yet
    setMainSpec(*d, [](DeviceModuleSpec& s) { s.dayNightSubDivision = true; });
    EXPECT_TRUE(d->getChannelCapabilityMatch(-1));
    setMainSpec(*d, [](DeviceModuleSpec& s) {
        // dayNightSubDivision is still on, so this "no" comes from supportAdvancedImageScene,
        // which overrules it.
        s.dayNightSubDivision = true;
        s.supportAdvancedImageScene = true;
    });
    EXPECT_FALSE(d->getChannelCapabilityMatch(-1));
    setMainSpec(*d, [](DeviceModuleSpec& s) { s.dayNightSubDivision = true; });
    // The copy keeps the two-entry scene list that gave a yes before. What changes in the record
    // is sceneParaIndependent and a common list with a single entry.
    image = std::make_shared<ImageCapability>(*image);
    image->sceneParaIndependent = 1;
    image->imageSceneModelCommonRangeList = {"one"};
    d->getCapabilityCache().imageCapability.store(image);
    EXPECT_FALSE(d->getChannelCapabilityMatch(-1));
}

TEST(DeviceInfoQueries, FishEyeModes) {
    auto d = makeDevice(1);
    d->ensureChannelCount(1);
    // Entry 29 in the text is enough to make the channel a fisheye one, but supportsChannelFeature
    // stays no until a capability record is set for it.
    channel(*d, 0)->setCapabilityString(capabilityWith({29}));
    EXPECT_TRUE(d->isFishEyeDevice(0));
    EXPECT_FALSE(d->supportsChannelFeature(0));
    auto f = std::make_shared<FishEyeCapability>();
    f->supportWallMode = true;
    // Seven ceiling modes are declared and listed, but only the first five are read; the wall
    // count of 2 cuts its list to 0 and 1. The ceiling set is returned although supportsFishEyeTop
    // says no, so callers have to ask for the support flag separately.
    f->topDisplayMode = {0, 1, 2, 3, 4, 0, 1};
    f->topDisplayNum = 7;
    f->wallDisplayMode = {0, 1, 2, 3, 3};
    f->wallDisplayNum = 2;
    d->setFishEyeCapability(f, 0);
    EXPECT_TRUE(d->supportsChannelFeature(0));
    EXPECT_FALSE(d->supportsFishEyeTop(0));
    EXPECT_TRUE(d->supportsFishEyeWall(0));
    EXPECT_EQ(d->getFishEyeTopModes(0), (std::unordered_set<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(d->getFishEyeWallModes(0), (std::unordered_set<int32_t>{0, 1}));
    // The record was set for channel 0 only, so asking for the device itself gives an empty set
    // and not channel 0's modes.
    EXPECT_TRUE(d->getFishEyeTopModes(-1).empty());
    f = std::make_shared<FishEyeCapability>(*f);
    f->topDisplayNum = 50;
    f->topDisplayMode = {4};
    d->setFishEyeCapability(f, 0);
    EXPECT_EQ(d->getFishEyeTopModes(0), (std::unordered_set<int32_t>{4}));  // never past the list

    // A camera asked about itself answers from the fishEye flag of its spec; it has no capability
    // text here.
    auto camera = makeDevice(0);
    EXPECT_FALSE(camera->isFishEyeDevice(-1));
    setMainSpec(*camera, [](DeviceModuleSpec& s) { s.fishEye = true; });
    EXPECT_TRUE(camera->isFishEyeDevice(-1));
}

// The declared count, the list's length and the mounting's bound (five
// ceiling modes, four wall modes) each cut the set; distinct codes show
// which entries were taken.
TEST(DeviceInfoQueries, FishEyeModeCounts) {
    struct Case {
        const char* name;
        int32_t declared;
        size_t listed;
        std::unordered_set<int32_t> top;
        std::unordered_set<int32_t> wall;
    };
    const Case cases[] = {
        {"declared beyond both bounds", 7, 7, {10, 11, 12, 13, 14}, {20, 21, 22, 23}},
        {"declared below the bounds", 3, 7, {10, 11, 12}, {20, 21, 22}},
        {"list shorter than declared", 9, 2, {10, 11}, {20, 21}},
        {"negative count", -1, 7, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = makeDevice(0);
        auto f = std::make_shared<FishEyeCapability>();
        // Every entry gets its own code because the result is a set: repeated codes would merge
        // and hide an entry taken too many. Seven entries give 10 to 16 and 20 to 26, of which 10
        // to 14 and 20 to 23 may appear.
        for (size_t i = 0; i < c.listed; ++i) {
            f->topDisplayMode.push_back(10 + int32_t(i));
            f->wallDisplayMode.push_back(20 + int32_t(i));
        }
        // The same count is declared for both mountings. With 9 declared and 2 listed, two are
        // taken. The count is signed, and -1 must give an empty set; turned into an unsigned size
        // first, it would become a huge count.
        f->topDisplayNum = c.declared;
        f->wallDisplayNum = c.declared;
        d->setFishEyeCapability(f, -1);
        EXPECT_EQ(d->getFishEyeTopModes(-1), c.top);
        EXPECT_EQ(d->getFishEyeWallModes(-1), c.wall);
    }
}

}  // namespace

// Stands outside the unnamed namespace and its using directive, so the device types are written
// with their full names.
TEST(DeviceInfoQueries, ManualLensRows) {
    struct Row {
        const char* name;
        bool iris, imageCapability, focus, haveImage;
        int32_t imageList;
        bool wantIris, wantLens;
    };
    const std::vector<Row> rows = {
        {"nothing offered", false, false, false, false, 0, false, false},
        {"iris only", true, false, false, false, 0, true, false},
        {"lens: image capability, bit 0x20 and focus", false, true, true, true, 0x20, false, true},
        {"lens without focus", false, true, false, true, 0x20, false, false},
        {"lens without the image record", false, true, true, false, 0x20, false, false},
        {"lens without bit 0x20", false, true, true, true, 0x1F, false, false},
        {"lens without image capability", false, false, true, true, 0x20, false, false},
    };
    // One row meets all four lens conditions, and each of the four after it drops exactly one. The
    // value 0x1F has every bit below 0x20 set, so that row fails for the missing bit alone. Iris
    // depends on its own flag and doesn't bring the lens option with it.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        kbusiness::device::DeviceInfo d("CAM");
        auto spec = std::make_shared<kbusiness::device::DeviceModuleSpec>();
        spec->supportIris = row.iris;
        spec->imageCapability = row.imageCapability;
        spec->imageList = row.imageList;
        // The spec is filled before it is stored, so the slot receives a finished record.
        d.getMainModuleSpecSlot().store(spec);
        if (row.haveImage) {
            auto image = std::make_shared<kbusiness::device::ImageCapability>();
            image->supportFocus = row.focus;
            // The lock lasts until the end of this block, so it covers the setter and is released
            // before the queries below run.
            std::lock_guard<std::mutex> hold(d.getOperationMutex());
            d.setImageCapability(image, -1);
        }
        EXPECT_EQ(d.supportsIris(), row.wantIris);
        EXPECT_EQ(d.hasImageLensOption(), row.wantLens);
    }
}
