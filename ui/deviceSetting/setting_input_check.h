#pragma once

#include <QString>

// The checks of what an operator types into the settings pages and the
// password and account dialogs. Each picks the input checker's rule and its
// limits, hands it the text's bytes and turns the code into a user text.
//
// Results are the checker's codes unchanged: 0 or positive accepts (3/4/5 a
// strong, medium or weak password, 1 an e-mail address, 2 a mobile number),
// negative rejects. `message` may be null; an outcome that has no text
// leaves it as it was. Lengths count UTF-8 bytes: a Chinese character
// counts 3. A text holding a NUL character is refused as a bad character,
// since the checker would stop reading at it.
//
// Threads: no state; any thread.
namespace SettingInputCheck {

// Passwords of the cloud account: no spaces, 6 to 32 bytes.
int checkResetPasswordInput(const QString& text, QString* message);
// Device passwords: printable ASCII with at least two kinds of character,
// 8 to 32 bytes when limit32, else 8 to 64.
int checkPasswordInput(const QString& text, QString* message, bool limit32);
// A device's current password as the operator proves he knows it: printable
// ASCII, 1 to 64 bytes, one kind of character enough. Every result writes
// the checker's own text, a bad character's included; callers show it only
// for a refusal.
int checkLongPasswordInput(const QString& text, QString* message);
// A cloud account: an e-mail address (1) or a mobile number (2), at most 64
// bytes. Every result writes a text, the accepted ones included.
int checkCloudAccountInput(const QString& text, QString* message);
// A six-digit verification code.
int checkVerificationCodeInput(const QString& text, QString* message);
// A device or other name of minLength to maxLength UTF-8 bytes. deviceName
// picks the too-long text that says how Chinese characters count.
int checkDeviceNameInput(const QString& text, int minLength, int maxLength, QString* message, bool deviceName);
// A device name of 1 to 32 bytes: checkDeviceNameInput with those limits.
int checkShortDeviceNameInput(const QString& text, QString* message);
// An IPv4 address in dotted-decimal form (IPv6 text is refused). True when
// valid, and then the message is left alone.
bool checkIpAddressInput(const QString& text, QString* message);
// An IPv4 net mask (same address form) whose ones run unbroken from the top
// bit; 0.0.0.0 and 255.255.255.255 pass.
bool checkNetMaskInput(const QString& text, QString* message);
// A domain name: labels of letters, digits, "-" and "_" that begin and end
// with a letter or digit, each followed by a dot, then 2 to 11 letters; at
// least one letter, never "--". The format text is written whatever the
// result, so a caller shows it only on false.
bool checkDomainNameInput(const QString& text, QString* message);

// The same checks with the message as a reference, for the pages that
// always want the text.
inline int checkResetPasswordInput(const QString& text, QString& message) {
    return checkResetPasswordInput(text, &message);
}
inline int checkPasswordInput(const QString& text, QString& message, bool limit32) {
    return checkPasswordInput(text, &message, limit32);
}
inline int checkLongPasswordInput(const QString& text, QString& message) {
    return checkLongPasswordInput(text, &message);
}
inline int checkCloudAccountInput(const QString& text, QString& message) {
    return checkCloudAccountInput(text, &message);
}
inline int checkVerificationCodeInput(const QString& text, QString& message) {
    return checkVerificationCodeInput(text, &message);
}
inline int checkDeviceNameInput(const QString& text, int minLength, int maxLength, QString& message,
                                bool deviceName) {
    return checkDeviceNameInput(text, minLength, maxLength, &message, deviceName);
}
inline int checkShortDeviceNameInput(const QString& text, QString& message) {
    return checkShortDeviceNameInput(text, &message);
}
inline bool checkIpAddressInput(const QString& text, QString& message) { return checkIpAddressInput(text, &message); }
inline bool checkNetMaskInput(const QString& text, QString& message) { return checkNetMaskInput(text, &message); }
inline bool checkDomainNameInput(const QString& text, QString& message) {
    return checkDomainNameInput(text, &message);
}

}  // namespace SettingInputCheck

// The pages call the checks by their bare names.
using SettingInputCheck::checkCloudAccountInput;
using SettingInputCheck::checkDeviceNameInput;
using SettingInputCheck::checkDomainNameInput;
using SettingInputCheck::checkIpAddressInput;
using SettingInputCheck::checkLongPasswordInput;
using SettingInputCheck::checkNetMaskInput;
using SettingInputCheck::checkPasswordInput;
using SettingInputCheck::checkResetPasswordInput;
using SettingInputCheck::checkShortDeviceNameInput;
using SettingInputCheck::checkVerificationCodeInput;
