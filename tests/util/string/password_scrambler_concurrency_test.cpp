#include "util/string/password_scrambler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace kutil::string;

// Settings change while other threads scramble: each call sees one whole
// set of constants, never a mix.
TEST(PasswordScramblerConcurrencyTest, SettersAndReadersDoNotMix) {
    PasswordScramblerSettings a = defaultPasswordScramblerSettings();
    a.table = std::string(255, 'A');
    PasswordScramblerSettings b = defaultPasswordScramblerSettings();
    b.table = std::string(100, 'B');
    b.fixedValue = std::string(30, 'f');

    std::atomic<bool> stop{false};
    std::thread setter([&] {
        for (int i = 0; i < 2000; ++i) setPasswordScramblerSettings(i % 2 ? a : b);
        stop = true;
    });
    std::vector<std::thread> readers;
    std::atomic<int> mixed{0};
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                std::string out;
                scramblePassword("password", &out);
                const bool allA = out == std::string(15, 'A');
                const bool allB = out == std::string(30, 'B');
                const bool defaults = out.size() == 15 && out != std::string(15, 'A');
                if (!allA && !allB && !defaults) ++mixed;
            }
        });
    }
    setter.join();
    for (auto& r : readers) r.join();
    EXPECT_EQ(mixed.load(), 0);
    ASSERT_TRUE(setPasswordScramblerSettings(defaultPasswordScramblerSettings()));
}

}  // namespace
