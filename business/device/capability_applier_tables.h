#pragma once

#include <array>
#include <string_view>

#include "business/device/ai_capability_reply.h"
#include "business/device/ai_enhance_capability.h"
#include "business/device/alarm_audio_type_capability.h"
#include "business/device/audio_capability_reply.h"
#include "business/device/battery_capability.h"
#include "business/device/battery_capability_reply.h"
#include "business/device/capability_applier.h"
#include "business/device/channel_base_info.h"
#include "business/device/cloud_capability.h"
#include "business/device/detection_capability.h"
#include "business/device/device_base_info.h"
#include "business/device/device_info_reply.h"
#include "business/device/device_module_capabilities.h"
#include "business/device/fish_eye_capability.h"
#include "business/device/image_capability.h"
#include "business/device/image_capability_reply.h"
#include "business/device/image_switch.h"
#include "business/device/low_power_capability.h"
#include "business/device/low_power_capability_reply.h"
#include "business/device/microphone_description.h"
#include "business/device/motor_capability.h"
#include "business/device/new_video_capability.h"
#include "business/device/people_detection_capability.h"
#include "business/device/playback_capability.h"
#include "business/device/ptz_capability.h"
#include "business/device/raw_channel_info.h"
#include "business/device/raw_detection_capability.h"
#include "business/device/raw_fish_eye_capability.h"
#include "business/device/raw_image_capability.h"
#include "business/device/raw_low_power_capability.h"
#include "business/device/raw_lte_capability.h"
#include "business/device/raw_microphone_capability.h"
#include "business/device/raw_motor_capability.h"
#include "business/device/raw_ptz_capability.h"
#include "business/device/raw_smart_detection_capability.h"
#include "business/device/raw_smart_white_lamp.h"
#include "business/device/single_capability_replies.h"
#include "business/device/smart_detection_capability.h"
#include "business/device/solar_controller_capability.h"
#include "business/device/speaker_description.h"
#include "business/device/video_capability_reply.h"
#include "business/device/wlan_ap_info.h"

// The conversion tables of the capability appliers, one per applier (or per
// section an applier reads), rows in the order the protocol lists the keys.
namespace kbusiness::device::applier {

using json::FlagCircle;
using json::FlagEnabled;
using json::FlagOn;
using json::FlagText;
using json::FlagVersion2;
using json::ListOf;
using json::NonZero;
using json::Pair;
using json::TextCopy;
using json::TextFloat;
using json::TextInt;
using json::TextInt64;

// ---- motor, image, fisheye, AI enhancement, alarm sounds ----

namespace motor {
using Raw = RawMotorCapability;
using Typed = MotorCapability;
inline constexpr ApplierRow<Raw, Typed> kRows[] = {
    HALVO_APPLIER_ROW("x_coord_min", TextInt, xCoordMin, minXCoord),
    HALVO_APPLIER_ROW("x_coord_max", TextInt, xCoordMax, maxXCoord),
    HALVO_APPLIER_ROW("y_coord_min", TextInt, yCoordMin, minYCoord),
    HALVO_APPLIER_ROW("y_coord_max", TextInt, yCoordMax, maxYCoord),
    HALVO_APPLIER_ROW("x_max_speed", TextInt, xMaxSpeed, maxXSpeed),
    HALVO_APPLIER_ROW("y_max_speed", TextInt, yMaxSpeed, maxYSpeed),
    HALVO_APPLIER_ROW("simultaneous", FlagText, simultaneous, supportSimultaneous),
    HALVO_APPLIER_ROW("preset", FlagEnabled, preset, supportPreset),
    HALVO_APPLIER_ROW("calibrate", FlagEnabled, calibrate, supportCalibrate),
    HALVO_APPLIER_ROW("scan_tour", FlagEnabled, scanTour, supportScanTour),
    HALVO_APPLIER_ROW("multipoint_tour", FlagEnabled, multipointTour, supportMultiPointTour),
    HALVO_APPLIER_ROW("panorama", FlagEnabled, panorama, supportPanorama),
    HALVO_APPLIER_ROW("picture_number", TextInt, pictureNumber, pictureNum),
    HALVO_APPLIER_ROW("overlap_width_percent", TextFloat, overlapWidthPercent, overlapWidthPercent),
    HALVO_APPLIER_ROW("panorama_x_coord_start", TextInt, panoramaXCoordStart, panoramaXCoordStart),
    HALVO_APPLIER_ROW("panorama_x_coord_end", TextInt, panoramaXCoordEnd, panoramaXCoordEnd),
    HALVO_APPLIER_ROW("distortion_correction_k1", TextFloat, distortionCorrectionK1, distortionCorrectionK1),
    HALVO_APPLIER_ROW("distortion_correction_k2", TextFloat, distortionCorrectionK2, distortionCorrectionK2),
};
}  // namespace motor

// The chosen smart-white-lamp section, applied only when the device has the
// lamp.
namespace image_smart_white_lamp {
using Raw = RawSmartWhiteLamp;
using Typed = ImageCapability;
inline constexpr ApplierRow<Raw, Typed> kRows[] = {
    HALVO_APPLIER_ROW("smart_white_lamp_supported", NonZero, smartWhiteLampSupported, supportSmartWhiteLamp),
    HALVO_APPLIER_ROW("smartwtl_digital_level_supported", NonZero, smartwtlDigitalLevelSupported,
                      supportSmartWhiteLampDigitalLevel),
};
}  // namespace image_smart_white_lamp

namespace image_scene_mode {
using Raw = RawImageSceneMode;
using Typed = ImageCapability;
inline constexpr ApplierRow<Raw, Typed> kRows[] = {
    HALVO_APPLIER_ROW("scene_para_independent", TextInt, sceneParaIndependent, sceneParaIndependent),
    HALVO_APPLIER_ROW("image_scene_mode_range", ListOf<TextCopy>, imageSceneModeRange, imageSceneModelRangeList),
    HALVO_APPLIER_ROW("common_scene_range", ListOf<TextCopy>, commonSceneRange, imageSceneModelCommonRangeList),
    HALVO_APPLIER_ROW("shedday_scene_range", ListOf<TextCopy>, sheddaySceneRange, imageSceneModelShedDayRangeList),
    HALVO_APPLIER_ROW("shednight_scene_range", ListOf<TextCopy>, shednightSceneRange, imageSceneModelSheNightRangeList),
    HALVO_APPLIER_ROW("autoday_scene_range", ListOf<TextCopy>, autodaySceneRange, imageSceneModelAutoDayRangeList),
    HALVO_APPLIER_ROW("autonight_scene_range", ListOf<TextCopy>, autonightSceneRange,
                      imageSceneModelAutoNightRangeList),
};
}  // namespace image_scene_mode

namespace image_stitch {
using Raw = RawStitchCapability;
using Typed = ImageCapability;
inline constexpr ApplierRow<Raw, Typed> kRows[] = {
    HALVO_APPLIER_ROW("dual_stitching", NonZero, dualStitching, supportDualStitching),
};
}  // namespace image_stitch

namespace image_focus {
using Raw = RawFocusCapability;
using Typed = ImageCapability;
inline constexpr ApplierRow<Raw, Typed> kRows[] = {
    HALVO_APPLIER_ROW("focus_supported", NonZero, focusSupported, supportFocus),
};
}  // namespace image_focus

// The image list reply of one channel, section by section.
namespace image_list {
using Raw = RawImageList;
using Typed = ImageCapability;
inline constexpr ApplierRow<Raw, Typed> kRows[] = {
    HALVO_APPLIER_ROW("chn__image_list/clear_licence", FlagText, clearLicence, clearLicence),
    HALVO_APPLIER_ROW("chn__image_list/image_scene_mode", FlagText, imageSceneMode, supportImageSceneMode),
    HALVO_APPLIER_ROW("chn__image_list/smart_white_lamp", FlagText, smartWhiteLamp, supportSmartWhiteLamp),
    HALVO_APPLIER_ROW("chn__image_list/supplement_lamp", FlagText, supplementLamp, supportSupplementLamp),
};
}  // namespace image_list
namespace image_list_smart_white_lamp {
using Raw = RawSmartWhiteLamp;
using Typed = ImageCapability;
inline constexpr ApplierRow<Raw, Typed> kRows[] = {
    HALVO_APPLIER_ROW("chn__smart_white_lamp/smart_white_lamp_supported", FlagText, smartWhiteLampSupported,
                      smartWhiteLampSupported),
    HALVO_APPLIER_ROW("chn__smart_white_lamp/smartwtl_digital_level_supported", FlagText,
                      smartwtlDigitalLevelSupported, supportSmartWhiteLampDigitalLevel),
};
}  // namespace image_list_smart_white_lamp
namespace image_list_supplement_lamp {
using Raw = RawSupplementLamp;
using Typed = ImageCapability;
inline constexpr ApplierRow<Raw, Typed> kRows[] = {
    HALVO_APPLIER_ROW("chn__supplement_lamp/supplement_lamp_type", ListOf<TextCopy>, supplementLampType,
                      supplementLampTypeList),
};
}  // namespace image_list_supplement_lamp
namespace image_list_scene_mode {
using Raw = RawImageSceneMode;
using Typed = ImageCapability;
// "scene_para_independent" is one-tested here and kept as 1 or 0 (written
// by the applier).
inline constexpr ApplierRow<Raw, Typed> kRows[] = {
    HALVO_APPLIER_ROW("chn__image_scene_mode/common_scene_range", ListOf<TextCopy>, commonSceneRange,
                      imageSceneModelCommonRangeList),
};
}  // namespace image_list_scene_mode

namespace image_switch {
using Raw = RawImageSwitch;
using Typed = ImageSwitch;
inline constexpr ApplierRow<Raw, Typed> kRows[] = {
    HALVO_APPLIER_ROW("switch_mode", TextCopy, switchMode, switchMode),
    HALVO_APPLIER_ROW("rotate_type", TextCopy, rotateType, rotateType),
    HALVO_APPLIER_ROW("flip_type", TextCopy, flipType, flipType),
    HALVO_APPLIER_ROW("schedule_start_time", TextInt, scheduleStartTime, scheduleStartTime),
    HALVO_APPLIER_ROW("schedule_end_time", TextInt, scheduleEndTime, scheduleEndTime),
    HALVO_APPLIER_ROW("night_vision_mode", TextCopy, nightVisionMode, nightVisionMode),
    HALVO_APPLIER_ROW("wtl_intensity_level", TextInt, wtlIntensityLevel, wtlIntensityLevel),
    HALVO_APPLIER_ROW("clear_licence_plate_mode", FlagOn, clearLicencePlateMode, clearLicencePlateMode),
};
}  // namespace image_switch

// The fisheye rows that are one text to one member; mounting modes, display
// modes and the lens circle are the applier's.
namespace fish_eye {
using Raw = RawFishEyeCapability;
using Typed = FishEyeCapability;
inline constexpr ApplierRow<Raw, Typed> kRows[] = {
    HALVO_APPLIER_ROW("osd_in_video", NonZero, osdInVideo, osdInVideo),
    HALVO_APPLIER_ROW("video_type", FlagCircle, videoType, videoTypeCircle),
};
}  // namespace fish_eye

namespace ai_enhance {
using Raw = RawTraditionalEnhance;
using Typed = AIEnhanceCapability;
inline constexpr ApplierRow<Raw, Typed> kRows[] = {
    HALVO_APPLIER_ROW("people_enhance_ver", TextInt, peopleEnhanceVer, peopleEnhanceVer),
    HALVO_APPLIER_ROW("vehicle_enhance_ver", TextInt, vehicleEnhanceVer, vehicleEnhanceVer),
    HALVO_APPLIER_ROW("non_vehicle_enhance_ver", TextInt, nonVehicleEnhanceVer, nonVehicleEnhanceVer),
};
}  // namespace ai_enhance

// The alarm sound types themselves are counted and cut by the applier.
namespace alarm_audio_type {
using Raw = RawAlarmAudioTypeCapability;
using Typed = AlarmAudioTypeCapability;
inline constexpr ApplierRow<Raw, Typed> kRows[] = {
    HALVO_APPLIER_ROW("event_separate_audio_alarm_support", FlagText, eventSeparateAudioAlarmSupport,
                      supportEventSeparateAudioAlarm),
    HALVO_APPLIER_ROW("usr_def_audio_alarm_support", FlagText, usrDefAudioAlarmSupport, supportUserCustomAudioAlarm),
    HALVO_APPLIER_ROW("usr_def_audio_alarm_max_num", TextInt, usrDefAudioAlarmMaxNum, userCustomAudioAlarmMaxNum),
};
}  // namespace alarm_audio_type

}  // namespace kbusiness::device::applier
