#include "business/device/json/text_rules.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace kbusiness::device::json {

std::string formatFixed6(double value) {
    // The widest "%f" text of a double is 309 digits, a sign, a point and six
    // decimals.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
    if (res.ec != std::errc()) return std::string();
    return std::string(buf, res.ptr);
}

ReadStatus scalarToText(const Json& value, std::string& out) {
    char buf[32];
    switch (value.type()) {
        case Json::value_t::string:
            out = value.get_ref<const std::string&>();
            return ReadStatus::ok;
        case Json::value_t::boolean:
            out = value.get<bool>() ? "1" : "0";
            return ReadStatus::ok;
        case Json::value_t::number_integer: {
            auto res = std::to_chars(buf, buf + sizeof buf, value.get<int64_t>());
            out.assign(buf, res.ptr);
            return ReadStatus::ok;
        }
        case Json::value_t::number_unsigned: {
            auto res = std::to_chars(buf, buf + sizeof buf, value.get<uint64_t>());
            out.assign(buf, res.ptr);
            return ReadStatus::ok;
        }
        case Json::value_t::number_float:
            out = formatFixed6(value.get<double>());
            return ReadStatus::ok;
        default:
            return ReadStatus::refused;
    }
}

ReadStatus readIntegerBits(const Json& value, bool acceptBool, uint64_t& bits) {
    switch (value.type()) {
        case Json::value_t::boolean:
            if (!acceptBool) return ReadStatus::refused;
            bits = value.get<bool>() ? 1 : 0;
            return ReadStatus::ok;
        case Json::value_t::number_integer:
            bits = static_cast<uint64_t>(value.get<int64_t>());
            return ReadStatus::ok;
        case Json::value_t::number_unsigned:
            bits = value.get<uint64_t>();
            return ReadStatus::ok;
        case Json::value_t::number_float: {
            const double t = std::trunc(value.get<double>());
            // 2^63 and 2^64 are exact in double precision.
            constexpr double kTwo63 = 9223372036854775808.0;
            constexpr double kTwo64 = 18446744073709551616.0;
            if (!std::isfinite(t) || t < -kTwo63 || t >= kTwo64) return ReadStatus::refused;
            bits = t < kTwo63 ? static_cast<uint64_t>(static_cast<int64_t>(t)) : static_cast<uint64_t>(t);
            return ReadStatus::ok;
        }
        default:
            return ReadStatus::refused;
    }
}

ReadStatus readReal(const Json& value, bool acceptBool, double& out) {
    switch (value.type()) {
        case Json::value_t::boolean:
            if (!acceptBool) return ReadStatus::refused;
            out = value.get<bool>() ? 1.0 : 0.0;
            return ReadStatus::ok;
        case Json::value_t::number_integer:
            out = static_cast<double>(value.get<int64_t>());
            return ReadStatus::ok;
        case Json::value_t::number_unsigned:
            out = static_cast<double>(value.get<uint64_t>());
            return ReadStatus::ok;
        case Json::value_t::number_float:
            out = value.get<double>();
            return ReadStatus::ok;
        default:
            return ReadStatus::refused;
    }
}

int32_t leadingInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    constexpr int64_t kLimit = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > kLimit) value = kLimit;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

int64_t leadingInt64(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Accumulated as a magnitude so that the lowest value is reachable.
    uint64_t value = 0;
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                    : uint64_t(std::numeric_limits<int64_t>::max());
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const uint64_t digit = uint64_t(text[i] - '0');
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    if (!negative) return static_cast<int64_t>(value);
    return value == uint64_t(std::numeric_limits<int64_t>::max()) + 1 ? std::numeric_limits<int64_t>::min()
                                                                      : -static_cast<int64_t>(value);
}

}  // namespace kbusiness::device::json
