#include "ui/deviceSetting/setting_input_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using namespace SettingInputCheck;

using Check = std::function<int(const QString&, QString*)>;
// Picks a check's pointer form out of its overloads.
using PointerCheck = int (*)(const QString&, QString*);

struct Row {
    const char* name;
    Check check;
    QString input;
    int code;
    // Null: the check must leave the message as the caller passed it.
    const char* message;
};

const char* const kUntouched = "untouched";

QString u(const char* utf8) { return QString::fromUtf8(utf8); }

QString repeated(const char* utf8, int times) { return u(utf8).repeated(times); }

Check deviceName(int minLength, int maxLength, bool isDevice) {
    return [=](const QString& text, QString* message) {
        return checkDeviceNameInput(text, minLength, maxLength, message, isDevice);
    };
}

Check password(bool limit32) {
    return [=](const QString& text, QString* message) { return checkPasswordInput(text, message, limit32); };
}

void runRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString message = QString::fromLatin1(kUntouched);
        EXPECT_EQ(row.check(row.input, &message), row.code);
        EXPECT_EQ(message, u(row.message ? row.message : kUntouched));
        // The code does not depend on whether the caller wants a text.
        EXPECT_EQ(row.check(row.input, nullptr), row.code);
    }
}

TEST(SettingInputCheck, DeviceNames) {
    runRows({
        {"empty", deviceName(1, 32, true), u(""), -7, "请输入字符"},
        {"three spaces", deviceName(1, 32, true), u("   "), -8, "名称不能全是空格"},
        {"eleven Chinese characters are 33 bytes", deviceName(1, 32, true), repeated("摄", 11), -4,
         "最长输入32个字符，1个中文算3个字符"},
        {"ten Chinese characters fit", deviceName(1, 32, true), repeated("摄", 10), 0, nullptr},
        {"too long, not a device name", deviceName(1, 32, false), repeated("摄", 11), -4, "最长输入32个字符"},
        {"the limit given is the one named", deviceName(1, 20, true), repeated("a", 21), -4,
         "最长输入20个字符，1个中文算3个字符"},
        {"emoji", deviceName(1, 32, true), u("cam\xF0\x9F\x93\xB7"), -2, "输入字符不合法"},
        {"full-width comma", deviceName(1, 32, true), u("前门，后门"), -2, "输入字符不合法"},
        {"ideographic full stop", deviceName(1, 32, true), u("前门。"), 0, nullptr},
        {"one space at minimum 3: too short wins", deviceName(3, 32, true), u(" "), -3, "输入字符过短"},
        {"NUL inside is refused", deviceName(1, 32, true), QString::fromLatin1("ab\0cd", 5), -2, "输入字符不合法"},
    });
}

// The short form is the device-name check with the limits 1 and 32.
TEST(SettingInputCheck, ShortDeviceNames) {
    const Check shortName = PointerCheck(checkShortDeviceNameInput);
    runRows({
        {"empty", shortName, u(""), -7, "请输入字符"},
        {"all spaces", shortName, u("  "), -8, "名称不能全是空格"},
        {"32 bytes fit", shortName, repeated("a", 32), 0, nullptr},
        {"33 bytes: the limit is named", shortName, repeated("a", 33), -4, "最长输入32个字符，1个中文算3个字符"},
        {"eleven Chinese characters are 33 bytes", shortName, repeated("摄", 11), -4,
         "最长输入32个字符，1个中文算3个字符"},
        {"one character is enough", shortName, u("a"), 0, nullptr},
        {"emoji", shortName, u("cam\xF0\x9F\x93\xB7"), -2, "输入字符不合法"},
    });
}

// Address and domain checks answer yes or no; the code column holds 1 for
// accepted and 0 for refused.
Check boolCheck(bool (*check)(const QString&, QString*)) {
    return [check](const QString& text, QString* message) { return check(text, message) ? 1 : 0; };
}

TEST(SettingInputCheck, IpAddresses) {
    const Check ip = boolCheck(checkIpAddressInput);
    runRows({
        {"dotted quad", ip, u("192.168.1.64"), 1, nullptr},
        {"all zeros", ip, u("0.0.0.0"), 1, nullptr},
        {"broadcast", ip, u("255.255.255.255"), 1, nullptr},
        {"empty", ip, u(""), 0, "请输入IP地址"},
        {"part above 255", ip, u("192.168.1.256"), 0, "IP地址错误"},
        {"three parts", ip, u("192.168.1"), 0, "IP地址错误"},
        {"five parts", ip, u("1.2.3.4.5"), 0, "IP地址错误"},
        {"IPv6 loopback is refused", ip, u("::1"), 0, "IP地址错误"},
        {"IPv6 address is refused", ip, u("fe80::1"), 0, "IP地址错误"},
        {"leading space", ip, u(" 10.0.0.1"), 0, "IP地址错误"},
        {"host name", ip, u("camera.local"), 0, "IP地址错误"},
        {"NUL after an address", ip, QString::fromLatin1("10.0.0.1\0x", 10), 0, "IP地址错误"},
    });
}

TEST(SettingInputCheck, NetMasks) {
    const Check mask = boolCheck(checkNetMaskInput);
    runRows({
        {"24 bits", mask, u("255.255.255.0"), 1, nullptr},
        {"17 bits", mask, u("255.255.128.0"), 1, nullptr},
        {"no bit", mask, u("0.0.0.0"), 1, nullptr},
        {"all bits", mask, u("255.255.255.255"), 1, nullptr},
        {"empty", mask, u(""), 0, "请输入子网掩码"},
        {"hole in the ones", mask, u("255.255.0.255"), 0, "子网掩码错误"},
        {"hole in the second part", mask, u("255.0.255.0"), 0, "子网掩码错误"},
        {"ones from the bottom", mask, u("0.0.0.255"), 0, "子网掩码错误"},
        {"one stray low bit", mask, u("255.255.255.1"), 0, "子网掩码错误"},
        {"not an address", mask, u("255.255.255"), 0, "子网掩码错误"},
        {"part above 255", mask, u("255.255.256.0"), 0, "子网掩码错误"},
    });
}

TEST(SettingInputCheck, DomainNames) {
    const Check domain = boolCheck(checkDomainNameInput);
    // The format text is written on every call, an accepted name's included.
    const char* const format = "域名格式错误，请检查输入";
    runRows({
        {"plain name", domain, u("example.com"), 1, format},
        {"sub-domains, digits, hyphen and underscore", domain, u("cam-01.my_site.example.org"), 1, format},
        {"top label of 11 letters", domain, u("a.abcdefghijk"), 1, format},
        {"label of 63 characters", domain, repeated("a", 63) + u(".com"), 1, format},
        {"label of 64 characters", domain, repeated("a", 64) + u(".com"), 0, format},
        {"all numeric", domain, u("1.2.3.4"), 0, format},
        {"two hyphens in a row", domain, u("my--cam.com"), 0, format},
        {"top label of one letter", domain, u("example.c"), 0, format},
        {"top label of 12 letters", domain, u("a.abcdefghijkl"), 0, format},
        {"top label with a digit", domain, u("example.c0m"), 0, format},
        {"no dot", domain, u("localhost"), 0, format},
        {"label starting with a hyphen", domain, u("-cam.com"), 0, format},
        {"label ending with an underscore", domain, u("cam_.com"), 0, format},
        {"trailing dot", domain, u("example.com."), 0, format},
        {"empty", domain, u(""), 0, format},
        {"upper case", domain, u("EXAMPLE.COM"), 1, format},
    });
}

TEST(SettingInputCheck, DevicePasswords) {
    runRows({
        {"eight lower-case letters", password(true), u("abcdefgh"), -16,
         "密码应包含数字、大写字母、小写字母、英文字符中的至少2种"},
        {"seven letters and a digit: weak", password(true), u("abcdefg1"), 5, "密码强度：弱"},
        {"three kinds in 13: strong", password(true), u("Abcdefghijk12"), 3, "密码强度：强"},
        {"seven characters", password(true), u("Abcdef1"), -3, "密码长度不足，请输入8-32位字符"},
        {"33 at limit 32", password(true), repeated("a1", 16) + u("b"), -4, "最多输入32位字符，密码过长"},
        {"33 at limit 64 is fine", password(false), repeated("a1", 16) + u("b"), 4, "密码强度：中"},
        {"65 at limit 64", password(false), repeated("a1", 32) + u("b"), -4, "最多输入64位字符，密码过长"},
        {"empty", password(true), u(""), -7, "请输入密码"},
        {"a non-ASCII character", password(true), u("Abcdefg1é"), -2, "密码含有非法字符，请重新输入"},
        {"spaces count as a kind of character", password(true), u("abcd efg"), 5, "密码强度：弱"},
    });
}

// The password a device already holds, as the operator proves he knows it.
TEST(SettingInputCheck, CurrentDevicePasswords) {
    runRows({
        {"empty", PointerCheck(checkLongPasswordInput), u(""), -7, "请输入密码"},
        // The checker has no text for 0; callers show none for a pass.
        {"one character", PointerCheck(checkLongPasswordInput), u("a"), 0, "未知错误：0"},
        {"four equal letters: one kind is enough", PointerCheck(checkLongPasswordInput), u("aaaa"), 0, "未知错误：0"},
        {"a space is a kind of character", PointerCheck(checkLongPasswordInput), u("abc d"), 5, "密码强度：弱"},
        {"64", PointerCheck(checkLongPasswordInput), repeated("a1", 32), 4, "密码强度：中"},
        {"65", PointerCheck(checkLongPasswordInput), repeated("a1", 32) + u("b"), -4, "最多输入64位字符，密码过长"},
        {"a non-ASCII character", PointerCheck(checkLongPasswordInput), u("Abc12345ß"), -2, "密码中不能包含特殊字符"},
        {"a Chinese character", PointerCheck(checkLongPasswordInput), u("码"), -2, "密码中不能包含特殊字符"},
        {"a control character", PointerCheck(checkLongPasswordInput), u("Abc\t123"), -2, "密码中不能包含特殊字符"},
        {"NUL inside", PointerCheck(checkLongPasswordInput), QString::fromLatin1("ab\0cd", 5), -2, "密码中不能包含特殊字符"},
    });
}

TEST(SettingInputCheck, CloudPasswordsAndAccounts) {
    runRows({
        {"reset password without spaces", PointerCheck(checkResetPasswordInput), u("abcdef12"), 4, "密码强度：中"},
        {"reset password with a space", PointerCheck(checkResetPasswordInput), u("abc def1"), -2, "密码含有非法字符，请重新输入"},
        {"reset password of five", PointerCheck(checkResetPasswordInput), u("abc12"), -3, "密码长度不足，请输入6-32位字符"},
        {"reset password of 33", PointerCheck(checkResetPasswordInput), repeated("a", 33), -4, "最多输入32位字符，密码过长"},
        {"e-mail address", PointerCheck(checkCloudAccountInput), u("ops@example.com"), 1, "请填写正确的手机或邮箱作为Quorvex ID"},
        {"mobile number", PointerCheck(checkCloudAccountInput), u("13800000000"), 2, "请填写正确的手机或邮箱作为Quorvex ID"},
        {"five digits", PointerCheck(checkCloudAccountInput), u("12345"), -6, "请填写正确的手机或邮箱作为Quorvex ID"},
        {"empty account", PointerCheck(checkCloudAccountInput), u(""), -7, "请输入Quorvex ID"},
        {"65 characters", PointerCheck(checkCloudAccountInput), repeated("a", 65), -4, "ID最多为64位字符"},
        {"a space", PointerCheck(checkCloudAccountInput), u("ops @example.com"), -2, "请填写正确的手机或邮箱作为Quorvex ID"},
    });
}

// The reference forms, called by their bare names as the pages do, give
// the code and the text of the pointer forms.
TEST(SettingInputCheck, ReferenceFormsMatchThePointerForms) {
    using ByReference = std::function<int(const QString&, QString&)>;
    struct Case {
        const char* name;
        QString input;
        ByReference byReference;
        Check byPointer;
    };
    const Case cases[] = {
        {"password, one kind", u("abcdefgh"),
         [](const QString& t, QString& m) { return ::checkPasswordInput(t, m, true); }, password(true)},
        {"reset password, space", u("abc def1"),
         [](const QString& t, QString& m) { return ::checkResetPasswordInput(t, m); },
         [](const QString& t, QString* m) { return checkResetPasswordInput(t, m); }},
        {"current password, empty", u(""),
         [](const QString& t, QString& m) { return ::checkLongPasswordInput(t, m); },
         [](const QString& t, QString* m) { return checkLongPasswordInput(t, m); }},
        {"account, neither form", u("nobody"),
         [](const QString& t, QString& m) { return ::checkCloudAccountInput(t, m); },
         [](const QString& t, QString* m) { return checkCloudAccountInput(t, m); }},
        {"code, five digits", u("12345"),
         [](const QString& t, QString& m) { return ::checkVerificationCodeInput(t, m); },
         [](const QString& t, QString* m) { return checkVerificationCodeInput(t, m); }},
        {"name, too long", repeated("摄", 11),
         [](const QString& t, QString& m) { return ::checkDeviceNameInput(t, 1, 32, m, true); },
         deviceName(1, 32, true)},
        {"short name, too long", repeated("a", 33),
         [](const QString& t, QString& m) { return ::checkShortDeviceNameInput(t, m); },
         PointerCheck(checkShortDeviceNameInput)},
        {"address, empty", u(""),
         [](const QString& t, QString& m) { return ::checkIpAddressInput(t, m) ? 0 : -1; },
         [](const QString& t, QString* m) { return checkIpAddressInput(t, m) ? 0 : -1; }},
        {"mask, hole", u("255.0.255.0"),
         [](const QString& t, QString& m) { return ::checkNetMaskInput(t, m) ? 0 : -1; },
         [](const QString& t, QString* m) { return checkNetMaskInput(t, m) ? 0 : -1; }},
        {"domain, no letter", u("1.2.3.4"),
         [](const QString& t, QString& m) { return ::checkDomainNameInput(t, m) ? 0 : -1; },
         [](const QString& t, QString* m) { return checkDomainNameInput(t, m) ? 0 : -1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString byPointer = QString::fromLatin1(kUntouched);
        const int expected = c.byPointer(c.input, &byPointer);
        ASSERT_LT(expected, 0);
        QString byReference = QString::fromLatin1(kUntouched);
        EXPECT_EQ(c.byReference(c.input, byReference), expected);
        EXPECT_EQ(byReference, byPointer);
        EXPECT_NE(byReference, QString::fromLatin1(kUntouched));
    }
}

TEST(SettingInputCheck, VerificationCodes) {
    runRows({
        {"six digits", PointerCheck(checkVerificationCodeInput), u("012345"), 0, nullptr},
        {"five digits and a letter", PointerCheck(checkVerificationCodeInput), u("12345a"), -2, "请输入正确的验证码"},
        {"empty", PointerCheck(checkVerificationCodeInput), u(""), -7, "请输入验证码"},
        {"seven digits", PointerCheck(checkVerificationCodeInput), u("1234567"), -4, "请输入正确的验证码"},
        {"five digits", PointerCheck(checkVerificationCodeInput), u("12345"), -3, "请输入正确的验证码"},
    });
}

}  // namespace
