/*
 * Three tests let threads share one device. The first mixes appliers and getters freely and
 * asserts little beyond the final table, leaving the data races to the sanitizer. The other two
 * run one writer against a reader that holds the device's operation mutex and counts states that
 * must never be visible under it. Atomics tell the readers when writing has ended, and the threads
 * are joined before the final checks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "business/device/basic_info_dev_comm.h"
#include "business/device/capability_replies.h"
#include "tests/business/device/capability_fixtures.h"
#include "tests/business/device/device_fixture.h"
#include "tests/business/device/scripted_request.h"

// Appliers of every kind on one device from eight threads while readers
// query its capabilities and its channel table. Run under ThreadSanitizer.
namespace {

using namespace devicetest;

// A failed parse is recorded by EXPECT_EQ, and the reply is returned all the same: the ASSERT
// macros cannot be used in a function that returns a value.
CombinedCapabilityReply wholeReply() {
    CombinedCapabilityReply reply;
    DeviceResponse response;
    response.body = capabilitytest::fixtureText("whole_recorder.reply.json");
    EXPECT_EQ(parseNormalisedReply(reply, response, ChannelContext{}, {"scale_"}, {"capability"}), 0);
    return reply;
}

// Ids are decimal text counting from 1, so a count of 8 gives "1" to "8". The names carry a
// percent-encoded space.
ChmChannelInfoReply channelRows(int count) {
    ChmChannelInfoReply table;
    for (int id = 1; id <= count; ++id) {
        RawChannelInfo row;
        row.id = std::to_string(id);
        row.name = "cam%20" + std::to_string(id);
        row.capability = capabilityWith({kCapMicrophone, kCapSpeaker, kCapWhiteLamp});
        table.chm.chnInfo.push_back(row);
    }
    return table;
}

TEST(CapabilityAppliersConcurrency, WritersAndReadersOnOneDevice) {
    auto device = makeDevice(kKindRecorder);
    setMainSpec(*device, [](DeviceModuleSpec& s) {
        s.maxChannelNum = 8;
        s.audio = 0x3;
    });
    device->initChannels();
    // The replies are built before any thread starts and are shared by reference, so they have to
    // outlive the joins below.
    const CombinedCapabilityReply whole = wholeReply();
    const ChmChannelInfoReply table = channelRows(8);
    MultiSensorReply sensors;
    sensors.multiSensor.chnInfo.resize(2);
    sensors.multiSensor.chnInfo[0].sensorId = "1";
    sensors.multiSensor.chnInfo[1].sensorId = "2";
    sensors.multiSensor.commonModuleSpec.led = "1";
    RawDeviceBasicInfo basic;
    basic.deviceType = "NETWORKVIDEORECORDER";
    basic.mac = "00:11:22:33:44:55";

    constexpr int kWriters = 8;
    constexpr int kRounds = 40;
    // Starts at the full count instead of being raised by each writer, so a reader that runs early
    // cannot take zero for the end of the work.
    std::atomic<int> writersLeft{kWriters};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        // w is captured by value because the loop goes on changing it while the thread runs.
        threads.emplace_back([&, w] {
            const BasicInfoDevComm comm;
            for (int round = 0; round < kRounds; ++round) {
                // Channel and applier both follow from w + round: writer 3 in round 10 has 13, so
                // channel 13 % 9 - 1 = 3 and case 13 % 5 = 3. The sums run from 0 to 46 and the
                // pairs repeat after 45, so every channel meets every case. Changing the rounds or
                // writers may lose that coverage.
                const int channel = (w + round) % 9 - 1;  // -1 .. 7
                switch ((w + round) % 5) {
                    case 0: comm.applyWholeCapability(whole, device, channel); break;
                    case 1:
                        // Reset and update are two separate calls here, so other threads can run
                        // between them.
                        comm.resetChannels(device);
                        comm.updateChannelTable(table, device);
                        break;
                    case 2: comm.applyChannelModuleSpecs(sensors, device); break;
                    case 3: comm.applyBasicInfo(basic, device, channel); break;
                    default: comm.applySensorModuleSpecs(sensors, device, channel); break;
                }
            }
            writersLeft.fetch_sub(1);
        });
    }
    // Sums up what the readers get so that each result is used. The total depends on timing and
    // has no exact expected value.
    std::atomic<long> seen{0};
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&, r] {
            while (writersLeft.load() > 0) {
                for (int channel = -1; channel < 8; ++channel) {
                    if (auto ptz = device->getPTZCapability(channel)) seen += ptz->presetNumberMax > 0;
                    if (auto motor = device->getMotorCapability(channel)) seen += motor->minXCoord != 0;
                    if (auto image = device->getImageCommon(channel)) seen += image->supportFocus;
                    if (auto audio = device->getAudioCapability(channel)) seen += audio->numMicSampleRate;
                    if (auto fishEye = device->getFishEyeCapability(channel)) seen += fishEye->topDisplayNum;
                    seen += device->supportsPtz(channel) + device->isMultiSensor(channel);
                }
                DeviceChannelTable& channels = device->getChannelTable();
                // The size is asked for again at each step and a missing channel is skipped,
                // because writers may change the table between size() and channelAt().
                for (int p = 0; p < channels.size(); ++p) {
                    auto ch = channels.channelAt(p);
                    if (!ch) continue;
                    seen += ch->isActive() + int(ch->getNameForUI().size()) + ch->getChannelId();
                    seen += ch->getModuleSpecSlot().testWith([](auto s) { return s->led; });
                }
                if (auto scales = device->getSpeedScaleList()) seen += int(scales->size());
                seen += r + device->getDeviceType() + device->getAlias().size();
            }
        });
    }
    for (std::thread& t : threads) t.join();
    // With all writers joined, the outcome no longer depends on their order: the table must have
    // its eight rows whichever applier came last.
    EXPECT_EQ(device->getChannelTable().size(), 8);
    EXPECT_NE(device->getSpeedScaleList(), nullptr);
    EXPECT_GE(seen.load(), 0);
}

// A table read again is replaced in one locked section: a reader holding
// the operation mutex never sees the reset between the old rows and the new.
TEST(CapabilityAppliersConcurrency, ReplacedTableIsNeverSeenHalfDone) {
    auto device = makeDevice(kKindRecorder);
    setMainSpec(*device, [](DeviceModuleSpec& s) { s.maxChannelNum = 8; });
    const ChmChannelInfoReply table = channelRows(8);
    BasicInfoDevComm comm;
    // Fills the table before the writer starts, so the reader's very first pass can already expect
    // eight active channels.
    comm.replaceChannelTable(table, device);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 300; ++i) comm.replaceChannelTable(table, device);
        done = true;
    });
    int reads = 0;
    int halfDone = 0;
    // The second condition forces at least one pass even if the writer has finished before the
    // reader gets going.
    while (!done.load() || reads == 0) {
        // Taken anew for each pass, which lets the writer in between passes. std::mutex is not
        // recursive, so nothing called in this block may lock it again.
        std::lock_guard<std::mutex> lock(device->getOperationMutex());
        int active = 0;
        for (int i = 0; i < device->getChannelTable().size(); ++i) {
            auto channel = device->getChannelTable().channelAt(i);
            if (channel && channel->isActive()) ++active;
        }
        if (active != 8) ++halfDone;
        ++reads;
    }
    writer.join();
    EXPECT_EQ(halfDone, 0) << "of " << reads << " reads";
}

// A basic-information reply let through without the MAC check is stored
// and the allowance closed in one locked section: a reader holding the
// operation mutex never sees that round's reply stored with the allowance
// still open.
TEST(CapabilityAppliersConcurrency, StoredBasicInfoClosesTheMacAllowanceInTheSameSection) {
    auto device = makeDevice(kKindCamera);
    // Differs from the MAC in the scripted replies, so each round depends on the allowance to get
    // its reply stored.
    device->setMac("00:11:22:33:44:55");
    constexpr int kRounds = 2000;
    std::atomic<int> round{-1};
    std::atomic<bool> done{false};
    std::atomic<int> refused{0};
    std::thread writer([&] {
        const BasicInfoDevComm comm;
        for (int i = 0; i < kRounds; ++i) {
            auto request = halvo::test::device::ScriptedRequest::make();
            request->reply(R"({"error_code":0,"device_info":{"basic_info":{"mac":"66:77:88:99:aa:bb",)"
                           R"("device_type":"SURVEILLANCECAMERA","device_alias":"round-)" +
                           std::to_string(i) + R"("}}})");
            // Must come before the allowance is opened. In round 7 the reader may then see it open
            // with the alias still "round-6", which does not match 7. Opened first, it could be
            // seen together with round 6 and alias "round-6", and be counted wrongly.
            round.store(i);
            device->setSkipMacCheck(true);
            if (comm.getBasicInfo(request, device) != 0) ++refused;
            device->setMac("00:11:22:33:44:55");  // the stored reply named another MAC
        }
        done = true;
    });
    int reads = 0;
    int openAfterStore = 0;
    while (!done.load() || reads == 0) {
        std::lock_guard<std::mutex> lock(device->getOperationMutex());
        // Read in this order: the allowance of a later round is opened only
        // after that round is published, so it never matches an older alias.
        const bool open = device->isMacCheckSkipped();
        const std::string alias = device->getAlias();
        // The alias names the round whose reply was stored, so a match while the allowance is open
        // means that the store became visible before the closing.
        if (open && alias == "round-" + std::to_string(round.load())) ++openAfterStore;
        ++reads;
    }
    writer.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(openAfterStore, 0) << "of " << reads << " reads";
    // The last round opened the allowance too, so it must have been closed by that round's own
    // reply.
    EXPECT_FALSE(device->isMacCheckSkipped());
}

}  // namespace
