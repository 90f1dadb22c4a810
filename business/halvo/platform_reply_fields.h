#pragma once

#include "business/device/json/converters.h"
#include "business/device/json/record_io.h"

namespace kbusiness::HalvoBusiness {

// A nested record of a platform reply that must be a JSON object when
// present: anything else refuses the reply instead of reading as the
// record's defaults. Lists of such records: ListOf<ObjectOnly>.
struct ObjectOnly {
    template <class J, class M>
    static device::json::ReadStatus read(J& value, M& member) {
        if (!value.is_object()) return device::json::ReadStatus::refused;
        return device::json::readRecord(value, member);
    }
    template <class M>
    static void write(device::json::Json& out, const M& member) {
        device::json::writeRecord(out, member);
    }
};

}  // namespace kbusiness::HalvoBusiness
