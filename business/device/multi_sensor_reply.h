#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "business/device/json/field.h"
#include "business/device/raw_channel_module_capabilities.h"
#include "business/device/raw_module_capabilities.h"

namespace kbusiness::device {

// "calib_capability" of "multi_sensor": the gun-ball calibration's point
// count, a decimal text.
struct RawCalibCapability {
    std::string calibPointNum;

    static constexpr auto fields = json::fieldList(json::field("calib_point_num", &RawCalibCapability::calibPointNum));
};

// "capability" of "multi_sensor": the sensor count, the arrangements by
// name, and the channel-style flag ("1").
struct RawMultiSensorCapability {
    std::string sensorNum;
    std::vector<std::string> linkageSupportType;
    std::string supportMultiChannelRule;

    static constexpr auto fields =
        json::fieldList(json::field("sensor_num", &RawMultiSensorCapability::sensorNum),
                        json::field("linkage_support_type", &RawMultiSensorCapability::linkageSupportType),
                        json::field("support_multi_channel_rule", &RawMultiSensorCapability::supportMultiChannelRule));
};

// The "multi_sensor" module object: calibration, capability, the module
// spec common to the sensors, that of the whole device, and one row per
// sensor (its rows chn_info_1, chn_info_2... read as "chn_info__", in
// array order).
struct RawMultiSensor {
    RawCalibCapability calibCapability;
    RawMultiSensorCapability capability;
    RawModuleSpec commonModuleSpec;
    RawModuleSpec wholeDevice;
    std::vector<RawChannelModuleSpec> chnInfo;

    static constexpr auto fields = json::fieldList(json::field("calib_capability", &RawMultiSensor::calibCapability),
                                                   json::field("capability", &RawMultiSensor::capability),
                                                   json::field("common_module_spec", &RawMultiSensor::commonModuleSpec),
                                                   json::field("whole_device", &RawMultiSensor::wholeDevice),
                                                   json::rows("chn_info", "chn_info__", &RawMultiSensor::chnInfo));
};

// The reply to the multi-sensor and calibration queries.
struct MultiSensorReply {
    int32_t errorCode = 0;
    RawMultiSensor multiSensor;

    static constexpr auto fields = json::fieldList(json::field("error_code", &MultiSensorReply::errorCode),
                                                   json::field("multi_sensor", &MultiSensorReply::multiSensor));
};

}  // namespace kbusiness::device
