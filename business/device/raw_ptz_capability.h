#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "business/device/json/field.h"

namespace kbusiness::device {

// "capability" of the "ptz" module, as sent: ranges are lists of two texts
// (minimum, maximum), flags texts that are on exactly when "1"; the two
// "..._unsupported" flags state an absence. Fields are declared in reading
// order except "plan_resume_time_range", which sits after
// "tour_stay_time_range"; `fields` lists all 50 in reading order.
struct RawPTZCapability {
    std::vector<std::string> positionPanRange;
    std::vector<std::string> positionTiltRange;
    std::vector<std::string> positionZoomRange;
    std::string speedPanMax;
    std::string speedTiltMax;
    std::string speedZoomMax;
    std::vector<std::string> eflipMode;
    std::vector<std::string> reverseMode;
    std::string homePositionMode;
    std::string absoluteMoveSupported;
    std::string relativeMoveSupported;
    std::string continuousMoveSupported;
    std::vector<std::string> scanSupportTypeList;
    std::string presetSupported;
    std::string presetNumberMax;
    std::string tourSupported;
    std::string tourNumberMax;
    std::string tourSpotsNumberMax;
    std::vector<std::string> tourRecurringTimesRange;
    std::vector<std::string> tourRecurringDurationRange;
    std::vector<std::string> tourStayTimeRange;
    std::vector<std::string> planResumeTimeRange;
    std::string patternSupported;
    std::string patternNumberMax;
    std::string patternSpotsNumberMax;
    std::string parkSupported;
    std::vector<std::string> parkSupportModeList;
    std::vector<std::string> parkTimeRange;
    std::string planSupported;
    std::vector<std::string> planSupportTypeList;
    std::string planNumberOfOnedayMax;
    std::string poweroffSaveSupported;
    std::vector<std::string> poweroffSaveTimeRange;
    std::string elevationAngleMax;
    std::string limitSupported;
    std::string calibrateSupported;
    std::string scanTourSupported;
    std::string multipointTourSupported;
    std::string panoramaSupported;
    std::string pictureNumber;
    std::string overlapWidthPercent;
    std::string panoramaXCoordStart;
    std::string panoramaXCoordEnd;
    std::string distortionCorrectionK1;
    std::string distortionCorrectionK2;
    std::vector<std::string> zoomMultipleRange;
    std::vector<std::string> appZoomMultipleRange;
    std::vector<std::string> extendZoomMethod;
    std::string position3DUnsupported;
    std::string panTiltRotateSyncUnsupported;

    static constexpr auto fields = json::fieldList(
        json::field("position_pan_range", &RawPTZCapability::positionPanRange),
        json::field("position_tilt_range", &RawPTZCapability::positionTiltRange),
        json::field("position_zoom_range", &RawPTZCapability::positionZoomRange),
        json::field("speed_pan_max", &RawPTZCapability::speedPanMax),
        json::field("speed_tilt_max", &RawPTZCapability::speedTiltMax),
        json::field("speed_zoom_max", &RawPTZCapability::speedZoomMax),
        json::field("eflip_mode", &RawPTZCapability::eflipMode),
        json::field("reverse_mode", &RawPTZCapability::reverseMode),
        json::field("home_position_mode", &RawPTZCapability::homePositionMode),
        json::field("absolute_move_supported", &RawPTZCapability::absoluteMoveSupported),
        json::field("relative_move_supported", &RawPTZCapability::relativeMoveSupported),
        json::field("continuous_move_supported", &RawPTZCapability::continuousMoveSupported),
        json::field("scan_support_type_list", &RawPTZCapability::scanSupportTypeList),
        json::field("preset_supported", &RawPTZCapability::presetSupported),
        json::field("preset_number_max", &RawPTZCapability::presetNumberMax),
        json::field("tour_supported", &RawPTZCapability::tourSupported),
        json::field("tour_number_max", &RawPTZCapability::tourNumberMax),
        json::field("tour_spots_number_max", &RawPTZCapability::tourSpotsNumberMax),
        json::field("tour_recurring_times_range", &RawPTZCapability::tourRecurringTimesRange),
        json::field("tour_recurring_duration_range", &RawPTZCapability::tourRecurringDurationRange),
        json::field("tour_stay_time_range", &RawPTZCapability::tourStayTimeRange),
        json::field("pattern_supported", &RawPTZCapability::patternSupported),
        json::field("pattern_number_max", &RawPTZCapability::patternNumberMax),
        json::field("pattern_spots_number_max", &RawPTZCapability::patternSpotsNumberMax),
        json::field("park_supported", &RawPTZCapability::parkSupported),
        json::field("park_support_mode_list", &RawPTZCapability::parkSupportModeList),
        json::field("park_time_range", &RawPTZCapability::parkTimeRange),
        json::field("plan_supported", &RawPTZCapability::planSupported),
        json::field("plan_support_type_list", &RawPTZCapability::planSupportTypeList),
        json::field("plan_resume_time_range", &RawPTZCapability::planResumeTimeRange),
        json::field("plan_number_of_oneday_max", &RawPTZCapability::planNumberOfOnedayMax),
        json::field("poweroff_save_supported", &RawPTZCapability::poweroffSaveSupported),
        json::field("poweroff_save_time_range", &RawPTZCapability::poweroffSaveTimeRange),
        json::field("elevation_angle_max", &RawPTZCapability::elevationAngleMax),
        json::field("limit_supported", &RawPTZCapability::limitSupported),
        json::field("calibrate_supported", &RawPTZCapability::calibrateSupported),
        json::field("scan_tour_supported", &RawPTZCapability::scanTourSupported),
        json::field("multipoint_tour_supported", &RawPTZCapability::multipointTourSupported),
        json::field("panorama_supported", &RawPTZCapability::panoramaSupported),
        json::field("picture_number", &RawPTZCapability::pictureNumber),
        json::field("overlap_width_percent", &RawPTZCapability::overlapWidthPercent),
        json::field("panorama_x_coord_start", &RawPTZCapability::panoramaXCoordStart),
        json::field("panorama_x_coord_end", &RawPTZCapability::panoramaXCoordEnd),
        json::field("distortion_correction_k1", &RawPTZCapability::distortionCorrectionK1),
        json::field("distortion_correction_k2", &RawPTZCapability::distortionCorrectionK2),
        json::field("zoom_multiple_range", &RawPTZCapability::zoomMultipleRange),
        json::field("app_zoom_multiple_range", &RawPTZCapability::appZoomMultipleRange),
        json::field("extend_zoom_method", &RawPTZCapability::extendZoomMethod),
        json::field("position3D_unsupported", &RawPTZCapability::position3DUnsupported),
        json::field("pan_tilt_rotate_sync_unsupported", &RawPTZCapability::panTiltRotateSyncUnsupported));
};

}  // namespace kbusiness::device
