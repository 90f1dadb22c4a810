#include "business/halvo/input_checker.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "util/log/log.h"

namespace kbusiness::HalvoBusiness {

namespace {

constexpr const char* kTag = "InputChecker";
constexpr size_t kEmailPartMax = 63;
constexpr size_t kPhoneMax = 20;
constexpr size_t kBankAccountMax = 40;
constexpr int kType1MinLength = 8;

bool isLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool isPrintable(unsigned char c) { return c >= 32 && c <= 126; }

template <class Pred>
bool every(std::string_view text, Pred pred) {
    for (unsigned char c : text) {
        if (!pred(c)) return false;
    }
    return true;
}

bool onlySpaces(std::string_view text) {
    return every(text, [](unsigned char c) { return c == ' '; });
}

bool isPasswordRule(int type) { return type == 1 || type == 2 || type == 3 || type == 5; }

// The digits-only rule checks verification codes: as secret as a password
// while it is valid.
bool isSecretRule(int type) { return isPasswordRule(type) || type == 15; }

// The text as a log line may show it: never a password or a code.
const char* shown(const char* text, int type) { return isSecretRule(type) ? "" : text; }

// Strength by letters, digits and other bytes.
int strengthOfThree(std::string_view text, size_t threshold) {
    if (text.empty()) return 0;
    bool letter = false, digit = false, other = false;
    for (unsigned char c : text) {
        if (isLetter(c)) letter = true;
        else if (isDigit(c)) digit = true;
        else other = true;
    }
    const int kinds = letter + digit + other;
    const bool longer = text.size() > threshold;
    if (kinds == 1) return longer ? InputChecker::kMedium : InputChecker::kWeak;
    if (kinds == 2) return longer ? InputChecker::kStrong : InputChecker::kMedium;
    return InputChecker::kStrong;
}

int kindsOfFour(std::string_view text) {
    bool upper = false, lower = false, digit = false, other = false;
    for (unsigned char c : text) {
        if (isUpper(c)) upper = true;
        else if (isLetter(c)) lower = true;
        else if (isDigit(c)) digit = true;
        else other = true;
    }
    return upper + lower + digit + other;
}

// Strength by upper-case and lower-case letters, digits and other bytes.
int strengthOfFour(std::string_view text, size_t threshold) {
    if (text.empty()) return 0;
    const int kinds = kindsOfFour(text);
    const bool longer = text.size() > threshold;
    if (kinds == 1) return InputChecker::kOneKind;
    if (kinds == 2) return longer ? InputChecker::kMedium : InputChecker::kWeak;
    if (kinds == 3) return longer ? InputChecker::kStrong : InputChecker::kMedium;
    return InputChecker::kStrong;
}

int kindsOfThree(std::string_view text) {
    bool letter = false, digit = false, other = false;
    for (unsigned char c : text) {
        if (isLetter(c)) letter = true;
        else if (isDigit(c)) digit = true;
        else other = true;
    }
    return letter + digit + other;
}

// UTF-8 in the old six-byte sense; a sequence cut short by the end passes.
bool wellFormedUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i++]);
        size_t follow;
        if (lead < 0x80) continue;
        if ((lead & 0xE0) == 0xC0) follow = 1;
        else if ((lead & 0xF0) == 0xE0) follow = 2;
        else if ((lead & 0xF8) == 0xF0) follow = 3;
        else if ((lead & 0xFC) == 0xF8) follow = 4;
        else if ((lead & 0xFE) == 0xFC) follow = 5;
        else return false;
        for (; follow > 0 && i < text.size(); --follow, ++i) {
            if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return false;
        }
    }
    return true;
}

// Rule 11's reading: any code point past U+D7FF refuses the text. The
// following bytes are taken as they come; a character cut short ends it.
bool onlyBelowSurrogates(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t length = 1;
        uint32_t value = lead & 0x7F;
        if (lead >= 0xF0) length = 4, value = lead & 0x07;
        else if (lead >= 0xE0) length = 3, value = lead & 0x0F;
        else if (lead >= 0xC0) length = 2, value = lead & 0x1F;
        if (i + length > text.size()) break;
        for (size_t k = 1; k < length; ++k) value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if (value > 0xD7FF) return false;
        i += length;
    }
    return true;
}

// Digits with at most one "-", and none first or last.
bool digitsWithOneHyphen(std::string_view text) {
    size_t hyphens = 0;
    for (unsigned char c : text) {
        if (c == '-') ++hyphens;
        else if (!isDigit(c)) return false;
    }
    if (hyphens == 0) return true;
    return hyphens == 1 && text.front() != '-' && text.back() != '-';
}

int passwordType1(std::string_view s) {
    if (!every(s, isPrintable)) {
        kutil::Log::print(kutil::Log::Debug, kTag, "Set pValue char password type1 invalid, [%s] %c~%c\n", "", ' ',
                          '~');
        return InputChecker::kBadCharacter;
    }
    if (!s.empty() && s.size() < static_cast<size_t>(kType1MinLength)) {
        kutil::Log::print(kutil::Log::Debug, kTag, "Set pValue char password type1 too short, [%s] 0~8 \n", "");
        return InputChecker::kTooShort;
    }
    return strengthOfThree(s, 12);
}

int passwordType2(std::string_view s) {
    if (!every(s, [](unsigned char c) { return c >= 33 && c <= 126; })) {
        kutil::Log::print(kutil::Log::Debug, kTag, "Set pValue char password type2 invalid, [%s] %c~%c\n", "", ' ',
                          '~');
        return InputChecker::kBadCharacter;
    }
    return strengthOfThree(s, 10);
}

int passwordType3(std::string_view s) {
    if (!every(s, isPrintable)) return InputChecker::kBadCharacter;
    return strengthOfFour(s, 12);
}

int passwordType4(std::string_view s, int minLength) {
    if (!every(s, isPrintable)) {
        kutil::Log::print(kutil::Log::Debug, kTag, "Set pValue char password type4 invalid, [%s] %c~%c\n", "", ' ',
                          '~');
        return InputChecker::kBadCharacter;
    }
    if (!s.empty() && static_cast<int64_t>(s.size()) < minLength) {
        kutil::Log::print(kutil::Log::Debug, kTag, "Set pValue char password type4 too short, [%s] 0~%d \n", "",
                          minLength);
        return InputChecker::kTooShort;
    }
    const int kinds = kindsOfThree(s);
    if (kinds == 0) return InputChecker::kEmpty;
    if (kinds == 1) return InputChecker::kOneKind;
    return strengthOfFour(s, 12);
}

int nameRule(const char* text, std::string_view s, bool (*allowed)(unsigned char), const char* name) {
    if (!every(s, allowed)) {
        kutil::Log::print(kutil::Log::Debug, kTag, "Set pValue char %s invalid, [%s], 0-9/a-z/A-Z\n", name, text);
        return InputChecker::kBadCharacter;
    }
    return 0;
}

int ruleFunction(const char* text, std::string_view s, int type) {
    switch (type) {
    case 1: return passwordType1(s);
    case 2: return passwordType2(s);
    case 3: return passwordType3(s);
    case 6:
        if (onlySpaces(s)) {
            kutil::Log::print(kutil::Log::Debug, kTag, "Set pValue char name type1 every char is space, [%s]\n", text);
            return InputChecker::kBadCharacter;
        }
        return 0;
    case 7: {
        const int code = nameRule(text, s, [](unsigned char c) {
            return isLetter(c) || isDigit(c) || c == '-' || c == '@' || c == '_' || c == '.';
        }, "name type2");
        if (code != 0) return code;
        if (InputChecker::isEmail(text)) return InputChecker::kEmail;
        return InputChecker::isMobileNumber(text) ? InputChecker::kPhone : InputChecker::kNotAccountId;
    }
    case 8:
        return nameRule(text, s, [](unsigned char c) { return isLetter(c) || isDigit(c) || c == '-'; }, "name type3");
    case 9:
        return nameRule(text, s, [](unsigned char c) { return isLetter(c) || isDigit(c); }, "name type4");
    case 10:
        return onlySpaces(s) ? InputChecker::kOnlySpaces : 0;
    case 11:
        if (s.size() >= static_cast<size_t>(InputChecker::kUnicodeCheckLimit)) {
            kutil::Log::print(kutil::Log::Debug, kTag, "Set pValue unicode check too long [%s] >= [%d]\n", text,
                              InputChecker::kUnicodeCheckLimit);
            return InputChecker::kTooLong;
        }
        if (!onlyBelowSurrogates(s)) return InputChecker::kBadCharacter;
        return !s.empty() && onlySpaces(s) ? InputChecker::kOnlySpaces : 0;
    case 12:
        if (s.size() < 9) return InputChecker::kTooShort;
        if (s.size() > 9) return InputChecker::kTooLong;
        if ((s[0] != 'A' && s[0] != 'a') || !every(s.substr(1), isDigit)) return InputChecker::kBadCharacter;
        return 0;
    case 13:
        if (InputChecker::isMobileNumber(text)) return InputChecker::kPhone;
        if (s.size() > kPhoneMax) return InputChecker::kBadCharacter;
        return digitsWithOneHyphen(s) ? InputChecker::kPhone : InputChecker::kBadCharacter;
    case 15:
        if (!every(s, isDigit)) {
            kutil::Log::print(kutil::Log::Debug, kTag, "Set pValue char str digital invalid, [%s], 0~9\n",
                              shown(text, 15));
            return InputChecker::kBadCharacter;
        }
        return 0;
    default:
        return 0;
    }
}

// "." neither first nor last nor beside another ".".
bool dotsWellPlaced(std::string_view part) {
    if (part.empty() || part.front() == '.' || part.back() == '.') return false;
    return part.find("..") == std::string_view::npos;
}

bool isWhite(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

int InputChecker::checkText(const char* text, const InputRule& rule) {
    if (!text) text = "";
    const std::string_view s(text);
    const int64_t n = static_cast<int64_t>(s.size());
    if (rule.type == 14 && !wellFormedUtf8(s)) return kBadCharacter;
    if (n == 0 && rule.minLength != 0) return kEmpty;
    if (n > rule.maxLength) {
        kutil::Log::print(kutil::Log::Debug, kTag, "Set pValue char too long, [%s][length:%d] > %d\n",
                          shown(text, rule.type), static_cast<int>(n), rule.maxLength);
        return kTooLong;
    }
    int result = ruleFunction(text, s, rule.type);
    if (rule.type == 5) result = passwordType4(s, rule.minLength);
    if (n < rule.minLength) {
        kutil::Log::print(kutil::Log::Debug, kTag, "Set pValue char too short, [%s] < %d\n", shown(text, rule.type),
                          rule.minLength);
        result = kTooShort;
    }
    return result;
}

std::string InputChecker::nameErrorText(int code, int minLength, int maxLength) {
    switch (code) {
    case kBadCharacter: return "输入的名称包含非法字符";
    case kTooShort:
        return "长度不足，请输入" + std::to_string(minLength) + "-" + std::to_string(maxLength) + "位字符";
    case kTooLong: return "最多输入" + std::to_string(maxLength) + "个字符，1个中文字符算3个字符";
    case kEmpty: return "请输入名称";
    case kOnlySpaces: return "名称不能全是空格";
    default: return "未知错误：" + std::to_string(code);
    }
}

std::string InputChecker::passwordErrorText(int code, int minLength, int maxLength) {
    switch (code) {
    case kBadCharacter: return "密码中不能包含特殊字符";
    case kTooShort:
        return "密码长度不足，请输入" + std::to_string(minLength) + "-" + std::to_string(maxLength) + "位字符";
    case kTooLong: return "最多输入" + std::to_string(maxLength) + "位字符，密码过长";
    case kEmpty: return "请输入密码";
    case kOneKind: return "至少包含数字、字母和符号中的两种";
    case kWeak: return "密码强度：弱";
    case kMedium: return "密码强度：中";
    case kStrong: return "密码强度：强";
    default: return "未知错误：" + std::to_string(code);
    }
}

bool InputChecker::isEmail(const char* text) {
    if (!text) return false;
    const std::string_view s(text);
    // The split of "%63[^@]@%63s": a local part of 1 to 63 bytes, "@", then
    // after any white space a domain of up to 63 bytes up to the next one.
    const size_t at = s.find('@');
    if (at == std::string_view::npos || at == 0 || at > kEmailPartMax) return false;
    const std::string_view local = s.substr(0, at);
    size_t start = at + 1;
    while (start < s.size() && isWhite(static_cast<unsigned char>(s[start]))) ++start;
    size_t end = start;
    while (end < s.size() && end - start < kEmailPartMax && !isWhite(static_cast<unsigned char>(s[end]))) ++end;
    const std::string_view domain = s.substr(start, end - start);
    if (domain.empty()) return false;

    if (!every(local, [](unsigned char c) { return isLetter(c) || isDigit(c) || c == '-' || c == '_' || c == '.'; }) ||
        !dotsWellPlaced(local)) {
        return false;
    }
    const size_t lastDot = domain.rfind('.');
    if (lastDot == std::string_view::npos) return false;
    const std::string_view top = domain.substr(lastDot + 1);
    if (top.size() < 2 || top.size() > 4 || !every(top, isLetter)) return false;
    const std::string_view head = domain.substr(0, lastDot);
    return every(head, [](unsigned char c) { return isLetter(c) || isDigit(c) || c == '-' || c == '.'; }) &&
           dotsWellPlaced(head);
}

bool InputChecker::isMobileNumber(const char* text) {
    if (!text) return false;
    const std::string_view s(text);
    return s.size() == 11 && s[0] == '1' && every(s, isDigit);
}

bool InputChecker::isPhoneNumber(const char* text) {
    if (!text) return false;
    const std::string_view s(text);
    return s.size() <= kPhoneMax && digitsWithOneHyphen(s);
}

bool InputChecker::isBankAccount(const std::string& text) {
    return text.size() <= kBankAccountMax && every(text, isDigit);
}

int InputChecker::checkTaxPayerId(const std::string& text) {
    if (text.size() != 15 && text.size() != 18 && text.size() != 20) return -1;
    const bool good = every(text, [](unsigned char c) {
        return (isUpper(c) || isDigit(c)) && std::strchr("IOSVZ", c) == nullptr;
    });
    return good ? 0 : -2;
}

}  // namespace kbusiness::HalvoBusiness
