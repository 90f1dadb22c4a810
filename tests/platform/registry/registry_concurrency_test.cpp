#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "tests/support/run_together.h"
#include "tests/support/temp_dir.h"

namespace {

class RegistryRoot : public ::testing::Test {
protected:
    void SetUp() override { platform::setRegistryRoot(platform::RegistryHive::CurrentUser, root_.path()); }
    void TearDown() override { platform::setRegistryRoot(platform::RegistryHive::CurrentUser, ""); }

    halvo::test::TempDir root_;
};

// Threads of one process writing the same value, one a short number and one
// a long one, while others read it: every write succeeds and every read
// gives one of the two whole values, never a blend of both files.
TEST_F(RegistryRoot, WritersOfOneValueNeverBlendTheirFiles) {
    const std::string key = "SOFTWARE\\Quorvex\\HalvoClient";
    const uint32_t values[] = {1, 4294967295u};
    ASSERT_TRUE(platform::writeRegistryDword(platform::RegistryHive::CurrentUser, key, "Counter", values[0]));
    constexpr int kRounds = 2000;
    std::atomic<int> failedWrites{0};
    std::atomic<int> badReads{0};
    halvo::test::runTogether(4, [&](int t) {
        for (int i = 0; i < kRounds; ++i) {
            if (t < 2) {
                if (!platform::writeRegistryDword(platform::RegistryHive::CurrentUser, key, "Counter", values[t]))
                    ++failedWrites;
            } else {
                uint32_t read = 0;
                if (!platform::readRegistryDword(platform::RegistryHive::CurrentUser, key, "Counter", &read) ||
                    (read != values[0] && read != values[1]))
                    ++badReads;
            }
        }
    });
    EXPECT_EQ(failedWrites.load(), 0);
    EXPECT_EQ(badReads.load(), 0);
    uint32_t last = 0;
    ASSERT_TRUE(platform::readRegistryDword(platform::RegistryHive::CurrentUser, key, "Counter", &last));
    EXPECT_TRUE(last == values[0] || last == values[1]) << last;
}

}  // namespace
