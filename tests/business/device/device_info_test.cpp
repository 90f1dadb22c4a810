/*
 * Checks how a device held in memory answers before and after its parts exist, and how calls with
 * a channel number find their target. The base record is published as copies: a setter replaces
 * it, and a pointer taken earlier stays as it was. A negative channel number stands for the device
 * itself. Many answers also depend on the device type, where type 1 is a recorder whose channels
 * carry their own data, so the tests pair a recorder with a camera of type 0.
 */
#include "business/device/device_info.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/business/device/device_fixture.h"
#include "tests/support/temp_dir.h"
#include "util/log/log.h"

namespace {

using namespace devicetest;

using SpecPtr = const std::shared_ptr<DeviceModuleSpec>&;

TEST(DeviceInfo, FreshDeviceAnswersNothing) {
    DeviceInfo d("id");
    EXPECT_EQ(d.getDeviceId(), "id");
    EXPECT_EQ(&d.getModuleSpecSlot(-1), &d.getMainModuleSpecSlot());
    EXPECT_EQ(d.getPtzSupport(-1), 0);
    EXPECT_FALSE(d.supportsPtz(-1));
    EXPECT_FALSE(d.supportsVideoDownload());
    EXPECT_EQ(d.getMaxChannelNum(), 0);
    EXPECT_EQ(d.getMultiSensorMode(), -1);
    EXPECT_EQ(d.getPTZCapability(-1), nullptr);
    EXPECT_EQ(d.getChannelTable().size(), 0);
    EXPECT_EQ(d.getSdCardCount(), 0);
    EXPECT_FALSE(d.isStitchCloseupChannel(0));
}

TEST(DeviceInfo, BaseRecordOnlyWhenAskedToCreate) {
    DeviceInfo d("id");
    // Getters like this one answer with the default while no base record exists, and they do not
    // create one.
    EXPECT_EQ(d.getPort(), 80u);
    EXPECT_EQ(d.getAlias(), "");
    EXPECT_FALSE(d.isTrusteeDevice(0));
    EXPECT_EQ(d.getStorageSetting(), nullptr);
    d.setSupportAIPluginRemoteUpgrade(true);  // needs an existing record
    EXPECT_EQ(d.getPort(), 80u);
    EXPECT_FALSE(d.isNvr());
    EXPECT_EQ(d.getDeviceSubType(), 0);
    EXPECT_EQ(d.getDeviceType(), 0);  // creates a default record
    auto b = d.getBaseInfo();
    EXPECT_EQ(b->videoPort, 8080u);
    // The flag set before the record existed was dropped, not remembered for later. Call that
    // setter only once something has created the record.
    EXPECT_FALSE(b->supportAIPluginRemoteUpgrade);
    EXPECT_EQ(d.getUsername(), "");
}

TEST(DeviceInfo, SettersCreateTheRecordWithItsDefaults) {
    DeviceInfo d("id");
    d.setAlias("Front");
    auto b = d.getBaseInfo();
    EXPECT_EQ(b->alias, "Front");
    EXPECT_EQ(b->port, 80u);
    EXPECT_EQ(b->videoPort, 8080u);
    d.setSupportAIPluginRemoteUpgrade(true);
    EXPECT_TRUE(d.getBaseInfo()->supportAIPluginRemoteUpgrade);
    d.setNameForNVD("n");
    d.setAddress("10.0.0.2");
    d.setMac("aa");
    d.setUsername("admin");
    d.setPassword("pw");
    d.setFirmwareVersion("f");
    d.setHardwareVersion("h");
    d.setDeviceModel("m");
    d.setToken("t");
    d.setDeviceType(1);
    d.setSubType(7);
    EXPECT_EQ(d.getNameForNVD(), "n");
    EXPECT_EQ(d.getAddress(), "10.0.0.2");
    EXPECT_EQ(d.getMac(), "aa");
    EXPECT_EQ(d.getUsername(), "admin");
    EXPECT_EQ(d.getPassword(), "pw");
    EXPECT_EQ(d.getFirmwareVersion(), "f");
    EXPECT_EQ(d.getHardwareVersion(), "h");
    EXPECT_EQ(d.getDeviceModel(), "m");
    EXPECT_EQ(d.getToken(), "t");
    EXPECT_EQ(d.getDeviceType(), 1);
    EXPECT_EQ(d.getDeviceSubType(), 7);
    EXPECT_TRUE(d.isNvr());
    d.setDeviceType(5);
    EXPECT_FALSE(d.isNvr());
    d.setDeviceType(1);
    EXPECT_EQ(b->alias, "Front");  // an older copy stays as it was
    d.setAlias(d.getBaseInfo()->alias);  // handing it its own value changes nothing
    EXPECT_EQ(d.getAlias(), "Front");
}

TEST(DeviceInfo, SetBaseInfoReplacesTheRecord) {
    DeviceInfo d("id");
    auto old = d.getBaseInfo();
    DeviceBaseInfo info;
    info.alias = "new";
    d.setBaseInfo(info);
    EXPECT_EQ(d.getAlias(), "new");
    // The earlier pointer still shows the old empty alias, because the record is exchanged as a
    // whole and not written into.
    EXPECT_EQ(old->alias, "");
}

TEST(DeviceInfo, StatusFlags) {
    DeviceInfo d("id");
    // -1 means that the item was never set, which is different from 0, a set "no".
    EXPECT_EQ(d.getStatusFlag(0), -1);
    d.setStatusFlag(1, 0);
    EXPECT_EQ(d.getStatusFlag(0), 1);
    EXPECT_TRUE(d.isStatusFlagSet(0));
    d.setStatusFlag(0, 2);
    // Each item takes two bits, starting at twice its number: the lower one says "no", the upper
    // one "yes". Item 0 set to 1 gives 0x2, and item 2 set to 0 gives 1 << 4 = 0x10, together
    // 0x12.
    EXPECT_EQ(d.getBaseInfo()->state, 0x12u);
    EXPECT_FALSE(d.isStatusFlagSet(2));
}

TEST(DeviceInfo, TrusteeAndSharer) {
    DeviceInfo d("id");
    d.setStatusFlag(1, 0);
    d.getBaseInfo();
    // To change fields that have no setter used here, the test copies the record, edits the copy
    // and hands it back. Editing a fetched record would go round the exchange of copies.
    DeviceBaseInfo b = *d.getBaseInfo();
    b.isTrustee = true;
    b.isSharer = 3;
    d.setBaseInfo(b);
    EXPECT_TRUE(d.isTrusteeDevice(0));
    EXPECT_FALSE(d.isTrusteeDevice(1));
    EXPECT_TRUE(d.isSharerDevice(0));
    EXPECT_FALSE(d.isSharerDevice(2));
    b.state = 0;  // status item 0 not set
    d.setBaseInfo(b);
    EXPECT_FALSE(d.isTrusteeDevice(0));
    EXPECT_FALSE(d.isSharerDevice(0));
}

// Only an unset first status item (neither of bits 0 and 1) keeps the
// trustee and sharer marks from counting; an item that reads "no" (bit 0,
// with or without bit 1) still lets them count.
TEST(DeviceInfo, TrusteeAndSharerByFirstStatusItem) {
    struct Case {
        uint32_t state;
        int accessKind;
        bool counts;
    };
    // In 0x4 the bit belongs to item 1, so item 0 is unset and nothing counts; 0x6 adds bit 1 of
    // item 0 and counts. The last two cases show that a set item does not help when the access
    // kind is other than 0.
    const Case cases[] = {
        {0x0, 0, false}, {0x1, 0, true},  {0x2, 0, true},  {0x3, 0, true},
        {0x4, 0, false}, {0x6, 0, true},  {0x2, 1, false}, {0x2, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.state << " kind " << c.accessKind);
        DeviceInfo d("id");
        DeviceBaseInfo b;
        b.state = c.state;
        b.isTrustee = true;
        b.isSharer = 1;
        d.setBaseInfo(b);
        EXPECT_EQ(d.isTrusteeDevice(c.accessKind), c.counts);
        EXPECT_EQ(d.isSharerDevice(c.accessKind), c.counts);
        // With both marks cleared the answer is no for each state in the table, so the status item
        // alone never makes a trustee or sharer.
        b.isTrustee = false;
        b.isSharer = 0;
        d.setBaseInfo(b);
        EXPECT_FALSE(d.isTrusteeDevice(c.accessKind));
        EXPECT_FALSE(d.isSharerDevice(c.accessKind));
    }
}

TEST(DeviceInfo, Activation) {
    auto camera = makeDevice(0);
    // A camera answers from activateStatus in its base record, while a recorder answers from the
    // value given to setActivated().
    EXPECT_FALSE(camera->isActivated());
    DeviceBaseInfo b = *camera->getBaseInfo();
    b.activateStatus = 1;
    camera->setBaseInfo(b);
    EXPECT_TRUE(camera->isActivated());

    auto recorder = makeDevice(1);
    b = *recorder->getBaseInfo();
    b.activateStatus = 1;
    recorder->setBaseInfo(b);
    EXPECT_FALSE(recorder->isActivated());  // ignores activateStatus
    recorder->setActivated(true);
    EXPECT_TRUE(recorder->isActivated());
}

TEST(DeviceInfo, ModuleSpecSlotChoice) {
    auto d = makeDevice(0);
    // The steps below follow the order of choice. For -1 the channel-style rule wins over the
    // multi-sensor one, so the slot changes although supportMultiSensor stays set. A number in the
    // table selects that channel's slot, and one beyond it, like 7 of 3, falls back to the main
    // slot.
    setMainSpec(*d, [](DeviceModuleSpec& s) { s.supportMultiSensor = true; });
    EXPECT_EQ(&d->getModuleSpecSlot(-1), &d->getMultiSensorModuleSpecSlot());
    d->setSupportMultiChannelRule(true);
    EXPECT_TRUE(d->isChannelStyleDevice());
    EXPECT_EQ(&d->getModuleSpecSlot(-1), &d->getWholeDeviceModuleSpecSlot());
    d->ensureChannelCount(3);
    EXPECT_EQ(&d->getModuleSpecSlot(1), &channel(*d, 1)->getModuleSpecSlot());
    EXPECT_EQ(&d->getModuleSpecSlot(7), &d->getMainModuleSpecSlot());
}

TEST(DeviceInfo, ChannelGrowth) {
    DeviceInfo d("id");
    d.ensureChannelCount(0);
    EXPECT_EQ(d.getChannelTable().size(), 0);
    d.ensureChannelCount(4);
    ASSERT_EQ(d.getChannelTable().size(), 4);
    for (int p = 0; p < 4; ++p) EXPECT_EQ(d.getChannelTable().channelAt(p)->getChannelId(), p);
    auto first = d.getChannelTable().channelAt(0);
    // Asking for fewer channels than there are does nothing; the table grows but does not shrink.
    // The step to 6 then adds channels 4 and 5 behind the existing ones.
    d.ensureChannelCount(2);
    EXPECT_EQ(d.getChannelTable().size(), 4);
    d.ensureChannelCount(6);
    ASSERT_EQ(d.getChannelTable().size(), 6);
    EXPECT_EQ(d.getChannelTable().channelAt(5)->getChannelId(), 5);
    EXPECT_EQ(d.getChannelTable().channelAt(0), first);  // never replaced
}

TEST(DeviceInfo, InitChannelsFollowsTheChannelCount) {
    auto solar = makeDevice(5);
    // A device of type 5 gets one channel whatever its spec reports, while the recorder below
    // takes the 16 from its spec.
    setMainSpec(*solar, [](DeviceModuleSpec& s) { s.maxChannelNum = 9; });
    solar->initChannels();
    EXPECT_EQ(solar->getChannelTable().size(), 1);

    auto recorder = makeDevice(1);
    setMainSpec(*recorder, [](DeviceModuleSpec& s) { s.maxChannelNum = 16; });
    recorder->initChannels();
    EXPECT_EQ(recorder->getChannelTable().size(), 16);
}

// A device-reported channel count is bounded before the table is grown.
TEST(DeviceInfo, ChannelCountIsBounded) {
    halvo::test::TempDir dir;
    // The log's outputs are shared by the whole process, so they are switched back to the console
    // below, before the file is read and before other tests run.
    kutil::Log::setOutputs(kutil::Log::OutputFile);
    kutil::Log::setFile(dir.file("log.txt"));
    auto recorder = makeDevice(1);
    setMainSpec(*recorder, [](DeviceModuleSpec& s) { s.maxChannelNum = 2147483647; });
    recorder->initChannels();
    EXPECT_EQ(recorder->getChannelTable().size(), 256);
    // 256 is the limit itself and still allowed, so this call must add no second message to the
    // one from initChannels().
    recorder->ensureChannelCount(256);
    kutil::Log::setOutputs(kutil::Log::OutputConsole);
    std::ifstream in(dir.file("log.txt"));
    std::stringstream text;
    text << in.rdbuf();
    const std::string log = text.str();
    size_t lines = 0;
    // Each search starts one character past the last hit, so the loop counts every occurrence and
    // ends when none is left.
    for (size_t at = log.find("Too many device channel"); at != std::string::npos;
         at = log.find("Too many device channel", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u);
}

TEST(DeviceInfo, DefaultChannel) {
    auto camera = makeDevice(0);
    EXPECT_EQ(camera->getDefaultChannel(-1), 0);  // empty table
    camera->ensureChannelCount(3);
    auto setType = [&](int id, int type) {
        channel(*camera, id)->updateBaseInfo([type](ChannelBaseInfo& b) { b.channelType = type; });
    };
    setType(0, 1);
    setType(1, 0);
    setType(2, 2);
    EXPECT_EQ(camera->getDefaultChannel(-1), 0);  // no wanted type: the first channel
    // With both modes set the stitch mode comes first and looks for type 2, which is channel 2.
    // With the other mode alone the search is for type 0 and finds channel 1.
    camera->setMultiSensorModes(kModePanoramaStitchCloseup | kModePanoramaCloseup);
    EXPECT_EQ(camera->getDefaultChannel(-1), 2);
    camera->setMultiSensorModes(kModePanoramaCloseup);
    EXPECT_EQ(camera->getDefaultChannel(-1), 1);
    setType(1, 2);
    EXPECT_EQ(camera->getDefaultChannel(-1), 0);  // nothing of type 0

    auto recorder = makeDevice(1);
    recorder->ensureChannelCount(4);
    // On a recorder the wanted channel's own data decides. Channel 2 has no stitch mark yet, so
    // the answer is 0.
    EXPECT_EQ(recorder->getDefaultChannel(2), 0);
    channel(*recorder, 2)->updateBaseInfo([](ChannelBaseInfo& b) {
        b.supportPanoramaStitchCloseup = true;
        b.mainChannel = 4;
    });
    // mainChannel counts from 1, so 4 stands for index 3. Channel 9 is not in the table and falls
    // back to 0.
    EXPECT_EQ(recorder->getDefaultChannel(2), 3);
    EXPECT_EQ(recorder->getDefaultChannel(9), 0);

    camera->setSupportMultiChannelRule(true);
    camera->setMultiSensorModes(kModePanoramaStitchCloseup);
    // A negative number is resolved through the default channel; a number from 0 up is returned as
    // given.
    EXPECT_EQ(camera->resolveChannelIndex(-1), 1);  // channel 1 is now the first of type 2
    EXPECT_EQ(camera->resolveChannelIndex(1), 1);
}

TEST(DeviceInfo, LazyMembersAreCreatedOnce) {
    DeviceInfo d("id");
    auto a = d.getConnectUpdateInfo();
    // The first call creates the object and later calls hand out the same one, so holders share
    // it, unlike the base record with its copies.
    EXPECT_EQ(a, d.getConnectUpdateInfo());
    for (bool f : a->flags) EXPECT_FALSE(f);
    auto w = d.getWlanApInfo();
    EXPECT_EQ(w->ssid, "");
    EXPECT_EQ(w->status, 0);
    EXPECT_EQ(w, d.getWlanApInfo());
}

TEST(DeviceInfo, ModuleSpecSupported) {
    auto camera = makeDevice(0);
    // A camera ignores the channel number and stores the answer in its base record. A recorder
    // stores it in the channel named, and in its base record only for -1.
    camera->setModuleSpecSupported(true, 3);
    EXPECT_FALSE(camera->getBaseInfo()->notSupportModuleSpec);
    camera->setModuleSpecSupported(false, -1);
    EXPECT_TRUE(camera->isModuleSpecUnsupported(-1));

    auto recorder = makeDevice(1);
    recorder->ensureChannelCount(3);
    recorder->setModuleSpecSupported(false, 2);
    EXPECT_TRUE(channel(*recorder, 2)->baseInfo()->notSupportModuleSpecProtocol);
    EXPECT_FALSE(channel(*recorder, 1)->baseInfo()->notSupportModuleSpecProtocol);
    EXPECT_FALSE(recorder->getBaseInfo()->notSupportModuleSpec);
    EXPECT_TRUE(recorder->isModuleSpecUnsupported(2));
    EXPECT_FALSE(recorder->isModuleSpecUnsupported(1));
    // An unknown channel counts as unsupported, so a caller need not check the number first.
    EXPECT_TRUE(recorder->isModuleSpecUnsupported(9));  // no such channel
    recorder->setModuleSpecSupported(false, -1);
    EXPECT_TRUE(recorder->getBaseInfo()->notSupportModuleSpec);
    recorder->setModuleSpecSupported(false, 9);  // nothing to store into
}

TEST(DeviceInfo, ChannelNames) {
    auto camera = makeDevice(0);
    camera->ensureChannelCount(4);
    // A camera has one name for the whole device, so naming channel 3 sets the alias and leaves
    // the channel's own name empty.
    camera->setChannelName(3, "Yard");
    EXPECT_EQ(camera->getAlias(), "Yard");
    EXPECT_EQ(channel(*camera, 3)->getName(), "");

    auto recorder = makeDevice(1);
    recorder->ensureChannelCount(3);
    channel(*recorder, 1)->setActive(true);
    recorder->setChannelName(1, "Gate");
    recorder->setChannelName(0, "Hall");
    recorder->setChannelName(7, "None");
    EXPECT_EQ(channel(*recorder, 1)->getName(), "Gate");
    // The shown label counts from 1, so channel 1 reads 2. Its name is appended because the
    // channel is active; channel 0 was named "Hall" but is not active and shows the bare label.
    EXPECT_EQ(channel(*recorder, 1)->getNameForUI(), "通道2-Gate");
    EXPECT_EQ(channel(*recorder, 0)->getNameForUI(), "通道1");
    EXPECT_EQ(recorder->getAlias(), "");
}

TEST(DeviceInfo, ChannelSubType) {
    auto recorder = makeDevice(1, 9);
    recorder->ensureChannelCount(2);
    channel(*recorder, 1)->updateBaseInfo([](ChannelBaseInfo& b) { b.devSubType = 12; });
    // -1 asks for the device's own subtype, 9. An unknown channel gives -1, not the device's
    // value.
    EXPECT_EQ(recorder->getChannelSubType(-1), 9);
    EXPECT_EQ(recorder->getChannelSubType(1), 12);
    EXPECT_EQ(recorder->getChannelSubType(3), -1);
}

TEST(DeviceInfo, SettingRecordRouting) {
    auto d = makeDevice(1);
    d->ensureChannelCount(2);
    d->setSettingFlag(true, 7);  // no channel 7: the device's record
    EXPECT_TRUE(d->getSettingFlag(-1));
    EXPECT_FALSE(d->getSettingFlag(1));
    d->setSettingFlag(true, 1);
    EXPECT_TRUE(d->getSettingFlag(1));
    // The value comes first and the channel second: this turns loop recording on in the device's
    // record, and channel 0 does not inherit it.
    d->setLoopRecordEnabled(1, -1);
    EXPECT_TRUE(d->isLoopRecordEnabled(-1));
    EXPECT_FALSE(d->isLoopRecordEnabled(0));
    EXPECT_EQ(d->getSettingRecord(-1), d->getSettingRecord(-5));

    int32_t a = -1, b = -1, c = -1;
    DeviceInfo fresh("x");
    fresh.getLoopRecordSettings(a, b, c);
    // The outputs are written only when there is a record, so a caller must set them beforehand to
    // notice that nothing came back.
    EXPECT_EQ(a, -1);  // untouched without a record
    d->getLoopRecordSettings(a, b, c);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(c, 0);
}

TEST(DeviceInfo, RecorderChannelManagerData) {
    auto d = makeDevice(1);
    d->setEncodeAdaptEnabled(true);
    d->setSmartCodecEnabled(true);
    EXPECT_TRUE(d->isEncodeAdaptEnabled());
    EXPECT_TRUE(d->isSmartCodecEnabled());
    LumWSimpleMode mode;
    mode.autoAdd = true;
    mode.notify = true;
    d->setSimpleMode(mode);
    EXPECT_TRUE(d->getSimpleMode()->autoAdd);
    // This field was not set above and keeps its starting value; the record is stored as given.
    EXPECT_FALSE(d->getSimpleMode()->enable);
    IpcActivationInfo activation;
    activation.mode = 2;
    activation.ciphertext = "c";
    d->setIpcActivation(activation);
    EXPECT_EQ(d->getIpcActivation()->mode, 2);
    EXPECT_EQ(d->getIpcActivation()->ciphertext, "c");
    EXPECT_TRUE(d->getNvrDeviceList().empty());
    d->setCapabilityFlag(true);
    EXPECT_TRUE(d->getCapabilityFlag());
}

TEST(DeviceInfo, StitchCloseupChannelOnRecordersOnly) {
    auto recorder = makeDevice(1);
    recorder->ensureChannelCount(2);
    channel(*recorder, 0)->updateBaseInfo([](ChannelBaseInfo& b) {
        b.supportPanoramaStitchCloseup = true;
        b.subChannel = 1;
    });
    // Channel 0 carries the mark and points to channel 1 as its subChannel, but only channel 0
    // answers yes. Numbers outside the table answer no.
    EXPECT_TRUE(recorder->isStitchCloseupChannel(0));
    EXPECT_FALSE(recorder->isStitchCloseupChannel(1));
    EXPECT_FALSE(recorder->isStitchCloseupChannel(-1));
    EXPECT_FALSE(recorder->isStitchCloseupChannel(5));
    // The channel data stays as it was; changing the type alone turns the answer to no.
    recorder->setDeviceType(0);
    EXPECT_FALSE(recorder->isStitchCloseupChannel(0));
}

}  // namespace
