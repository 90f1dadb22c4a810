#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "business/device/json/read_status.h"
#include "business/device/json/record_io.h"
#include "business/device/json/text_rules.h"

namespace kbusiness::device::json {

// Converters of the stored (camelCase) forms that the local stores keep, for
// members whose C++ type does not give the stored kind by itself. Same
// contract as converters.h: never throw; a refused read leaves the member.

// A flag held in a byte: written as true/false, read from true/false only.
struct FlagByte {
    template <class J>
    static ReadStatus read(J& value, uint8_t& member) {
        if (!value.is_boolean()) return ReadStatus::refused;
        member = value.template get<bool>() ? 1 : 0;
        return ReadStatus::ok;
    }
    static void write(Json& out, const uint8_t& member) { out = member != 0; }
};

// An unsigned 64-bit number: written as a JSON unsigned integer; read from
// any number (a fraction cut toward zero), true and false refused.
struct Unsigned64 {
    template <class J>
    static ReadStatus read(J& value, uint64_t& member) {
        uint64_t bits = 0;
        if (!isOk(readIntegerBits(value, false, bits))) return ReadStatus::refused;
        member = bits;
        return ReadStatus::ok;
    }
    static void write(Json& out, const uint64_t& member) { out = member; }
};

// A 64-bit whole number held in a double (a MAC address as a number):
// written as a JSON integer; read from any number, a fraction cut toward
// zero; true and false refused.
struct WholeNumber64 {
    template <class J>
    static ReadStatus read(J& value, double& member) {
        uint64_t bits = 0;
        if (!isOk(readIntegerBits(value, false, bits))) return ReadStatus::refused;
        member = static_cast<double>(static_cast<int64_t>(bits));
        return ReadStatus::ok;
    }
    static void write(Json& out, const double& member) {
        // Values outside the 64-bit range cannot come from a MAC address;
        // they are clamped rather than left to an undefined conversion.
        constexpr double kLimit = 9.2233720368547758e18;
        const double whole = std::isfinite(member) ? std::trunc(member) : 0.0;
        if (whole >= kLimit) {
            out = INT64_MAX;
        } else if (whole <= -kLimit) {
            out = INT64_MIN;
        } else {
            out = static_cast<int64_t>(whole);
        }
    }
};

// A fixed array stored whole: written as all N elements; read only from an
// array holding at least N elements (further elements are ignored), each by
// the element's own kind. A shorter array or any other value is refused.
struct WholeArray {
    template <class J, class E, size_t N>
    static ReadStatus read(J& value, std::array<E, N>& member) {
        if (!value.is_array() || value.size() < N) return ReadStatus::refused;
        std::array<E, N> fresh{};
        for (size_t i = 0; i < N; ++i) {
            if (value[i].is_null() || !isOk(readValue<Auto>(value[i], fresh[i]))) return ReadStatus::refused;
        }
        member = fresh;
        return ReadStatus::ok;
    }
    template <class E, size_t N>
    static void write(Json& out, const std::array<E, N>& member) {
        writeValue<Auto>(out, member);
    }
};

}  // namespace kbusiness::device::json
