#include "ui/deviceSetting/error_message_text.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "net/utils/error_text_registry.h"
#include "tests/support/gui/one_entry_catalogue.h"

namespace {

TEST(ErrorMessageText, RegisteredFixedAndUnknownCodes) {
    knet::utils::registerBuiltinErrorTexts();
    struct Case {
        int code;
        bool generic;
        const char* text;
    };
    const Case cases[] = {
        // A code with a text of its own keeps it, with or without the fallback.
        {-71101, true, "当前设备访问数过多"},
        {-71101, false, "当前设备访问数过多"},
        {-40111, true, "APP版本过低，请升级"},
        // The connect failures' fixed texts come before the network's own.
        {-600103, true, "网络连接错误，请稍后重试"},
        {-600106, false, "网络连接超时，请稍后重试"},
        {-600109, true, "网络连接超时，请稍后重试"},
        {-600111, true, "网络连接错误，请刷新重试"},
        {-600110, true, "网络错误"},
        // A code no table knows: the failure itself, or the bare code.
        {-601201, true, "操作失败"},
        {-601201, false, "未知错误：-601201"},
        {-601233, true, "操作失败"},
        // The client's own texts, whatever the fallback.
        {-601225, true, "找不到对应的设备"},
        {-601225, false, "找不到对应的设备"},
        {-601228, true, "未知设备类型"},
        {-601231, false, "设备不支持"},
        // Success and codes outside every module: the outcome, or the bare code.
        {0, true, "操作成功"},
        {0, false, "未知错误：0"},
        {5, true, "操作失败"},
        {5, false, "未知错误：5"},
        {-600105, true, "网络错误"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(getErrorMessageText(c.code, c.generic).toStdString(), c.text) << c.code << " " << c.generic;
    }
}

// Callers that pass no flag get the generic failure for codes no table
// knows, as every page wants.
TEST(ErrorMessageText, WithoutAFlagUnknownCodesGiveTheGenericOutcome) {
    knet::utils::registerBuiltinErrorTexts();
    EXPECT_EQ(getErrorMessageText(0).toStdString(), "操作成功");
    EXPECT_EQ(getErrorMessageText(5).toStdString(), "操作失败");
    EXPECT_EQ(getErrorMessageText(-601225).toStdString(), "找不到对应的设备");
    EXPECT_EQ(getErrorMessageText(-71101).toStdString(), "当前设备访问数过多");
}

// The transfer codes have no text until the transfer engine registers its
// table; then its own texts are shown, and codes it lacks still fall back.
TEST(ErrorMessageText, TransferCodesBeforeAndAfterTheirTableIsRegistered) {
    knet::utils::registerBuiltinErrorTexts();
    static const knet::utils::ErrorTextTable transferTexts = {{-600605, "设备离线"}};
    knet::utils::registerErrorTexts(6006, nullptr);
    EXPECT_EQ(getErrorMessageText(-600605, true).toStdString(), "操作失败");
    EXPECT_EQ(getErrorMessageText(-600605, false).toStdString(), "未知错误：-600605");
    knet::utils::registerErrorTexts(6006, &transferTexts);
    EXPECT_EQ(getErrorMessageText(-600605, true).toStdString(), "设备离线");
    EXPECT_EQ(getErrorMessageText(-600606, true).toStdString(), "操作失败");
    knet::utils::registerErrorTexts(6006, nullptr);
}

TEST(ErrorMessageText, PasswordFailureTexts) {
    struct Case {
        int remaining;
        int lockSeconds;
        const char* text;
    };
    const Case cases[] = {
        {5, 0, "密码错误"},
        {4, 0, "密码错误"},
        // From three attempts down the count is told, however low it is.
        {3, 0, "密码错误，还剩3次机会"},
        {0, 0, "密码错误，还剩0次机会"},
        {-1, 0, "密码错误，还剩-1次机会"},
        // A lock outweighs the count; its seconds are told as minutes and seconds.
        {5, 125, "密码多次错误，设备已锁定，请2分5秒后重试"},
        {0, 60, "密码多次错误，设备已锁定，请1分0秒后重试"},
        {3, 59, "密码多次错误，设备已锁定，请0分59秒后重试"},
        {3, -5, "密码错误，还剩3次机会"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(getPasswordErrorText(c.remaining, c.lockSeconds).toStdString(), c.text)
            << c.remaining << " " << c.lockSeconds;
    }
}

TEST(ErrorMessageText, UnreachableAndPasswordCodes) {
    struct Case {
        int code;
        bool unreachable;
        bool password;
    };
    const Case cases[] = {
        // The connect failures of the network layer, bounds of their range included.
        {-600100, true, false},
        {-600103, true, false},
        {-600199, true, false},
        {-600099, false, false},
        {-600000, false, false},
        {-600200, false, false},
        {-601202, true, false},
        {-600708, true, false},
        {-601201, false, false},
        {-601203, false, false},
        {-6001, false, false},
        {0, false, false},
        // Refused or locked sign-ins and unreadable ciphertext.
        {-40401, false, true},
        {-40404, false, true},
        {-40407, false, true},
        {-71519, false, true},
        {-71554, false, true},
        {-40402, false, false},
        {-71555, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isDeviceUnreachableError(c.code), c.unreachable) << c.code;
        EXPECT_EQ(isPasswordAuthError(c.code), c.password) << c.code;
    }
}

// The texts this function chooses itself are the error catalogue's, so a
// translation reaches every page that shows an error.
TEST(ErrorMessageText, ItsOwnTextsComeFromTheErrorCatalogue) {
    knet::utils::registerBuiltinErrorTexts();
    struct Case {
        const char* id;
        int code;
    };
    const Case cases[] = {
        {"NET_CONNECT_ERROR_NEED_REFRESH", -600111},
        {"NET_CONNECT_TIMEOUT", -600106},
        {"NET_CONNECT_TIMEOUT", -600109},
        {"NET_CONNECT_ERROR", -600103},
        {"OP_SUCCESSFUL_TEXT", 0},
        {"OP_FAILED_TEXT", 5},
        {"OP_FAILED_TEXT", -601201},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        halvo::test::gui::OneEntryCatalogue catalogue("ErrorMessageStringConstant", c.id,
                                                      QStringLiteral("translated"));
        QCoreApplication::installTranslator(&catalogue);
        const QString shown = getErrorMessageText(c.code, true);
        QCoreApplication::removeTranslator(&catalogue);
        EXPECT_EQ(shown, QStringLiteral("translated")) << c.code;
    }
}

}  // namespace
