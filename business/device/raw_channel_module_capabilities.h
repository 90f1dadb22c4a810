#pragma once

#include <string>
#include <tuple>

#include "business/device/json/field.h"
#include "business/device/json/record_io.h"
#include "business/device/raw_module_capabilities.h"

namespace kbusiness::device {

// One row of a multi-sensor camera's "chn_info" table: the module spec
// of one sensor, followed by the sensor's number (1 for the
// first) and kind ("fish_eye", "ptz", "normal"). Being a RawModuleSpec, a
// row is merged with the common module spec and converted as one.
struct RawChannelModuleSpec : RawModuleSpec {
    std::string sensorId;    // "sensor_id"
    std::string sensorType;  // "sensor_type"
};

namespace detail {

// A base record's field row, as a row of a record derived from it.
template <class Derived, class Base, class M, class C>
constexpr json::Field<Derived, M, C> fieldOfDerived(const json::Field<Base, M, C>& f) {
    return {f.name, static_cast<M Derived::*>(f.member)};
}

}  // namespace detail

}  // namespace kbusiness::device

namespace kbusiness::device::json {

// The 173 rows of RawModuleSpec in their order, then the row's own two. (The
// descriptor lives here because the struct is not complete inside its own
// body, where the base's rows would have to be converted.)
template <>
struct RecordFields<RawChannelModuleSpec> {
    static constexpr auto fields = applyFields(
        [](const auto&... f) {
            return fieldList(device::detail::fieldOfDerived<RawChannelModuleSpec>(f)...,
                             field("sensor_id", &RawChannelModuleSpec::sensorId),
                             field("sensor_type", &RawChannelModuleSpec::sensorType));
        },
        RawModuleSpec::fields);
};

}  // namespace kbusiness::device::json
