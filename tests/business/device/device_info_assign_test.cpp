/*
 * Checks what assigning one DeviceInfo to another carries over, by means of a table that pairs a
 * setter for each listed member with a reader that turns it into text. fillAll runs the setters
 * and readAll the readers in the same table order, so two devices are compared as two lists of
 * strings. The later tests look behind equal text at object identity: which records become
 * separate copies, which stay one object on both sides, and what callers still see through
 * pointers and references taken earlier. Some setters and readers lock the device's operation
 * mutex, so neither helper may run while the caller holds it.
 */
#include "business/device/device_info.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/business/device/device_fixture.h"

namespace {

using namespace devicetest;

std::string flag(bool on) { return on ? "1" : "0"; }

// Joins the members of a record into one text, or "none" for an empty
// pointer, so that a row compares a whole record in one expectation.
template <class T, class F>
std::string describe(const std::shared_ptr<T>& record, F&& fields) {
    // fields runs only on a record that exists. The explicit std::string gives both branches a
    // common type, which lets a reader such as the PIR row's return a plain literal.
    return record ? fields(*record) : std::string("none");
}

// Puts a comma after every number, the last one too, so {1, 23} and {12, 3} stay distinct. {10,
// 20} gives "10,20," and an empty list gives empty text.
std::string join(const std::vector<int32_t>& values) {
    std::string text;
    for (int32_t v : values) text += std::to_string(v) + ",";
    return text;
}

// A spec whose only change is the version "old channel" reads as 0/old channel/0: channel maximum,
// version, multi-sensor flag. Other spec fields are not compared, so a row has to change one of
// these three.
std::string describeSpec(GuardedPtr<DeviceModuleSpec>& slot) {
    return describe(slot.copyShared(), [](const DeviceModuleSpec& s) {
        return std::to_string(s.maxChannelNum) + "/" + s.appVersion + "/" + flag(s.supportMultiSensor);
    });
}

// The flag is one character, so the list can follow it directly: top mode on, modes 1, 2, 3 and
// four wall displays read as "11,2,3,/4".
std::string describeFishEye(const std::shared_ptr<FishEyeCapability>& record) {
    return describe(record, [](const FishEyeCapability& f) {
        return flag(f.supportTopMode) + join(f.topDisplayMode) + "/" + std::to_string(f.wallDisplayNum);
    });
}

// The count leads the text, so an empty table reads as "0:" and a copy with missing or extra
// channels differs at once. Each position below size() is dereferenced unchecked and must hold a
// channel.
std::string describeChannels(DeviceInfo& d) {
    std::string text = std::to_string(d.getChannelTable().size()) + ":";
    for (int p = 0; p < d.getChannelTable().size(); ++p) {
        auto ch = d.getChannelTable().channelAt(p);
        text += std::to_string(ch->getChannelId()) + "=" + ch->getName() + "/" + describeSpec(ch->getModuleSpecSlot()) + ";";
    }
    return text;
}

std::string describeNvrLists(DeviceInfo& d) {
    // std::mutex is not recursive, so the caller must not hold this lock already. Only the list's
    // length goes into the text, not what the entries contain.
    std::lock_guard<std::mutex> lock(d.getOperationMutex());
    return std::to_string(d.getNvrDeviceList().size());
}

std::string describeLteFlags(DeviceInfo& d) {
    std::lock_guard<std::mutex> lock(d.getOperationMutex());
    std::string text;
    // Reads indexes 0 to 5. With only flags 1 and 5 set the text is 010001, so a flag copied to
    // the wrong index would show.
    for (int i = 0; i < 6; ++i) text += flag(d.getLteCapabilityFlags()[i]);
    return text;
}

// One member of the whole record: how the source gets a value that a new
// device does not have, and how that member reads back.
struct Member {
    const char* name;
    // Must leave a value whose text differs from a new device's; the first test checks this for
    // each row. The device id row does nothing here, since the ids given to the constructors
    // already differ.
    std::function<void(DeviceInfo&)> set;
    std::function<std::string(DeviceInfo&)> read;
};

// The table is built on the first call and then shared by the tests. Row i is element i of what
// readAll returns, which the first test relies on to name a failing row.
const std::vector<Member>& members() {
    static const std::vector<Member> table = {
        {"device id", [](DeviceInfo&) {}, [](DeviceInfo& d) { return d.getDeviceId(); }},
        {"base record",
         [](DeviceInfo& d) {
             d.setAlias("front door");
             d.setMac("00:11:22:33:44:55");
             d.setDeviceType(kKindRecorder);
         },
         [](DeviceInfo& d) { return d.getAlias() + "/" + d.getMac() + "/" + std::to_string(d.getDeviceType()); }},
        {"main module spec",
         [](DeviceInfo& d) { setMainSpec(d, [](DeviceModuleSpec& s) { s.maxChannelNum = 3; s.appVersion = "main"; }); },
         [](DeviceInfo& d) { return describeSpec(d.getMainModuleSpecSlot()); }},
        {"multi-sensor module spec",
         [](DeviceInfo& d) {
             d.getMultiSensorModuleSpecSlot().store(makeSpec([](DeviceModuleSpec& s) { s.supportMultiSensor = true; }));
         },
         [](DeviceInfo& d) { return describeSpec(d.getMultiSensorModuleSpecSlot()); }},
        {"whole-device module spec",
         [](DeviceInfo& d) {
             d.getWholeDeviceModuleSpecSlot().store(makeSpec([](DeviceModuleSpec& s) { s.appVersion = "whole"; }));
         },
         [](DeviceInfo& d) { return describeSpec(d.getWholeDeviceModuleSpecSlot()); }},
        {"channel table",
         [](DeviceInfo& d) {
             // The channels must exist before channels 1 and 2 are dereferenced. Channel 0 stays
             // as created, so the row covers an untouched channel, a renamed one and one with its
             // own spec.
             d.ensureChannelCount(3);
             channel(d, 1)->setName("yard");
             channel(d, 2)->setModuleSpec(makeSpec([](DeviceModuleSpec& s) { s.appVersion = "channel 2"; }));
         },
         describeChannels},
        {"motor capability",
         [](DeviceInfo& d) {
             auto motor = std::make_shared<MotorCapability>();
             motor->maxXSpeed = 9;
             motor->supportPreset = true;
             d.getCapabilityCache().motorCapability.store(motor);
         },
         [](DeviceInfo& d) {
             return describe(d.getCapabilityCache().motorCapability.load(), [](const MotorCapability& m) {
                 return std::to_string(m.maxXSpeed) + flag(m.supportPreset);
             });
         }},
        {"image capability",
         [](DeviceInfo& d) {
             auto image = std::make_shared<ImageCapability>();
             image->supportFocus = true;
             image->supplementLampTypeList = {"ir", "white"};
             d.getCapabilityCache().imageCapability.store(image);
         },
         [](DeviceInfo& d) {
             return describe(d.getCapabilityCache().imageCapability.load(), [](const ImageCapability& i) {
                 std::string text = flag(i.supportFocus);
                 for (const auto& t : i.supplementLampTypeList) text += "," + t;
                 return text;
             });
         }},
        {"battery capability",
         [](DeviceInfo& d) {
             auto battery = std::make_shared<BatteryCapability>();
             battery->batteryType = "li-ion";
             battery->lowPercentRange = {10, 20};
             battery->batteryManageEntryUnsupported = false;
             d.setBatteryCapability(battery);
         },
         [](DeviceInfo& d) {
             return describe(d.getBatteryCapability(), [](const BatteryCapability& b) {
                 return b.batteryType + join(b.lowPercentRange) + flag(b.batteryManageEntryUnsupported);
             });
         }},
        {"low-power capability",
         [](DeviceInfo& d) {
             auto lowPower = std::make_shared<LowPowerCapability>();
             lowPower->wakeupTime = 45;
             lowPower->powerModeList.resize(2);
             d.setLowPowerCapability(lowPower);
         },
         [](DeviceInfo& d) {
             return describe(d.getLowPowerCapability(), [](const LowPowerCapability& l) {
                 return std::to_string(l.wakeupTime) + "/" + std::to_string(l.powerModeList.size());
             });
         }},
        {"PIR capability",
         [](DeviceInfo& d) { d.setPirDetCapability(std::make_shared<PirDetCapability>()); },
         [](DeviceInfo& d) { return describe(d.getPirDetCapability(), [](const PirDetCapability&) { return "set"; }); }},
        {"speed scales",
         [](DeviceInfo& d) {
             d.setSpeedScaleList(std::make_shared<std::vector<SpeedScale>>(std::vector<SpeedScale>{{1, 4}, {8, 1}}));
         },
         [](DeviceInfo& d) {
             return describe(d.getSpeedScaleList(), [](const std::vector<SpeedScale>& list) {
                 std::string text;
                 for (const auto& s : list) text += std::to_string(s.numerator) + "/" + std::to_string(s.denominator) + ";";
                 return text;
             });
         }},
        {"fish-eye capability",
         [](DeviceInfo& d) {
             auto fishEye = std::make_shared<FishEyeCapability>();
             fishEye->supportTopMode = true;
             fishEye->topDisplayMode = {1, 2, 3};
             fishEye->wallDisplayNum = 4;
             d.getCapabilityCache().fishEyeCapability.store(fishEye);
         },
         [](DeviceInfo& d) { return describeFishEye(d.getCapabilityCache().fishEyeCapability.copyShared()); }},
        {"mobile-network flags",
         [](DeviceInfo& d) {
             // The guard ends with this setter, which leaves describeLteFlags free to take the
             // same mutex afterwards.
             std::lock_guard<std::mutex> lock(d.getOperationMutex());
             d.getLteCapabilityFlags()[1] = true;
             d.getLteCapabilityFlags()[5] = true;
         },
         describeLteFlags},
        {"device flags",
         [](DeviceInfo& d) {
             d.setSupportMultiChannelRule(true);
             d.setSupportIpcActivate(true);
             d.setPasswordStrengthVersion2(true);
             d.setCustomAreaCompensation(true);
             d.setSkipMacCheck(true);
             d.setCapabilityFlag(true);
             d.setActivated(true);
             d.setMultiSensorModes(kModePanoramaStitching | kModeZoomDual);
         },
         [](DeviceInfo& d) {
             // The mode bits go last: they print as a decimal number of varying length, while each
             // flag before them takes one character.
             return flag(d.isChannelStyleDevice()) + flag(d.supportsIpcActivate()) + flag(d.isPasswordStrengthVersion2()) +
                    flag(d.hasCustomAreaCompensation()) + flag(d.isMacCheckSkipped()) + flag(d.getCapabilityFlag()) +
                    std::to_string(d.getMultiSensorModes());
         }},
        {"recorder channel-manager flags",
         [](DeviceInfo& d) {
             d.setEncodeAdaptEnabled(true);
             d.setSmartCodecEnabled(true);
         },
         [](DeviceInfo& d) { return flag(d.isEncodeAdaptEnabled()) + flag(d.isSmartCodecEnabled()); }},
        {"recorder device list",
         [](DeviceInfo& d) {
             std::lock_guard<std::mutex> lock(d.getOperationMutex());
             d.getNvrDeviceList().resize(2);
         },
         describeNvrLists},
        {"simple mode",
         [](DeviceInfo& d) {
             LumWSimpleMode mode;
             mode.enable = true;
             mode.notify = true;
             d.setSimpleMode(mode);
         },
         [](DeviceInfo& d) {
             return describe(d.getSimpleMode(), [](const LumWSimpleMode& m) {
                 return flag(m.enable) + flag(m.autoAdd) + flag(m.notify);
             });
         }},
        {"camera activation",
         [](DeviceInfo& d) {
             IpcActivationInfo activation;
             activation.mode = 2;
             d.setIpcActivation(activation);
         },
         [](DeviceInfo& d) {
             return describe(d.getIpcActivation(), [](const IpcActivationInfo& a) { return std::to_string(a.mode); });
         }},
        {"clock record",
         [](DeviceInfo& d) {
             ClockInfo clock;
             clock.ntpServer = "pool.example";
             d.setClockInfo(clock);
         },
         [](DeviceInfo& d) {
             return describe(d.getClockInfo(), [](const ClockInfo& c) { return c.ntpServer; });
         }},
        {"SD cards",
         [](DeviceInfo& d) {
             DeviceSDInfo card;
             card.diskName = "sd0";
             d.setSdCards({card});
         },
         [](DeviceInfo& d) {
             return describe(d.getSdCards(), [](const std::vector<DeviceSDInfo>& cards) {
                 // An empty list gives empty text and an empty pointer gives "none", so the two
                 // cases stay apart, and cards[0] is not read from an empty list.
                 return cards.empty() ? std::string() : cards[0].diskName;
             });
         }},
        {"storage setting",
         [](DeviceInfo& d) { d.setHdExtend({3, 7}); },
         [](DeviceInfo& d) {
             auto extend = d.getHarddiskExtend();
             return std::to_string(extend.first) + "/" + std::to_string(extend.second);
         }},
        {"access point and connection-update records",
         [](DeviceInfo& d) {
             // The reader of this row dereferences both records without a check, and readAll also
             // runs on new devices, so both getters must return a record even before these
             // updates.
             d.updateWlanApInfo([](WlanApInfo& ap) { ap.ssid = "halvo-ap"; });
             d.updateConnectUpdateInfo([](ConnectUpdateInfo& c) { c.flags[4] = true; });
         },
         [](DeviceInfo& d) { return d.getWlanApInfo()->ssid + flag(d.getConnectUpdateInfo()->flags[4]); }},
    };
    return table;
}

void fillAll(DeviceInfo& d) {
    for (const auto& m : members()) m.set(d);
}

// Every member's read-back, in table order.
std::vector<std::string> readAll(DeviceInfo& d) {
    std::vector<std::string> values;
    for (const auto& m : members()) values.push_back(m.read(d));
    return values;
}

TEST(DeviceInfoAssign, EveryMemberReadsBackOnTheTarget) {
    DeviceInfo source("dev-source");
    fillAll(source);
    DeviceInfo target("dev-target");
    const auto before = readAll(target);
    const auto expected = readAll(source);

    // The id is part of what is copied, so the target reads "dev-source" from here on.
    target = source;

    const auto after = readAll(target);
    for (size_t i = 0; i < members().size(); ++i) {
        SCOPED_TRACE(members()[i].name);
        // A row whose value a new device already has would prove nothing.
        EXPECT_NE(before[i], expected[i]);
        EXPECT_EQ(after[i], expected[i]);
    }
    // Reads the source again, since an assignment that moved records out of it would still leave
    // the target looking right.
    EXPECT_EQ(readAll(source), expected) << "the source changed";
}

// The reverse direction: the target is full and the source is new, so an assignment that skipped
// empty members would leave old values behind.
TEST(DeviceInfoAssign, EmptySourceMembersEmptyTheTarget) {
    DeviceInfo source("dev-source");
    DeviceInfo target("dev-target");
    fillAll(target);
    auto battery = target.getBatteryCapability();
    auto fishEye = target.getCapabilityCache().fishEyeCapability.copyShared();

    target = source;

    EXPECT_EQ(readAll(target), readAll(source));
    // Holders of the records the target dropped keep them whole.
    ASSERT_TRUE(battery);
    EXPECT_EQ(battery->batteryType, "li-ion");
    ASSERT_TRUE(fishEye);
    EXPECT_EQ(fishEye->topDisplayMode, (std::vector<int32_t>{1, 2, 3}));
}

TEST(DeviceInfoAssign, CapabilityRecordsAreCopiesNotAliases) {
    DeviceInfo source("dev-source");
    fillAll(source);
    DeviceInfo target("dev-target");
    target = source;

    // Same value, own object.
    EXPECT_NE(target.getBatteryCapability(), source.getBatteryCapability());
    EXPECT_NE(target.getLowPowerCapability(), source.getLowPowerCapability());
    EXPECT_NE(target.getSpeedScaleList(), source.getSpeedScaleList());
    EXPECT_NE(target.getSimpleMode(), source.getSimpleMode());
    EXPECT_NE(target.getCapabilityCache().motorCapability.load(), source.getCapabilityCache().motorCapability.load());

    // Changing the source's records afterwards leaves the target's alone.
    const auto copied = readAll(target);
    // These edits go through the pointers the source hands out and change its stored objects in
    // place. If the target held the same object, the 99 would show up in its battery row.
    source.getBatteryCapability()->lowPercentRange.push_back(99);
    source.getLowPowerCapability()->powerModeList.clear();
    source.getSpeedScaleList()->clear();
    source.getSimpleMode()->autoAdd = true;
    source.getCapabilityCache().motorCapability.load()->maxXSpeed = 1;
    source.getCapabilityCache().imageCapability.load()->supplementLampTypeList.clear();
    source.getCapabilityCache().fishEyeCapability.updateWith([](const std::shared_ptr<FishEyeCapability>& f) {
        f->topDisplayMode.clear();
    });
    source.getMainModuleSpecSlot().updateWith([](const std::shared_ptr<DeviceModuleSpec>& s) { s->appVersion = "later"; });
    source.getMultiSensorModuleSpecSlot().store(nullptr);
    source.getWholeDeviceModuleSpecSlot().resetToDefaults();
    {
        std::lock_guard<std::mutex> lock(source.getOperationMutex());
        source.getLteCapabilityFlags()[0] = true;
        source.getNvrDeviceList().clear();
    }
    source.setEncodeAdaptEnabled(false);
    source.setActivated(false);
    source.setMultiSensorModes(0);
    EXPECT_EQ(readAll(target), copied);
}

// These records are handed over by pointer, unlike the capability records above. Comparing shared
// pointers compares addresses, so equal contents in two separate objects would fail.
TEST(DeviceInfoAssign, PublishedRecordsAndChannelsAreShared) {
    DeviceInfo source("dev-source");
    fillAll(source);
    DeviceInfo target("dev-target");
    target = source;

    EXPECT_EQ(target.getBaseInfo(), source.getBaseInfo());
    EXPECT_EQ(target.getClockInfo(), source.getClockInfo());
    EXPECT_EQ(target.getSdCards(), source.getSdCards());
    EXPECT_EQ(target.getStorageSetting(), source.getStorageSetting());
    EXPECT_EQ(target.getIpcActivation(), source.getIpcActivation());
    ASSERT_EQ(target.getChannelTable().size(), 3);
    // Both tables hold the very same channel objects, so a change made to a channel through one
    // device is seen through the other as well.
    for (int p = 0; p < 3; ++p) EXPECT_EQ(target.getChannelTable().channelAt(p), source.getChannelTable().channelAt(p));

    // Publishing a new record on the source does not reach the target.
    source.setAlias("back door");
    // Holds because setAlias leaves the record that both devices point to untouched; an edit in
    // place would read "back door" here.
    EXPECT_EQ(target.getAlias(), "front door");
}

// The target starts with a fish-eye record of its own. The assignment must not write the source's
// values into that object, because anyone still holding it would see them change.
TEST(DeviceInfoAssign, HoldersOfTheTargetsFishEyeRecordKeepTheOldValues) {
    DeviceInfo source("dev-source");
    fillAll(source);
    DeviceInfo target("dev-target");
    auto old = std::make_shared<FishEyeCapability>();
    old->wallDisplayNum = 11;
    target.getCapabilityCache().fishEyeCapability.store(old);

    target = source;

    EXPECT_EQ(old->wallDisplayNum, 11);
    EXPECT_EQ(describeFishEye(target.getCapabilityCache().fishEyeCapability.copyShared()), "1" + join({1, 2, 3}) + "/4");
}

// The source has no channels, so the assignment takes both channels out of the target's table
// while a reference into one of them is still in use.
TEST(DeviceInfoAssign, ChannelsTheTargetHeldOutliveTheCopy) {
    DeviceInfo source("dev-source");
    DeviceInfo target("dev-target");
    target.setDeviceType(kKindRecorder);
    target.ensureChannelCount(2);
    channel(target, 1)->setModuleSpec(makeSpec([](DeviceModuleSpec& s) { s.appVersion = "old channel"; }));
    // A reference into a channel's slot, as getModuleSpecSlot hands out.
    GuardedPtr<DeviceModuleSpec>& slot = target.getModuleSpecSlot(1);
    // A weak pointer adds no owner, so it tells whether something other than this test keeps the
    // channel alive. The slot reference does not keep it alive either.
    std::weak_ptr<ChannelInfo> held = channel(target, 1);

    target = source;

    EXPECT_EQ(target.getChannelTable().size(), 0);
    // The slot reference is valid only while the channel exists, so this has to hold for the next
    // line to read a live object.
    EXPECT_FALSE(held.expired());
    EXPECT_EQ(describeSpec(slot), "0/old channel/0");
}

// Equal text is not enough here: the motor record and the first channel must be the same objects
// afterwards, so a self-assignment may not even replace them with equal copies. Source and target
// are one object, so an assignment that cleared the target first would lose the values it is about
// to read.
TEST(DeviceInfoAssign, SelfAssignmentChangesNothing) {
    DeviceInfo device("dev-self");
    fillAll(device);
    const auto before = readAll(device);
    auto motor = device.getCapabilityCache().motorCapability.load();
    auto fishEyeHolder = device.getCapabilityCache().fishEyeCapability.copyShared();
    auto firstChannel = device.getChannelTable().channelAt(0);

    DeviceInfo& same = device;
    device = same;

    EXPECT_EQ(readAll(device), before);
    EXPECT_EQ(device.getCapabilityCache().motorCapability.load(), motor);
    EXPECT_EQ(device.getChannelTable().channelAt(0), firstChannel);
    EXPECT_EQ(describeFishEye(fishEyeHolder), describeFishEye(device.getCapabilityCache().fishEyeCapability.copyShared()));
}

TEST(DeviceInfoAssign, AssigningTwiceGivesTheSameRecord) {
    DeviceInfo source("dev-source");
    fillAll(source);
    DeviceInfo target("dev-target");
    target = source;
    const auto once = readAll(target);
    target = source;
    EXPECT_EQ(readAll(target), once);
    // Three and not six: the second assignment replaces the table's contents and does not append
    // to them.
    EXPECT_EQ(target.getChannelTable().size(), 3);
}

}  // namespace
