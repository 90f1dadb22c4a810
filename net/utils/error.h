#pragma once

#include <cstdint>

namespace knet::gateway {

// An error code of the program-wide numbering together with the category
// that selects its text table. Passed by value.
struct Error {
    int32_t code = 0;      // 0 success, otherwise a negative code
    int32_t category = 0;  // text-table number; see categoryOf

    constexpr Error() = default;
    // The category follows from the code's range.
    constexpr explicit Error(int32_t errorCode)
        : code(errorCode), category(categoryOf(errorCode)) {}
    // For codes whose range says nothing of their source (shop and
    // password-recovery replies reuse small codes): the caller names the table.
    constexpr Error(int32_t errorCode, int32_t errorCategory)
        : code(errorCode), category(errorCategory) {}

    // Category of a code by its range:
    //   -39999 .. -10000   1  cloud API
    //   -79999 .. -40000   2  devices
    //   -89999 .. -80000   3  business cloud and management platform
    //  -301999 .. -200000  20 account service
    //  -699999 .. -600000  the code / 100 without its sign (6000 .. 6999)
    // and 0 for everything else, success included.
    static constexpr int32_t categoryOf(int32_t errorCode) {
        if (errorCode <= -10000 && errorCode >= -39999) return 1;
        if (errorCode <= -40000 && errorCode >= -79999) return 2;
        if (errorCode <= -80000 && errorCode >= -89999) return 3;
        if (errorCode <= -200000 && errorCode >= -301999) return 20;
        if (errorCode <= -600000 && errorCode >= -699999) return -(errorCode / 100);
        return 0;
    }
};

}  // namespace knet::gateway
