#pragma once

#include <string>

namespace kbusiness::HalvoBusiness {

// One rule of a text field: its number and the length limits in bytes.
struct InputRule {
    int type = 0;
    // 0 allows an empty text.
    int minLength = 0;
    int maxLength = 0;
};

// The rules behind the text fields a user fills in for a device or an
// account (names, passwords, account ids, codes, phone numbers, bank
// accounts, tax-payer ids). Texts are byte strings: names in UTF-8 (a
// Chinese character counts 3 bytes), passwords and codes in the same UTF-8,
// where a byte of 128 or more is neither letter nor digit.
//
// checkText answers 0 or a positive value for an acceptable text (1 an
// e-mail address, 2 a mobile or phone number, 3/4/5 a strong, medium or
// weak password) and a negative code otherwise (below). Rejections are
// logged under "InputChecker" at the debug level; under the password rules
// the logged text is always empty.
//
// Threads: no state; any thread.
class InputChecker {
public:
    static constexpr int kEmail = 1;
    static constexpr int kPhone = 2;
    static constexpr int kStrong = 3;
    static constexpr int kMedium = 4;
    static constexpr int kWeak = 5;
    // A character the rule does not allow.
    static constexpr int kBadCharacter = -2;
    static constexpr int kTooShort = -3;
    static constexpr int kTooLong = -4;
    // Neither an e-mail address nor a mobile number (rule 7).
    static constexpr int kNotAccountId = -6;
    // Empty although required.
    static constexpr int kEmpty = -7;
    // Only spaces (rules 10 and 11).
    static constexpr int kOnlySpaces = -8;
    // Fewer than two kinds of character (password rules 3 and 5).
    static constexpr int kOneKind = -16;
    // Rule 11 refuses texts of this many bytes or more.
    static constexpr int kUnicodeCheckLimit = 288;

    static int checkText(const char* text, const InputRule& rule);
    // The fixed messages (UTF-8) of the name and password rules' codes.
    static std::string nameErrorText(int code, int minLength, int maxLength);
    static std::string passwordErrorText(int code, int minLength, int maxLength);

    static bool isEmail(const char* text);
    static bool isMobileNumber(const char* text);
    static bool isPhoneNumber(const char* text);
    static bool isBankAccount(const std::string& text);
    // 0, -1 for a length other than 15, 18 or 20, -2 for a bad character.
    static int checkTaxPayerId(const std::string& text);
};

}  // namespace kbusiness::HalvoBusiness
