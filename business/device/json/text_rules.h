#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "business/device/json/read_status.h"

namespace kbusiness::device::json {

// The scalar rules shared by every device reply reader and every stored form.
// None of them throws; a value they cannot take is `refused`.

// "%f" of the C library, without the user's locale: six digits after the point.
std::string formatFixed6(double value);

// Text rule: a string as is; true "1" and false "0"; an integer in decimal (a
// leading "-" when negative); a number with a fraction as "%f" prints it.
// Arrays, objects and null are refused.
ReadStatus scalarToText(const Json& value, std::string& out);

// The text rule that may take a string's storage when the source is a
// temporary document (J is Json&): a reply is parsed once and then consumed.
template <class J>
ReadStatus readJsonText(J&& value, std::string& out) {
    if (value.is_string()) {
        if constexpr (!std::is_const_v<std::remove_reference_t<J>>) {
            out = std::move(value.template get_ref<std::string&>());
        } else {
            out = value.template get_ref<const std::string&>();
        }
        return ReadStatus::ok;
    }
    return scalarToText(value, out);
}

// Integer rule: an integer keeps its low 64 bits (the caller narrows to its
// width, keeping the low bits); a fraction is cut toward zero; true is 1 and
// false 0 when `acceptBool`. Strings, arrays, objects, null, non-finite
// numbers and fractions beyond the 64-bit range are refused.
ReadStatus readIntegerBits(const Json& value, bool acceptBool, uint64_t& bits);

// Any number as a double; true 1 and false 0 when `acceptBool`.
ReadStatus readReal(const Json& value, bool acceptBool, double& out);

// The C library's atoi reading of a text, without its undefined overflow:
// leading white space, an optional sign, the digits up to the first other
// character; 0 when there are none; saturated at the 32-bit range.
int32_t leadingInt(std::string_view text);

// The same reading saturated at the 64-bit range.
int64_t leadingInt64(std::string_view text);

}  // namespace kbusiness::device::json
