// The kernel collector's event names and its phases as the log shows them.

#include "business/media/kernel_data_collector.h"

#include <gtest/gtest.h>

#include <regex>

#include "tests/support/log_capture.h"

namespace {

using kbusiness::media::KernelDataCollector;

TEST(KernelDataCollectorTest, EventNames) {
    const std::pair<int32_t, const char*> rows[] = {
        {1, "Kernel.Preview"}, {2, "Kernel.Playback"}, {4, "Kernel.CloudStorage"}, {4096, "Kernel.Audio"},
        {16, ""},              {0, ""},
    };
    for (const auto& [type, name] : rows) EXPECT_EQ(KernelDataCollector::eventNameOf(type), name) << type;
}

TEST(KernelDataCollectorTest, PhasesOfAPlay) {
    KernelDataCollector collector;
    collector.start();
    EXPECT_FALSE(collector.running()) << "no name, no event";
    collector.setPlayType(1);
    halvo::test::LogCapture log;
    collector.start();
    ASSERT_TRUE(collector.running());
    for (int32_t status : {1, 2, 3, 4}) collector.trace(status, 0);
    collector.end(0);
    EXPECT_FALSE(collector.running());
    EXPECT_EQ(collector.lastEndCode(), 0);
    EXPECT_EQ(collector.data().eventName, "") << "reset after the end";
    const std::string text = log.take();
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(kernel data\[[0-9]+\] start Kernel\.Preview)")));
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(trace: GetUrl, [0-9]+, 0)")));
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(trace: Buffering, [0-9]+, 0)")));
    EXPECT_EQ(text.find("trace: Ready"), std::string::npos);
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(kernel data\[[0-9]+\] end, ec:0)")));
}

}  // namespace
