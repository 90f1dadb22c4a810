// The input rules: every documented case as one table row, the messages
// byte for byte, and the password rules' log lines without the password.

#include "business/halvo/input_checker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "util/log/log.h"

namespace {

using kbusiness::HalvoBusiness::InputChecker;
using kbusiness::HalvoBusiness::InputRule;

// The three numbers of a rule are its kind, the least and the greatest length. Kinds are not the
// numbers in the row names: pw4 is kind 5. A negative expectation is a refusal and 0 a pass; a
// positive one says more, namely password strength (5 weak, 4 medium, 3 strong) or, for kinds 7
// and 13, e-mail (1) or phone number (2).
struct CheckRow {
    const char* name;
    InputRule rule;
    std::string text;
    int expected;
};

// Works on whole strings because a Chinese character is three bytes here, which std::string's
// count-and-char constructor cannot repeat.
std::string repeat(const std::string& unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

const std::string kHan = "\xe6\xb1\x89";  // U+6C49, three bytes

// Kind 11 counts a Chinese character as its three bytes: ten make 30 and fit into 32, eleven make
// 33 and do not. Some kinds add limits of their own to the rule's range: kind 1 refuses "abc" with
// a minimum of 0, and kind 11 refuses 288 bytes with a maximum of 400. The full-width comma's
// literal is split before "b" because a hex escape takes in every hex digit that follows, and b is
// one.
std::vector<CheckRow> checkRows() {
    return {
        {"account id: e-mail", {7, 1, 64}, "user.name@example.com", 1},
        {"account id: mobile", {7, 1, 64}, "13812345678", 2},
        {"account id: five digits", {7, 1, 64}, "12345", -6},
        {"account id: space", {7, 1, 64}, "ab cd", -2},
        {"pw3: eight small letters", {3, 8, 32}, "abcdefgh", -16},
        {"pw3: seven small and a digit", {3, 8, 32}, "abcdefg1", 5},
        {"pw3: eleven small and two digits", {3, 8, 32}, "abcdefghijk12", 4},
        {"pw3: capital, six small, digit", {3, 8, 32}, "Abcdefg1", 4},
        {"pw3: four kinds but too short", {3, 8, 32}, "Aa1!", -3},
        {"pw3: four kinds", {3, 8, 32}, "Aa1!aaaa", 3},
        {"pw3: tab is not printable", {3, 0, 32}, "abc\tdef", -2},
        {"pw2: space not allowed", {2, 6, 32}, "abc def", -2},
        {"pw2: six small letters", {2, 6, 32}, "abcdef", 5},
        {"pw2: eleven small letters", {2, 6, 32}, "abcdefghijk", 4},
        {"pw2: letters and digits, long", {2, 6, 32}, "abcdefghij12", 3},
        {"pw1: three letters", {1, 0, 64}, "abc", -3},
        {"pw1: empty", {1, 0, 64}, "", 0},
        {"pw1: three kinds", {1, 0, 64}, "abc123!!", 3},
        {"pw1: byte 128 or more is not printable", {1, 0, 64}, "abcdefg\xc3\xa9", -2},
        {"pw4: six small letters", {5, 6, 32}, "abcdef", -16},
        {"pw4: three small and two digits", {5, 6, 32}, "abc12", -3},
        {"pw4: three small and three digits", {5, 6, 32}, "abc123", 5},
        {"pw4: empty", {5, 6, 32}, "", -7},
        {"unicode: three spaces", {11, 1, 32}, "   ", -8},
        {"unicode: ten Chinese characters", {11, 1, 32}, repeat(kHan, 10), 0},
        {"unicode: eleven Chinese characters", {11, 1, 32}, repeat(kHan, 11), -4},
        {"unicode: full-width comma", {11, 1, 32}, "a\xef\xbc\x8c" "b", -2},
        {"unicode: empty", {11, 1, 32}, "", -7},
        {"unicode: 288 bytes", {11, 0, 400}, std::string(288, 'a'), -4},
        {"unicode: 287 bytes", {11, 0, 400}, std::string(287, 'a'), 0},
        {"name1: empty", {6, 0, 32}, "", -2},
        {"name1: spaces", {6, 0, 32}, "  ", -2},
        {"name1: text", {6, 0, 32}, " a ", 0},
        {"spaces: empty", {10, 0, 32}, "", -8},
        {"name3: hyphen", {8, 0, 32}, "cam-01", 0},
        {"name3: underscore", {8, 0, 32}, "cam_01", -2},
        {"name4: hyphen", {9, 0, 32}, "cam-01", -2},
        {"code: capital A", {12, 0, 32}, "A12345678", 0},
        {"code: small a", {12, 0, 32}, "a12345678", 0},
        {"code: B", {12, 0, 32}, "B12345678", -2},
        {"code: seven digits", {12, 0, 32}, "A1234567", -3},
        {"code: nine digits", {12, 0, 32}, "A123456789", -4},
        {"phone: with hyphen", {13, 0, 32}, "010-12345678", 2},
        {"phone: leading hyphen", {13, 0, 32}, "-01012345678", -2},
        {"phone: trailing hyphen", {13, 0, 32}, "01012345678-", -2},
        {"phone: two hyphens", {13, 0, 32}, "010-1234-5678", -2},
        {"phone: 21 digits", {13, 0, 32}, std::string(21, '5'), -2},
        {"phone: mobile", {13, 0, 32}, "13812345678", 2},
        {"utf8: C3 28", {14, 0, 32}, "\xc3\x28", -2},
        {"utf8: three letters", {14, 0, 32}, "abc", 0},
        {"utf8: cut short at the end", {14, 0, 32}, "ab\xe6\xb1", 0},
        {"utf8: lone continuation", {14, 0, 32}, "\x80", -2},
        {"utf8: six-byte form", {14, 0, 32}, "\xfc\x80\x80\x80\x80\x80", 0},
        {"utf8: FE", {14, 0, 32}, "\xfe", -2},
        {"digits: six", {15, 6, 6}, "123456", 0},
        {"digits: five and a letter", {15, 6, 6}, "12345a", -2},
        {"digits: five", {15, 6, 6}, "12345", -3},
        {"no rule: too long", {0, 0, 3}, "abcd", -4},
        {"no rule: at the limit", {4, 0, 3}, "abc", 0},
    };
}

// EXPECT keeps going after a mismatch, so one run reports every wrong row by name. The strength
// rows pin different scales: kind 3 refuses eight small letters with -16, while kind 2 takes six
// of them as weak.
TEST(InputCheckerCheckText, Table) {
    for (const CheckRow& row : checkRows()) {
        EXPECT_EQ(InputChecker::checkText(row.text.c_str(), row.rule), row.expected) << row.name;
    }
}

struct BoolRow {
    const char* text;
    bool email;
    bool mobile;
    bool phone;
};

// isPhoneNumber() is the loosest: it takes the empty text, short numbers and a single inner
// hyphen, while isMobileNumber() wants eleven digits beginning with 1. In the addresses the last
// label passes with three or four letters; one letter, five letters or a digit at the end is
// refused, and so are dots at the edge of a part or in a row.
TEST(InputCheckerSingleChecks, AddressesAndNumbers) {
    const std::vector<BoolRow> rows = {
        {"user.name@example.com", true, false, false},
        {"a-b_c@sub.example-host.info", true, false, false},
        {".user@example.com", false, false, false},
        {"user.@example.com", false, false, false},
        {"us..er@example.com", false, false, false},
        {"user@examplecom", false, false, false},
        {"user@example.c", false, false, false},
        {"user@example.abcde", false, false, false},
        {"user@example..com", false, false, false},
        {"user@example.com1", false, false, false},
        {"user@.example.com", false, false, false},
        {"user@", false, false, false},
        {"@example.com", false, false, false},
        {"13812345678", false, true, true},
        {"23812345678", false, false, true},
        {"1381234567", false, false, true},
        {"", false, false, true},
        {"010-1234", false, false, true},
        {"010--1234", false, false, false},
    };
    for (const BoolRow& row : rows) {
        EXPECT_EQ(InputChecker::isEmail(row.text), row.email) << row.text;
        EXPECT_EQ(InputChecker::isMobileNumber(row.text), row.mobile) << row.text;
        EXPECT_EQ(InputChecker::isPhoneNumber(row.text), row.phone) << row.text;
    }
    // A local part past 63 bytes does not split.
    EXPECT_FALSE(InputChecker::isEmail((std::string(64, 'a') + "@example.com").c_str()));
    EXPECT_TRUE(InputChecker::isEmail((std::string(63, 'a') + "@example.com").c_str()));

    // An empty account passes, so a caller that requires one has to test for it separately. The
    // limit is 40 digits, and a space is refused.
    EXPECT_TRUE(InputChecker::isBankAccount(""));
    EXPECT_TRUE(InputChecker::isBankAccount(std::string(40, '7')));
    EXPECT_FALSE(InputChecker::isBankAccount(std::string(41, '7')));
    EXPECT_FALSE(InputChecker::isBankAccount("1234 5678"));

    EXPECT_EQ(InputChecker::checkTaxPayerId(std::string(18, '9')), 0);
    EXPECT_EQ(InputChecker::checkTaxPayerId(std::string(17, '9') + "I"), -2);
    EXPECT_EQ(InputChecker::checkTaxPayerId(std::string(17, '9')), -1);
    EXPECT_EQ(InputChecker::checkTaxPayerId("91350100M000100Y43"), 0);
    EXPECT_EQ(InputChecker::checkTaxPayerId("91350100m000100Y43"), -2);
    EXPECT_EQ(InputChecker::checkTaxPayerId(std::string(15, 'A')), 0);
    EXPECT_EQ(InputChecker::checkTaxPayerId(std::string(20, 'B')), 0);
}

// password picks which of the two text functions gets the code; min and max fill the numbers in
// the length messages.
struct TextRow {
    bool password;
    int code;
    int min;
    int max;
    const char* expected;
};

// One code can mean different things: -16 has its own text for passwords and is unknown for names.
// The positive strength codes have texts too, but 0, a pass, falls through to the unknown text.
// Too short names both limits, too long just the upper one.
TEST(InputCheckerMessages, ByteEqualTexts) {
    const std::vector<TextRow> rows = {
        {false, -2, 1, 32, "输入的名称包含非法字符"},
        {false, -3, 1, 32, "长度不足，请输入1-32位字符"},
        {false, -4, 1, 32, "最多输入32个字符，1个中文字符算3个字符"},
        {false, -7, 1, 32, "请输入名称"},
        {false, -8, 1, 32, "名称不能全是空格"},
        {false, -16, 1, 32, "未知错误：-16"},
        {true, -2, 8, 64, "密码中不能包含特殊字符"},
        {true, -3, 8, 64, "密码长度不足，请输入8-64位字符"},
        {true, -4, 8, 64, "最多输入64位字符，密码过长"},
        {true, -7, 8, 64, "请输入密码"},
        {true, -16, 8, 64, "至少包含数字、字母和符号中的两种"},
        {true, 5, 8, 64, "密码强度：弱"},
        {true, 4, 8, 64, "密码强度：中"},
        {true, 3, 8, 64, "密码强度：强"},
        {true, 0, 8, 64, "未知错误：0"},
    };
    for (const TextRow& row : rows) {
        const std::string text = row.password ? InputChecker::passwordErrorText(row.code, row.min, row.max)
                                               : InputChecker::nameErrorText(row.code, row.min, row.max);
        EXPECT_EQ(text, row.expected) << row.code;
    }
}

TEST(InputCheckerLog, PasswordRulesNeverLogThePassword) {
    halvo::test::LogCapture capture;
    // Nine bytes with a control character among them, so it can be refused as unprintable or,
    // under a maximum of 4, as too long.
    const std::string secret = "Secr3t\x01pw";
    const std::vector<InputRule> rules = {{1, 0, 64}, {2, 0, 64}, {3, 0, 64}, {5, 20, 64}, {1, 0, 4},
                                          {5, 0, 4},  {1, 30, 64}, {2, 30, 64}};
    for (const InputRule& rule : rules) InputChecker::checkText(secret.c_str(), rule);
    // Printable short secrets reach the "too short" lines of every rule.
    for (const InputRule& rule : rules) InputChecker::checkText("Pw1", rule);
    const std::string lines = capture.take();
    EXPECT_EQ(lines.find("Secr3t"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("Pw1"), std::string::npos) << lines;
    // An empty log would pass the searches above; finding these lines proves that the refusals
    // were logged, with empty brackets where the text would stand.
    EXPECT_NE(lines.find("Set pValue char password type1 invalid, []  ~~"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Set pValue char too long, [][length:"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Set pValue char password type4 too short, [] 0~20 "), std::string::npos) << lines;

    // Nor the digits of a verification code, too long or too short.
    InputChecker::checkText("4711", {15, 6, 6});
    InputChecker::checkText("47110815", {15, 6, 6});
    InputChecker::checkText("4711x8", {15, 6, 6});
    const std::string codeLines = capture.take();
    // The inputs were too short, too long, and of the right length with a letter in it. All three
    // begin with 4711, so one search covers them.
    EXPECT_EQ(codeLines.find("4711"), std::string::npos) << codeLines;
    EXPECT_NE(codeLines.find("Set pValue char too short, [] < 6"), std::string::npos) << codeLines;

    // Name rules show the text.
    InputChecker::checkText("bad name!", {9, 0, 32});
    // The counterpart of the password lines: the space and the exclamation mark break rule kind 9,
    // logged as type4, and here the brackets are filled.
    EXPECT_NE(capture.take().find("Set pValue char name type4 invalid, [bad name!], 0-9/a-z/A-Z"),
              std::string::npos);
}

}  // namespace
