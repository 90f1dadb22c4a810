#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>
#include <vector>

#include "business/device/json/field.h"

namespace kbusiness::device {

// One gun-ball calibration point: where it lies on the panorama picture
// (0..10000 scale) and the close-up sensor's PTZ position there, in device
// units and as the angles and scale the device reports.
struct CalibPoint {
    int32_t id = 0;
    int32_t coorX = 0;
    int32_t coorY = 0;
    double positionPan = 0.0;
    double positionTilt = 0.0;
    double positionZoom = 0.0;
    double positionPanInAng = 0.0;
    double positionTiltInAng = 0.0;
    double positionZoomInScale = 0.0;

    static constexpr auto fields = json::fieldList(
        json::field("id", &CalibPoint::id), json::field("coor_x", &CalibPoint::coorX),
        json::field("coor_y", &CalibPoint::coorY), json::field("position_pan", &CalibPoint::positionPan),
        json::field("position_tilt", &CalibPoint::positionTilt),
        json::field("position_zoom", &CalibPoint::positionZoom),
        json::field("position_pan_in_ang", &CalibPoint::positionPanInAng),
        json::field("position_tilt_in_ang", &CalibPoint::positionTiltInAng),
        json::field("position_zoom_in_scale", &CalibPoint::positionZoomInScale));
};

// Row names of the two point tables: a device numbers its rows
// ("manual_calib_point_list_3"); the reader sees them renamed to these.
inline constexpr std::string_view kManualCalibPointList = "manual_calib_point_list";
inline constexpr std::string_view kAutoCalibPointList = "auto_calib_point_list";

// One row of a point table, under the fixed row name of its table; the
// point of the other table stays zero.
struct CalibPointRow {
    CalibPoint manualPoint;
    CalibPoint autoPoint;

    static constexpr auto fields =
        json::fieldList(json::field("manual_calib_point_list__", &CalibPointRow::manualPoint),
                        json::field("auto_calib_point_list__", &CalibPointRow::autoPoint));
};

// The reply to a point-table query: the tables inside
// "multi_sensor_linkage", rows in array order.
struct CalibPointListReply {
    int32_t errorCode = 0;
    std::vector<CalibPointRow> manualRows;
    std::vector<CalibPointRow> autoRows;

    static constexpr std::string_view kManual[] = {"multi_sensor_linkage", "manual_calib_point_list"};
    static constexpr std::string_view kAuto[] = {"multi_sensor_linkage", "auto_calib_point_list"};
    static constexpr auto fields = json::fieldList(json::field("error_code", &CalibPointListReply::errorCode),
                                                   json::fieldAt(kManual, &CalibPointListReply::manualRows),
                                                   json::fieldAt(kAuto, &CalibPointListReply::autoRows));
};

// The calibration status, at the top level of the reply: 3 calibrated, 0
// failed, anything else still running (1 when the device does not say).
struct CalibStatusReply {
    int32_t errorCode = 0;
    int32_t calibStatus = 1;
    double calibProgress = 0.0;

    static constexpr auto fields = json::fieldList(json::field("error_code", &CalibStatusReply::errorCode),
                                                   json::field("calib_status", &CalibStatusReply::calibStatus),
                                                   json::field("calib_progress", &CalibStatusReply::calibProgress));
};

}  // namespace kbusiness::device
