/*
 * Runs one shared device object on several threads and checks that published records are seen
 * whole, that lazily made records exist once, and that concurrent setters keep both updates. The
 * stress case seeds a spec, starts the readers and one writer, and lets the writer end the run
 * through an atomic flag. Readers don't assert; they add to atomic counters, which the main thread
 * judges after all joins. The writer holds the operation mutex during each step while the readers
 * don't take it, so what they see rests on how the slots publish.
 */
#include "business/device/device_info.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/business/device/device_fixture.h"

namespace {

using namespace devicetest;

using SpecPtr = const std::shared_ptr<DeviceModuleSpec>&;

constexpr int kReaders = 8;
constexpr int kWrites = 2000;

// A spec whose members agree with each other, so that a reader can tell a
// whole record from a half-written one.
std::shared_ptr<DeviceModuleSpec> consistentSpec(int k) {
    auto s = std::make_shared<DeviceModuleSpec>();
    // The version text uses the same k % 64 as the channel number, so isConsistent can rebuild it
    // from the record alone: k = 65 gives channel number 1, ptz true, a text starting "version-1-"
    // and an empty list.
    s->maxChannelNum = k % 64;
    s->ptz = (k % 2) == 1;
    s->motor = s->ptz;
    s->appVersion = "version-" + std::to_string(k % 64) + "-with-a-text-beyond-the-small-buffer";
    s->newVersionCapability.assign(size_t(k % 5), "image");
    return s;
}

bool isConsistent(SpecPtr s) {
    return s->ptz == s->motor &&
           s->appVersion == "version-" + std::to_string(s->maxChannelNum) + "-with-a-text-beyond-the-small-buffer" &&
           s->newVersionCapability.size() < 5;
}

// Eight readers ask capability questions, look channels up and read records
// while one writer replaces module specs, grows the channel table and
// publishes records. Readers must only ever see whole records.
TEST(DeviceInfoConcurrency, ReadersAgainstAWriter) {
    auto device = makeDevice(1);
    device->setMainModuleSpec(consistentSpec(0));
    device->ensureChannelCount(1);

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> wrongChannel{0};
    std::atomic<long> reads{0};

    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            long n = 0;
            // The body runs before the flag is read, so each reader finishes at least one pass
            // even if the writer is done first; the later check of reads against kReaders depends
            // on it.
            do {
                // Ids run from -1 to 78: n = 1, r = 0 gives 6. The table ends with 67 channels, so
                // ids 67 to 78 stay missing for the whole run.
                const int id = int((n * 7 + r) % 80) - 1;
                (void)device->getPtzSupport(id);
                (void)device->supportsPtz(id);
                (void)device->supportsZoom(id);
                (void)device->supportsImageFlip(0, id);
                (void)device->hasNewImageVersion(id);
                (void)device->compareStreamSupportVersion("1.0");
                if (!device->getMainModuleSpecSlot().testWith(isConsistent)) {
                    if (!device->getMainModuleSpecSlot().empty()) torn.fetch_add(1);
                }
                if (auto copy = device->getModuleSpecSlot(-1).copyShared())
                    if (!isConsistent(copy)) torn.fetch_add(1);
                if (auto ch = device->getChannelTable().findChannel(id)) {
                    if (ch->getChannelId() != id) wrongChannel.fetch_add(1);
                    (void)ch->getModuleSpecSlot().readWith([](SpecPtr s) { return s->maxChannelNum; });
                }
                if (auto ptz = device->getPTZCapability(id))
                    if (ptz->pfPositionZoomRange[0] != ptz->pfPositionZoomRange[1]) torn.fetch_add(1);
                const std::string alias = device->getAlias();
                if (!alias.empty() && alias.rfind("alias-", 0) != 0) torn.fetch_add(1);
                ++n;
            } while (!done.load(std::memory_order_acquire));
            reads.fetch_add(n);
        });
    }

    std::thread writer([&] {
        for (int k = 1; k <= kWrites; ++k) {
            std::lock_guard<std::mutex> operation(device->getOperationMutex());
            device->setMainModuleSpec(consistentSpec(k));
            device->getMultiSensorModuleSpecSlot().store(consistentSpec(k + 1));
            if (auto ch = device->getChannelTable().findChannel(k % 16)) ch->setModuleSpec(consistentSpec(k));
            // Integer division adds a channel every 30 steps: k = 29 keeps 1, k = 30 gives 2 and k
            // = 2000 ends at 67.
            device->ensureChannelCount(1 + k / 30);
            // A new record each turn, filled before it is stored. Readers test for equal ends, so
            // k - 1 beside k would count as torn.
            auto ptz = std::make_shared<PTZCapability>();
            ptz->pfPositionZoomRange = {float(k), float(k)};
            device->getCapabilityCache().ptzCapability.store(ptz);
            if (auto ch = device->getChannelTable().findChannel(k % 8)) ch->records().ptzCapability.store(ptz);
            device->setAlias("alias-" + std::to_string(k) + "-long-enough-to-allocate-its-text");
            device->setMultiSensorModes(k & 0x1f);
        }
        // Release pairs with the readers' acquire load. It follows the last step, so no reader
        // stops while writes remain.
        done.store(true, std::memory_order_release);
    });

    writer.join();
    for (auto& t : readers) t.join();

    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(wrongChannel.load(), 0);
    EXPECT_GE(reads.load(), long(kReaders));
    EXPECT_EQ(device->getChannelTable().size(), 1 + kWrites / 30);
    for (int p = 0; p < device->getChannelTable().size(); ++p)
        EXPECT_EQ(device->getChannelTable().channelAt(p)->getChannelId(), p);
}

// Two first uses of a lazily created record on two threads make one record.
TEST(DeviceInfoConcurrency, LazyRecordsAreCreatedOnce) {
    // A record is first created once per device, so each round needs a fresh device to run the
    // race again.
    for (int round = 0; round < 200; ++round) {
        DeviceInfo device("d");
        std::shared_ptr<DeviceBaseInfo> a;
        std::shared_ptr<DeviceBaseInfo> b;
        std::shared_ptr<WlanApInfo> wa;
        std::shared_ptr<WlanApInfo> wb;
        std::thread t1([&] {
            a = device.getBaseInfo();
            wa = device.getWlanApInfo();
        });
        std::thread t2([&] {
            b = device.getBaseInfo();
            wb = device.getWlanApInfo();
        });
        t1.join();
        t2.join();
        ASSERT_EQ(a, b);
        ASSERT_EQ(wa, wb);
    }
}

// Setters on two threads at once lose no update: each publishes a copy of
// the record it found, and retries when the other got in between.
TEST(DeviceInfoConcurrency, ConcurrentFieldSettersKeepBoth) {
    // The threads write different flags of one device, so a setter that stored a stale copy could
    // undo the other's result.
    DeviceInfo device("d");
    std::thread t1([&] {
        for (int i = 0; i < 500; ++i) device.setStatusFlag(1, 0);
    });
    std::thread t2([&] {
        for (int i = 0; i < 500; ++i) device.setStatusFlag(0, 1);
    });
    t1.join();
    t2.join();
    EXPECT_EQ(device.getStatusFlag(0), 1);
    EXPECT_EQ(device.getStatusFlag(1), 0);
}

}  // namespace
