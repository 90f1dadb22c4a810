#include "ui/deviceSetting/setting_input_check.h"

#include <QByteArray>
#include <QRegExp>

#include <arpa/inet.h>

#include "business/halvo/input_checker.h"
#include "ui/widgets/translated_text.h"

using kbusiness::HalvoBusiness::InputChecker;
using kbusiness::HalvoBusiness::InputRule;

namespace SettingInputCheck {

namespace {

constexpr const char* kContext = "CheckInputStringConstant";

// Rule numbers of the input checker.
constexpr int kRulePasswordNoSpace = 2;
constexpr int kRulePasswordTwoKinds = 3;
constexpr int kRuleAccountId = 7;
constexpr int kRuleUnicodeName = 11;
constexpr int kRuleDigits = 15;

constexpr int kResetPasswordMin = 6;
constexpr int kResetPasswordMax = 32;
constexpr int kPasswordMin = 8;
constexpr int kPasswordShortMax = 32;
constexpr int kPasswordLongMax = 64;
constexpr int kCurrentPasswordMin = 1;
constexpr int kAccountMin = 1;
constexpr int kAccountMax = 64;
constexpr int kCodeLength = 6;
constexpr int kShortNameMin = 1;
constexpr int kShortNameMax = 32;

QString text(const char* id, const char* chinese) { return translatedText(kContext, id, chinese); }

int check(const QString& input, int rule, int minLength, int maxLength) {
    const QByteArray bytes = input.toUtf8();
    if (bytes.contains('\0')) return InputChecker::kBadCharacter;
    return InputChecker::checkText(bytes.constData(), InputRule{rule, minLength, maxLength});
}

void write(QString* message, const QString& value) {
    if (message) *message = value;
}

// Dotted-decimal IPv4 in the local 8-bit text, first part in the highest
// byte; IPv6 text and anything inet_pton refuses give false.
bool parseIpv4(const QString& input, uint32_t& address) {
    const QByteArray bytes = input.toLocal8Bit();
    in_addr parsed{};
    if (bytes.contains('\0') || inet_pton(AF_INET, bytes.constData(), &parsed) != 1) return false;
    address = ntohl(parsed.s_addr);
    return true;
}

int passwordCheck(const QString& input, QString* message, int rule, int minLength, int maxLength) {
    const int code = check(input, rule, minLength, maxLength);
    if (code == InputChecker::kOneKind) {
        write(message, text("CHECK_RESET_PWD_TYPE_LESS_TWO", "密码应包含数字、大写字母、小写字母、英文字符中的至少2种"));
    } else if (code == InputChecker::kBadCharacter) {
        write(message, text("CHECK_RESET_PWD_INCLUDE_INVALID_CHAR", "密码含有非法字符，请重新输入"));
    } else {
        write(message, QString::fromStdString(InputChecker::passwordErrorText(code, minLength, maxLength)));
    }
    return code;
}

}  // namespace

int checkResetPasswordInput(const QString& input, QString* message) {
    return passwordCheck(input, message, kRulePasswordNoSpace, kResetPasswordMin, kResetPasswordMax);
}

int checkPasswordInput(const QString& input, QString* message, bool limit32) {
    return passwordCheck(input, message, kRulePasswordTwoKinds, kPasswordMin,
                         limit32 ? kPasswordShortMax : kPasswordLongMax);
}

int checkLongPasswordInput(const QString& input, QString* message) {
    int code = check(input, kRulePasswordTwoKinds, kCurrentPasswordMin, kPasswordLongMax);
    // A password the device already holds may be of one kind of character.
    if (code == InputChecker::kOneKind) code = 0;
    write(message,
          QString::fromStdString(InputChecker::passwordErrorText(code, kCurrentPasswordMin, kPasswordLongMax)));
    return code;
}

int checkCloudAccountInput(const QString& input, QString* message) {
    const int code = check(input, kRuleAccountId, kAccountMin, kAccountMax);
    switch (code) {
    case InputChecker::kEmpty:
    case InputChecker::kTooShort:
        write(message, text("CHECK_ACCOUT_PLEASE_INPUT_QUORVEXID", "请输入Quorvex ID"));
        break;
    case InputChecker::kTooLong:
        write(message, text("CHECK_ACCOUT_QUORVEXID_AT_MOST_XX", "ID最多为64位字符"));
        break;
    default:
        // Also for 1 and 2: callers show it only for a refusal.
        write(message, text("CHECK_ACCOUT_PLEASE_INPUT_CORRECT_QUORVEXID", "请填写正确的手机或邮箱作为Quorvex ID"));
        break;
    }
    return code;
}

int checkVerificationCodeInput(const QString& input, QString* message) {
    const int code = check(input, kRuleDigits, kCodeLength, kCodeLength);
    switch (code) {
    case InputChecker::kEmpty:
        write(message, text("CHECK_ACCOUT_PLEASE_INPUT_VERICODE", "请输入验证码"));
        break;
    case InputChecker::kTooLong:
    case InputChecker::kTooShort:
    case InputChecker::kBadCharacter:
        write(message, text("CHECK_ACCOUT_PLEASE_INPUT_CORRECT_VERICODE", "请输入正确的验证码"));
        break;
    default:
        break;
    }
    return code;
}

int checkDeviceNameInput(const QString& input, int minLength, int maxLength, QString* message, bool deviceName) {
    const int code = check(input, kRuleUnicodeName, minLength, maxLength);
    switch (code) {
    case InputChecker::kOnlySpaces:
        write(message, text("CHECK_DEVICE_NAME_ALL_SPACE", "名称不能全是空格"));
        break;
    case InputChecker::kEmpty:
        write(message, text("CHECK_DEVICE_NAME_IS_EMPTY", "请输入字符"));
        break;
    case InputChecker::kNotAccountId:
    case InputChecker::kBadCharacter:
        write(message, text("CHECK_DEVICE_NAME_INVALID", "输入字符不合法"));
        break;
    case InputChecker::kTooLong: {
        const QString tooLong = deviceName
            ? text("CHECK_DEVICE_NAME_TOO_LONG", "最长输入%1个字符，1个中文算3个字符")
            : text("CHECK_NORMAL_NAME_TOO_LONG", "最长输入%1个字符");
        write(message, tooLong.arg(maxLength));
        break;
    }
    case InputChecker::kTooShort:
        write(message, text("CHECK_DEVICE_NAME_TOO_SHORT", "输入字符过短"));
        break;
    default:
        break;
    }
    return code;
}

int checkShortDeviceNameInput(const QString& input, QString* message) {
    return checkDeviceNameInput(input, kShortNameMin, kShortNameMax, message, true);
}

bool checkIpAddressInput(const QString& input, QString* message) {
    if (input.isEmpty()) {
        write(message, text("CHECK_IP_NULL", "请输入IP地址"));
        return false;
    }
    uint32_t address = 0;
    if (!parseIpv4(input, address)) {
        write(message, text("CHECK_IP_ERROR", "IP地址错误"));
        return false;
    }
    return true;
}

bool checkNetMaskInput(const QString& input, QString* message) {
    if (input.isEmpty()) {
        write(message, text("CHECK_NET_MASK_NULL", "请输入子网掩码"));
        return false;
    }
    // A mask's ones run unbroken from the top bit: its complement plus one
    // is then a power of two (or 0), sharing no bit with the complement.
    uint32_t mask = 0;
    if (!parseIpv4(input, mask) || (~mask & (~mask + 1u)) != 0) {
        write(message, text("CHECK_NET_MASK_ERROR", "子网掩码错误"));
        return false;
    }
    return true;
}

bool checkDomainNameInput(const QString& input, QString* message) {
    write(message, text("CHECK_ADD_MANUAL_IP_FORMAT_ERROR", "域名格式错误，请检查输入"));
    if (!QRegExp(QStringLiteral(".*[a-zA-Z]{1,}.*")).exactMatch(input)) return false;
    if (QRegExp(QStringLiteral("^.*--.*$")).exactMatch(input)) return false;
    return QRegExp(QStringLiteral("^([a-zA-Z0-9]([a-zA-Z0-9-_]{0,61}[a-zA-Z0-9])?\\.)+[a-zA-Z]{2,11}$")).exactMatch(input);
}

}  // namespace SettingInputCheck
