#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "business/device/json/code_table.h"
#include "business/device/json/read_status.h"
#include "business/device/json/text_rules.h"

namespace kbusiness::device::json {

// Named converters, for members whose JSON form does not follow from their
// C++ type alone. Each has
//   template <class J> static ReadStatus read(J& value, Member& member);
//   static void write(Json& out, const Member& member);
// where J is `const Json` or `Json` (a consumed temporary document). None
// throws. A read that is refused leaves the member unchanged.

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
};

inline constexpr std::string_view kWordOn = "on";
inline constexpr std::string_view kWordOff = "off";
inline constexpr std::string_view kWordEnabled = "enabled";
inline constexpr std::string_view kWordDisabled = "disabled";
using FlagOn = FlagWord<kWordOn, kWordOff>;
using FlagEnabled = FlagWord<kWordEnabled, kWordDisabled>;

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
};

}  // namespace kbusiness::device::json
