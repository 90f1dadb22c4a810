#include "util/string/size_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>

namespace {

using namespace kutil::string;

TEST(SizeTextTest, Format) {
    const struct {
        int64_t bytes;
        const char* text;
    } cases[] = {
        {-5, "0B"},
        {0, "0B"},
        {1023, "1023B"},
        {1024, "1.00KB"},
        {1536, "1.50KB"},
        {1048575, "1024.00KB"},  // rounds up inside the KB range
        {1048576, "1.00MB"},
        {1073741823, "1024.00MB"},
        {1073741824, "1.00GB"},
        {5368709120, "5.00GB"},
        {1099511627776, "1024.00GB"},
        {INT64_MAX, "8589934592.00GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatSize(c.bytes), c.text) << c.bytes;
}

// The two decimals are those printf gives for the single-precision value.
TEST(SizeTextTest, FormatAgreesWithPrintfOfTheFloat) {
    for (int64_t bytes = 1024; bytes < 50000000; bytes = bytes * 3 + 17) {
        const float value = float(bytes);
        const float scaled = bytes < 1048576 ? value / 1024 : value / 1048576;
        char expected[32];
        std::snprintf(expected, sizeof expected, bytes < 1048576 ? "%0.2fKB" : "%0.2fMB", double(scaled));
        EXPECT_EQ(formatSize(bytes), expected) << bytes;
    }
}

TEST(SizeTextTest, Parse) {
    const struct {
        const char* text;
        int64_t bytes;
    } cases[] = {
        {"1.5KB", 1536},
        {"+2M", 2097152},
        {"3kb", 3072},
        {"10b", 10},
        {"10B", 10},
        {"1G", 1073741824},
        {"2gB", 2147483648},
        {"0.3K", 307},  // truncated toward zero
        {"007m", 7340032},
        {"-1K", -1},    // negative
        {"-0K", 0},
        {"12", -1},     // no unit
        {"1.K", -1},    // a point needs digits after it
        {".5K", -1},
        {"", -1},
        {"K", -1},
        {"1KK", -1},
        {"1BB", -1},
        {"1 K", -1},
        {" 1K", -1},
        {"1K ", -1},
        {"1e3K", -1},
        {"1,5KB", -1},
        {"++1K", -1},
        // "|" is a member of the unit classes, standing for no unit.
        {"5|", 5},
        {"5|B", 5},
        {"5K|", 5120},
        {"5||", 5},
        {"99999999999G", -1},  // past the int64 range
        {"8589934591G", 9223372035781033984},
    };
    for (const auto& c : cases) EXPECT_EQ(parseSize(c.text), c.bytes) << '"' << c.text << '"';
}

// Restores the process locale when the test ends, whatever happens.
class LocaleGuard {
public:
    explicit LocaleGuard(const char* name) : old_(std::setlocale(LC_ALL, nullptr)) {
        ok_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~LocaleGuard() { std::setlocale(LC_ALL, old_.c_str()); }
    bool ok() const { return ok_; }

private:
    std::string old_;
    bool ok_ = false;
};

TEST(SizeTextTest, UserLocaleDoesNotChangeNumberText) {
    LocaleGuard locale("de_DE.UTF-8");
    if (!locale.ok()) GTEST_SKIP() << "de_DE.UTF-8 is not generated (scripts/setup makes it)";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5") << "the locale should use a decimal comma";

    EXPECT_EQ(formatSize(1536), "1.50KB");
    EXPECT_EQ(formatSize(3 * 1048576 + 524288), "3.50MB");
    EXPECT_EQ(parseSize("1.5KB"), 1536);
    EXPECT_EQ(parseSize("1,5KB"), -1);
}

}  // namespace
