#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "business/device/json/code_table.h"
#include "business/device/json/read_status.h"
#include "business/device/json/text_rules.h"

namespace kbusiness::device {
// The leading decimal number of a text as a float (device_reply.cpp).
float parseFloat(std::string_view text);
}  // namespace kbusiness::device

namespace kbusiness::device::json {

// Named converters, for members whose JSON form does not follow from their
// C++ type alone. Each has
//   template <class J> static ReadStatus read(J& value, Member& member);
//   static void write(Json& out, const Member& member);
// where J is `const Json` or `Json` (a consumed temporary document). None
// throws. A read that is refused leaves the member unchanged.
//
// The converters that capability appliers use on the texts of a raw reply
// record also have
//   static void fromText(const std::string& text, Member& member);
// (or a std::vector<std::string> for the list converters) and
//   static std::string name();
// the conversion's name, which the applier tables are checked by.

// A flag that devices send as text: set exactly when the text is "1" (true
// and the number 1 read as "1"; 1.0 reads as "1.000000" and so is not set).
struct FlagText {
    template <class J>
    static ReadStatus read(J& value, bool& member) {
        std::string text;
        if (!isOk(readJsonText(value, text))) return ReadStatus::refused;
        member = text == "1";
        return ReadStatus::ok;
    }
    static void write(Json& out, const bool& member) { out = member ? "1" : "0"; }
    static void fromText(const std::string& text, bool& member) { member = text.size() == 1 && text[0] == '1'; }
    static std::string name() { return "one-test"; }
};

// A switch that devices send as a word: set exactly when the text is `On`.
template <const std::string_view& On, const std::string_view& Off>
struct FlagWord {
    template <class J>
    static ReadStatus read(J& value, bool& member) {
        std::string text;
        if (!isOk(readJsonText(value, text))) return ReadStatus::refused;
        member = text == On;
        return ReadStatus::ok;
    }
    static void write(Json& out, const bool& member) { out = member ? On : Off; }
    static void fromText(const std::string& text, bool& member) { member = text == On; }
    static std::string name() { return "word test " + std::string(On); }
};

inline constexpr std::string_view kWordOn = "on";
inline constexpr std::string_view kWordOff = "off";
inline constexpr std::string_view kWordEnabled = "enabled";
inline constexpr std::string_view kWordDisabled = "disabled";
using FlagOn = FlagWord<kWordOn, kWordOff>;
using FlagEnabled = FlagWord<kWordEnabled, kWordDisabled>;
inline constexpr std::string_view kWordCircle = "circle";
inline constexpr std::string_view kWordNone = "";
inline constexpr std::string_view kWordVersion2 = "2.0";
using FlagCircle = FlagWord<kWordCircle, kWordNone>;
using FlagVersion2 = FlagWord<kWordVersion2, kWordNone>;

// A number that devices send as decimal text (a JSON number is taken by its
// text): the leading integer of the text, 0 when there is none.
struct TextInt {
    template <class J>
    static ReadStatus read(J& value, int32_t& member) {
        std::string text;
        if (!isOk(readJsonText(value, text))) return ReadStatus::refused;
        member = leadingInt(text);
        return ReadStatus::ok;
    }
    static void write(Json& out, const int32_t& member) { out = std::to_string(member); }
    template <class M>
    static void fromText(const std::string& text, M& member) {
        static_assert(std::is_integral_v<M> && !std::is_same_v<M, bool>, "TextInt fills integers");
        member = static_cast<M>(leadingInt(text));
    }
    static std::string name() { return "number"; }
};

// The same in 64 bits.
struct TextInt64 {
    template <class J>
    static ReadStatus read(J& value, int64_t& member) {
        std::string text;
        if (!isOk(readJsonText(value, text))) return ReadStatus::refused;
        fromText(text, member);
        return ReadStatus::ok;
    }
    static void write(Json& out, const int64_t& member) { out = std::to_string(member); }
    static void fromText(const std::string& text, int64_t& member) { member = leadingInt64(text); }
    static std::string name() { return "number64"; }
};

// A flag that devices send as a number: set when the text's leading integer
// is not 0 ("2" and "-1" set it; "", "on" and "0x1" do not).
struct NonZero {
    template <class J>
    static ReadStatus read(J& value, bool& member) {
        std::string text;
        if (!isOk(readJsonText(value, text))) return ReadStatus::refused;
        fromText(text, member);
        return ReadStatus::ok;
    }
    static void write(Json& out, const bool& member) { out = member ? "1" : "0"; }
    static void fromText(const std::string& text, bool& member) { member = leadingInt(text) != 0; }
    static std::string name() { return "non-zero test"; }
};

// A decimal number that devices send as text, read in single precision
// (parseFloat) whatever the member's width: a double member gets the float
// widened, as the devices' own values are single precision.
struct TextFloat {
    template <class J, class M>
    static ReadStatus read(J& value, M& member) {
        std::string text;
        if (!isOk(readJsonText(value, text))) return ReadStatus::refused;
        fromText(text, member);
        return ReadStatus::ok;
    }
    template <class M>
    static void write(Json& out, const M& member) { out = formatFixed6(double(member)); }
    template <class M>
    static void fromText(const std::string& text, M& member) {
        static_assert(std::is_floating_point_v<M>, "TextFloat fills float or double");
        member = static_cast<M>(parseFloat(text));
    }
    static std::string name() { return "float"; }
};

// A text kept as sent.
struct TextCopy {
    template <class J>
    static ReadStatus read(J& value, std::string& member) { return readJsonText(value, member); }
    static void write(Json& out, const std::string& member) { out = member; }
    static void fromText(const std::string& text, std::string& member) { member = text; }
    static std::string name() { return "text copy"; }
};

// The same, but an empty text keeps the member's value (its default).
struct TextIntIfPresent {
    template <class J>
    static ReadStatus read(J& value, int32_t& member) {
        std::string text;
        if (!isOk(readJsonText(value, text))) return ReadStatus::refused;
        if (!text.empty()) member = leadingInt(text);
        return ReadStatus::ok;
    }
    static void write(Json& out, const int32_t& member) { out = std::to_string(member); }
};

// An integer member that takes JSON numbers only (a fraction cut toward
// zero); true and false are refused. Enumerations and 64-bit ids.
struct Number {
    template <class J, class M>
    static ReadStatus read(J& value, M& member) {
        static_assert(std::is_integral_v<M> && !std::is_same_v<M, bool>, "Number reads integers");
        uint64_t bits = 0;
        if (!isOk(readIntegerBits(value, false, bits))) return ReadStatus::refused;
        member = static_cast<M>(bits);
        return ReadStatus::ok;
    }
    template <class M>
    static void write(Json& out, const M& member) { out = member; }
};

// A text member that takes JSON strings only.
struct StringOnly {
    template <class J>
    static ReadStatus read(J& value, std::string& member) {
        if (!value.is_string()) return ReadStatus::refused;
        return readJsonText(value, member);
    }
    static void write(Json& out, const std::string& member) { out = member; }
};

// Wraps a converter so that a refused value leaves the member unchanged and
// reading goes on: for records whose rule is "a value of another kind is
// ignored" rather than "the reply is unreadable".
template <class Conv>
struct Lenient {
    template <class J, class M>
    static ReadStatus read(J& value, M& member) {
        (void)Conv::read(value, member);
        return ReadStatus::ok;
    }
    template <class M>
    static void write(Json& out, const M& member) { Conv::write(out, member); }
};

// A bit set from a list of names: each element (read by the text rule) ORs
// in the bit of the first table row with that name, compared byte for byte;
// unknown names add nothing. `Cleared` starts from 0, otherwise the bits
// already held stay. Anything but an array is refused.
template <const auto& Table, bool Cleared = false>
struct BitMask {
    template <class J>
    static ReadStatus read(J& value, int32_t& member) {
        if (!value.is_array()) return ReadStatus::refused;
        int32_t bits = Cleared ? 0 : member;
        std::string name;
        for (const Json& item : value) {
            if (!isOk(readJsonText(item, name))) return ReadStatus::refused;
            if (auto code = codeOf(Table, name)) bits |= *code;
        }
        member = bits;
        return ReadStatus::ok;
    }
    static void write(Json& out, const int32_t& member) {
        out = Json::array();
        int32_t seen = 0;
        for (const NameCode& row : Table) {
            if ((member & row.code) == row.code && row.code != 0 && (seen & row.code) != row.code) {
                out.push_back(std::string(row.name));
                seen |= row.code;
            }
        }
    }
    static void fromText(const std::vector<std::string>& names, int32_t& member) {
        int32_t bits = Cleared ? 0 : member;
        for (const std::string& name : names)
            if (auto code = codeOf(Table, name)) bits |= *code;
        member = bits;
    }
    static std::string name() { return "bit mask"; }
};

// A name turned into its code by a table (first match, byte for byte);
// a name outside the table gives `Default`.
template <const auto& Table, int32_t Default>
struct CodeTable {
    template <class J>
    static ReadStatus read(J& value, int32_t& member) {
        std::string name;
        if (!isOk(readJsonText(value, name))) return ReadStatus::refused;
        member = codeOf(Table, name).value_or(Default);
        return ReadStatus::ok;
    }
    static void write(Json& out, const int32_t& member) { out = std::string(nameOf(Table, member)); }
    static void fromText(const std::string& text, int32_t& member) {
        member = codeOf(Table, text).value_or(Default);
    }
    static std::string name() { return "code table"; }
};

// An array read element by element with the text rule; anything but an
// array, or an element the rule refuses, is refused.
template <class J>
ReadStatus readTextList(J& value, std::vector<std::string>& texts) {
    if (!value.is_array()) return ReadStatus::refused;
    for (auto& item : value) {
        std::string text;
        if (!isOk(readJsonText(item, text))) return ReadStatus::refused;
        texts.push_back(std::move(text));
    }
    return ReadStatus::ok;
}

// A list of names turned into the codes of those that have one, in order;
// names outside the table are left out.
template <const auto& Table>
struct CodeList {
    template <class J>
    static ReadStatus read(J& value, std::vector<int32_t>& member) {
        std::vector<std::string> names;
        if (!isOk(readTextList(value, names))) return ReadStatus::refused;
        fromText(names, member);
        return ReadStatus::ok;
    }
    static void write(Json& out, const std::vector<int32_t>& member) {
        out = Json::array();
        for (int32_t code : member) out.push_back(std::string(nameOf(Table, code)));
    }
    static void fromText(const std::vector<std::string>& names, std::vector<int32_t>& member) {
        std::vector<int32_t> codes;
        codes.reserve(names.size());
        for (const std::string& name : names)
            if (auto code = codeOf(Table, name)) codes.push_back(*code);
        member = std::move(codes);
    }
    static std::string name() { return "code list"; }
};

// A (minimum, maximum) pair from a list of exactly two entries, each by
// `Conv`; a list of any other length leaves the pair as it was.
template <class Conv>
struct Pair {
    template <class J, class E>
    static ReadStatus read(J& value, std::array<E, 2>& member) {
        std::vector<std::string> texts;
        if (!isOk(readTextList(value, texts))) return ReadStatus::refused;
        fromText(texts, member);
        return ReadStatus::ok;
    }
    template <class E>
    static void write(Json& out, const std::array<E, 2>& member) {
        out = Json::array();
        for (const E& e : member) {
            Json item;
            Conv::write(item, e);
            out.push_back(std::move(item));
        }
    }
    template <class E>
    static void fromText(const std::vector<std::string>& texts, std::array<E, 2>& member) {
        if (texts.size() != 2) return;
        Conv::fromText(texts[0], member[0]);
        Conv::fromText(texts[1], member[1]);
    }
    static std::string name() { return "pair of " + Conv::name(); }
};

// A list whose elements each follow `Conv`; anything but an array, and any
// refused element (null included), is refused. The list is replaced whole.
template <class Conv>
struct ListOf {
    template <class J, class E>
    static ReadStatus read(J& value, std::vector<E>& member) {
        if (!value.is_array()) return ReadStatus::refused;
        std::vector<E> fresh;
        fresh.reserve(value.size());
        for (auto& item : value) {
            E element{};
            if (item.is_null() || !isOk(Conv::read(item, element))) return ReadStatus::refused;
            fresh.push_back(std::move(element));
        }
        member = std::move(fresh);
        return ReadStatus::ok;
    }
    template <class E>
    static void write(Json& out, const std::vector<E>& member) {
        out = Json::array();
        for (const E& element : member) {
            Json item;
            Conv::write(item, element);
            out.push_back(std::move(item));
        }
    }
    template <class E>
    static void fromText(const std::vector<std::string>& texts, std::vector<E>& member) {
        std::vector<E> fresh(texts.size());
        for (size_t i = 0; i < texts.size(); ++i) Conv::fromText(texts[i], fresh[i]);
        member = std::move(fresh);
    }
    static std::string name() { return "list of " + Conv::name(); }
};

}  // namespace kbusiness::device::json
