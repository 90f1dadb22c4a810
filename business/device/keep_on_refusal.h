#pragma once

#include "business/device/json/record_io.h"

namespace kbusiness::device {

// Field converter for records whose rule is "a value of a kind the field
// cannot take is ignored": the conversion by the member's type, with a
// refused value leaving the member as it was and the read going on.
struct KeepOnRefusal {
    template <class J, class M>
    static json::ReadStatus read(J& value, M& member) {
        M fresh = member;
        if (json::isOk(json::readValue<json::Auto>(value, fresh))) member = std::move(fresh);
        return json::ReadStatus::ok;
    }
    template <class M>
    static void write(json::Json& out, const M& member) {
        json::writeValue<json::Auto>(out, member);
    }
};

}  // namespace kbusiness::device
