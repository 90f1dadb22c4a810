// The product device record's lazily made members under a loader thread and
// the GUI thread at once: a first use on several threads makes one record,
// and a reader that takes no lock sees whole tables while a writer that holds
// the operation mutex fills them (the ThreadSanitizer pass runs this).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "business/halvo/halvo_device_info.h"
#include "tests/support/run_together.h"

namespace {

using halvo::test::runTogether;
using kbusiness::HalvoBusiness::HalvoDeviceInfo;

constexpr int kCameraCode = 0;
constexpr int kRecorderCode = 1;

TEST(HalvoDeviceInfoConcurrency, FirstUsesOnSeveralThreadsShareOneBasicChannelInfo) {
    constexpr int kThreads = 8;
    for (int round = 0; round < 100; ++round) {
        auto camera = std::make_shared<HalvoDeviceInfo>("CAM" + std::to_string(round), "NVR1", 2, kCameraCode);
        std::vector<std::shared_ptr<kbusiness::HalvoBusiness::HalvoBasicChannelInfo>> seen(kThreads);
        runTogether(kThreads, [&](int t) {
            if (t == 0) {
                // The loader's detail step stores the recorder's word for
                // the channel; the GUI threads only ask.
                std::lock_guard<std::mutex> hold(camera->getOperationMutex());
                camera->updateBasicChannelInfo([](auto& basic) { basic.manufacturers = "Kestra"; });
            }
            seen[t] = camera->getBasicChannelInfo();
        });
        const auto last = camera->getBasicChannelInfo();
        EXPECT_EQ(last->manufacturers, "Kestra") << "round " << round << ": the stored word was lost";
        // Each first use either made the one default record or found it (or
        // found the stored one): two defaults made at once would leave the
        // GUI threads holding different records of one device.
        std::shared_ptr<kbusiness::HalvoBusiness::HalvoBasicChannelInfo> fresh;
        for (int t = 1; t < kThreads; ++t) {
            ASSERT_NE(seen[t], nullptr);
            if (!seen[t]->manufacturers.empty()) {
                EXPECT_EQ(seen[t], last) << "round " << round << ", thread " << t;
                continue;
            }
            if (!fresh) fresh = seen[t];
            EXPECT_EQ(seen[t], fresh) << "round " << round << ", thread " << t << " made a second record";
        }
    }
}

TEST(HalvoDeviceInfoConcurrency, GuiReadsWholeChildTablesWhileTheLoaderFillsThem) {
    constexpr int kChannels = 64;
    auto recorder = std::make_shared<HalvoDeviceInfo>("NVR1", "", -1, kRecorderCode);
    std::atomic<bool> filled{false};
    runTogether(3, [&](int t) {
        if (t == 0) {
            for (int c = 0; c < kChannels; ++c) {
                std::lock_guard<std::mutex> hold(recorder->getOperationMutex());
                recorder->setChannelChildId(c, "CAM" + std::to_string(c));
            }
            filled.store(true);
            return;
        }
        // The GUI reads without the lock: every snapshot holds the first k
        // channels, each with its own child, and no snapshot shrinks.
        size_t before = 0;
        for (bool last = false; !last;) {
            last = filled.load();
            auto table = recorder->getChannelChildren();
            if (!table) continue;
            ASSERT_GE(table->size(), before);
            before = table->size();
            int expected = 0;
            for (const auto& entry : *table) {
                ASSERT_EQ(entry.first, expected);
                ASSERT_EQ(entry.second, "CAM" + std::to_string(expected));
                ++expected;
            }
            (void)recorder->getChannelChildId(static_cast<int32_t>(before) - 1);
        }
    });
    EXPECT_EQ(recorder->getChannelChildren()->size(), static_cast<size_t>(kChannels));
}

}  // namespace
