#include "util/string/password_scrambler.h"

#include <gtest/gtest.h>

namespace {

using namespace kutil::string;

// Puts the defaults back when a test ends.
class PasswordScramblerTest : public testing::Test {
protected:
    void TearDown() override { ASSERT_TRUE(setPasswordScramblerSettings(defaultPasswordScramblerSettings())); }

    static std::string scramble(const std::string& password) {
        std::string out = "stale";
        scramblePassword(password, &out);
        return out;
    }
};

TEST_F(PasswordScramblerTest, DefaultsHaveTheRightShape) {
    const auto s = defaultPasswordScramblerSettings();
    EXPECT_EQ(s.fixedValue.size(), 15u);
    EXPECT_EQ(s.table.size(), 255u);
    EXPECT_EQ(passwordScramblerSettings().table, s.table);
}

TEST_F(PasswordScramblerTest, EveryOutputCharacterComesFromTheTable) {
    const std::string table = defaultPasswordScramblerSettings().table;
    std::string allBytes;
    for (int b = 255; b >= 0; --b) allBytes.push_back(char(b));
    for (auto combine : {ScrambleCombine::Xor, ScrambleCombine::Sum}) {
        auto s = defaultPasswordScramblerSettings();
        s.combine = combine;
        ASSERT_TRUE(setPasswordScramblerSettings(s));
        const std::string out = scramble(allBytes);
        ASSERT_EQ(out.size(), 256u);
        for (char c : out) EXPECT_NE(table.find(c), std::string::npos) << int(static_cast<unsigned char>(c));
    }
}

TEST_F(PasswordScramblerTest, LengthIsTheLongerOfPasswordAndFixedValue) {
    const struct {
        std::string password;
        size_t length;
    } cases[] = {{"", 15}, {"abc", 15}, {std::string(15, 'p'), 15}, {std::string(40, 'p'), 40}};
    for (const auto& c : cases) EXPECT_EQ(scramble(c.password).size(), c.length) << c.password;
    EXPECT_EQ(scramble("secret"), scramble("secret")) << "deterministic";
    EXPECT_NE(scramble("secret"), scramble("secreT"));
}

TEST_F(PasswordScramblerTest, CombinesBytesAsConfigured) {
    PasswordScramblerSettings s;
    s.fixedValue = "\x01\x02";
    s.filler = 0x10;
    s.table = "abcdefghijklmnopqrstuvwxyz";  // 26 entries: index modulo 26
    s.combine = ScrambleCombine::Xor;
    ASSERT_TRUE(setPasswordScramblerSettings(s));
    // 0x03^0x01=2 c; 0x05^0x02=7 h; 0x04^0x10=20 u; 0x1A^0x10=10 k.
    EXPECT_EQ(scramble("\x03\x05\x04\x1a"), "chuk");
    // Password shorter than the value: the filler stands in for it.
    EXPECT_EQ(scramble("\x03"), std::string("c") + char('a' + (0x10 ^ 0x02)));

    s.combine = ScrambleCombine::Sum;
    ASSERT_TRUE(setPasswordScramblerSettings(s));
    // 0xFF+0x01=256 -> 256 % 26 = 22 w; 0x00+0x02=2 c.
    EXPECT_EQ(scramble(std::string("\xff\x00", 2)), "wc");
}

TEST_F(PasswordScramblerTest, RefusedSettingsChangeNothing) {
    const auto before = passwordScramblerSettings();
    PasswordScramblerSettings s = before;
    s.table.clear();
    EXPECT_FALSE(setPasswordScramblerSettings(s));
    s = before;
    s.combine = static_cast<ScrambleCombine>(9);
    EXPECT_FALSE(setPasswordScramblerSettings(s));
    EXPECT_EQ(passwordScramblerSettings().table, before.table);
    EXPECT_EQ(passwordScramblerSettings().combine, before.combine);
    scramblePassword("x", nullptr);  // must not crash
}

}  // namespace
