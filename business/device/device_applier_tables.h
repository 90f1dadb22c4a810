#pragma once

#include <array>
#include <string_view>

#include "business/device/capability_applier_tables.h"
#include "business/device/raw_system_info.h"

// The conversion tables of the device-level, detection, PTZ, identity and
// channel-table appliers, one per applier, rows in the protocol's order.
namespace kbusiness::device::applier {

// ---- audio ----

namespace microphone {
using Raw = RawMicrophoneCapability;
using Typed = MicrophoneDescription;
inline constexpr ApplierRow<Raw, Typed> kRows[] = {
    HALVO_APPLIER_ROW("encode_type", ListOf<TextCopy>, encodeType, encodeTypes),
    HALVO_APPLIER_ROW("volume", NonZero, volume, volume),
    HALVO_APPLIER_ROW("mute", NonZero, mute, mute),
    HALVO_APPLIER_ROW("vad", NonZero, vad, vad),
    HALVO_APPLIER_ROW("input_device_type", NonZero, inputDeviceType, inputDeviceType),
    HALVO_APPLIER_ROW("noise_cancelling", NonZero, noiseCancelling, noiseCancelling),
    HALVO_APPLIER_ROW("aec", NonZero, aec, aec),
    HALVO_APPLIER_ROW("input_device_support_auto", NonZero, inputDeviceSupportAuto, inputDeviceSupportAuto),
};
}  // namespace microphone

namespace speaker {
using Raw = RawSpeakerCapability;
using Typed = SpeakerDescription;
inline constexpr ApplierRow<Raw, Typed> kRows[] = {
    HALVO_APPLIER_ROW("decode_type", ListOf<TextCopy>, decodeType, decodeTypes),
    HALVO_APPLIER_ROW("volume", NonZero, volume, volume),
    HALVO_APPLIER_ROW("mute", NonZero, mute, mute),
    HALVO_APPLIER_ROW("output_device_type", NonZero, outputDeviceType, outputDeviceType),
    HALVO_APPLIER_ROW("output_device_list", ListOf<TextCopy>, outputDeviceList, outputDeviceList),
};
}  // namespace speaker

// ---- power, detection, cloud, network ----

namespace battery {
using Raw = RawBatteryCapability;
using Typed = BatteryCapability;
inline constexpr ApplierRow<Raw, Typed> kRows[] = {
    HALVO_APPLIER_ROW("battery_num", TextInt, batteryNum, batteryNum),
    HALVO_APPLIER_ROW("battery_type", TextCopy, batteryType, batteryType),
    HALVO_APPLIER_ROW("charge_supported", FlagText, chargeSupported, supportCharge),
    HALVO_APPLIER_ROW("status_supported", FlagText, statusSupported, supportStatus),
    HALVO_APPLIER_ROW("insert_status_supported", FlagText, insertStatusSupported, supportInsertStatus),
    HALVO_APPLIER_ROW("illegal_status_supported", FlagText, illegalStatusSupported, supportIllegalStatus),
    HALVO_APPLIER_ROW("overrun_status_supported", FlagText, overrunStatusSupported, supportOverrunStatus),
    HALVO_APPLIER_ROW("percent_supported", FlagText, percentSupported, supportPercent),
    HALVO_APPLIER_ROW("input_watt_supported", FlagText, inputWattSupported, supportInputWatt),
    HALVO_APPLIER_ROW("output_watt_supported", FlagText, outputWattSupported, supportOutputWatt),
    HALVO_APPLIER_ROW("temp_supported", FlagText, tempSupported, supportTemp),
    HALVO_APPLIER_ROW("env_temp_supported", FlagText, envTempSupported, supportEnvTemp),
    HALVO_APPLIER_ROW("low_percent_range", ListOf<TextInt>, lowPercentRange, lowPercentRange),
    HALVO_APPLIER_ROW("low_to_normal_percent", TextInt, lowToNormalPercent, lowToNormalPercent),
    HALVO_APPLIER_ROW("model", FlagText, model, supportModel),
    HALVO_APPLIER_ROW("version", FlagText, version, supportVersion),
    HALVO_APPLIER_ROW("capacity", FlagText, capacity, supportCapacity),
    HALVO_APPLIER_ROW("battery_manage_entry_unsupported", FlagText, batteryManageEntryUnsupported,
                      batteryManageEntryUnsupported),
};
}  // namespace battery

namespace low_power {
inline constexpr json::NameCode kAutoSwitchTypes[] = {{"power", 1}, {"time", 2}};
using AutoSwitchMask = json::BitMask<kAutoSwitchTypes, true>;
using Raw = RawLowPowerCapability;
using Typed = LowPowerCapability;
inline constexpr ApplierRow<Raw, Typed> kRows[] = {
    HALVO_APPLIER_ROW("wakeup_supported", FlagText, wakeupSupported, supportWakeup),
    HALVO_APPLIER_ROW("wakeup_time", TextInt, wakeupTime, wakeupTime),
    HALVO_APPLIER_ROW("power_mode_list", FlagText, powerModeList, supportPowerModeList),
    HALVO_APPLIER_ROW("power_mode_plan_max_num", TextInt, powerModePlanMaxNum, powerModePlanMaxNum),
    HALVO_APPLIER_ROW("protection_supported", FlagText, protectionSupported, supportProtection),
    HALVO_APPLIER_ROW("autoswitch_type", AutoSwitchMask, autoswitchType, autoSwitchTypes),
    HALVO_APPLIER_ROW("work_mode_supported", FlagText, workModeSupported, supportWorkMode),
    HALVO_APPLIER_ROW("lan_wakeup_unsupported", FlagText, lanWakeupUnsupported, lanWakeupUnsupported),
};
}  // namespace low_power

namespace detection {
using Raw = RawDetectionCapability;
using Typed = DetectionCapability;
inline constexpr ApplierRow<Raw, Typed> kRows[] = {
    HALVO_APPLIER_ROW("detection_mutex_capability", FlagText, detectionMutexCapability, supportDetectionMutex),
    HALVO_APPLIER_ROW("box_display_capability", FlagText, boxDisplayCapability, supportBoxDisplay),
    HALVO_APPLIER_ROW("vehicle_detection_capability", FlagText, vehicleDetectionCapability, supportVehicleDetection),
    HALVO_APPLIER_ROW("constant_alarm_capability", FlagText, constantAlarmCapability, supportConstantAlarm),
    HALVO_APPLIER_ROW("disassemble_detection_capability", FlagText, disassembleDetectionCapability,
                      supportDisassembleDetection),
    HALVO_APPLIER_ROW("peoplevisit_detection_capability", FlagText, peoplevisitDetectionCapability,
                      supportPeopleVisitDetection),
    HALVO_APPLIER_ROW("ebike_detection_capability", FlagText, ebikeDetectionCapability, supportEbikeDetection),
    HALVO_APPLIER_ROW("linger_detection_capability", FlagText, lingerDetectionCapability, supportLingerDetection),
    HALVO_APPLIER_ROW("motion_detection_capability", FlagText, motionDetectionCapability, supportMotionDetection),
    HALVO_APPLIER_ROW("tamper_detection_capability", FlagText, tamperDetectionCapability, supportTamperDetection),
    HALVO_APPLIER_ROW("fallingobject_detection_capability", FlagText, fallingobjectDetectionCapability,
                      supportFallingObjectDetection),
    HALVO_APPLIER_ROW("region_display_capability", FlagText, regionDisplayCapability, supportRegionDisplay),
    HALVO_APPLIER_ROW("vehicle_flow_capability", FlagText, vehicleFlowCapability, supportVehicleFlow),
    HALVO_APPLIER_ROW("passingvehicle_detection_capability", FlagText, passingvehicleDetectionCapability,
                      supportPassingVehicleDetection),
    HALVO_APPLIER_ROW("parkingoccupy_detection_capability", FlagText, parkingoccupyDetectionCapability,
                      supportParkingOccupyDetection),
    HALVO_APPLIER_ROW("raw_box_data_capability", FlagText, rawBoxDataCapability, supportRawBoxData),
};
}  // namespace detection

// What the device offers of the cloud, and the state of those features.
namespace cloud {
using Raw = RawCloudCapability;
using Typed = CloudCapability;
inline constexpr ApplierRow<Raw, Typed> kRows[] = {
    HALVO_APPLIER_ROW("lowpower_cloud", FlagText, lowpowerCloud, supportLowpowerCloud),
    HALVO_APPLIER_ROW("proxy_upgrade", FlagText, proxyUpgrade, supportProxyUpgrade),
    HALVO_APPLIER_ROW("msg_picture_cloud_storage", FlagText, msgPictureCloudStorage, supportMsgPictureCloudStorage),
};
}  // namespace cloud
namespace cloud_status {
using Raw = RawCloudCapability;
using Typed = CloudCapability;
inline constexpr ApplierRow<Raw, Typed> kRows[] = {
    HALVO_APPLIER_ROW("lowpower_cloud/cloud_conn_status", FlagText, cloudConnStatus, cloudConnStatus),
    HALVO_APPLIER_ROW("msg_picture_cloud_storage/mpcs_supported", FlagText, mpcsSupported, mpcsSupported),
    HALVO_APPLIER_ROW("proxy_upgrade/proxy_upgrade_supported", FlagText, proxyUpgradeSupported,
                      proxyUpgradeSupported),
};
}  // namespace cloud_status

// The six mobile-network flags, in the order DeviceInfo keeps them.
struct LteCapabilityFlags {
    bool natSupport = false;
    bool roamingSupport = false;
    bool netdetSupport = false;
    bool debuggerSupport = false;
    bool internetWiredSupport = false;
    bool pluginUpgradeSupport = false;

    std::array<bool, 6> asArray() const {
        return {natSupport, roamingSupport, netdetSupport, debuggerSupport, internetWiredSupport, pluginUpgradeSupport};
    }
};
namespace lte {
using Raw = RawLTECapability;
using Typed = LteCapabilityFlags;
inline constexpr ApplierRow<Raw, Typed> kRows[] = {
    HALVO_APPLIER_ROW("nat_support", FlagText, natSupport, natSupport),
    HALVO_APPLIER_ROW("roaming_support", FlagText, roamingSupport, roamingSupport),
    HALVO_APPLIER_ROW("netdet_support", FlagText, netdetSupport, netdetSupport),
    HALVO_APPLIER_ROW("debugger_support", FlagText, debuggerSupport, debuggerSupport),
    HALVO_APPLIER_ROW("internet_wired_support", FlagText, internetWiredSupport, internetWiredSupport),
    HALVO_APPLIER_ROW("plugin_upgrade_support", FlagText, pluginUpgradeSupport, pluginUpgradeSupport),
};
}  // namespace lte

// The recorder's channel-manager flags.
struct ChmCapabilityFlags {
    bool supportIpcActivate = false;
    bool passwordStrengthVersion2 = false;
};
namespace chm {
using Raw = RawChmCapability;
using Typed = ChmCapabilityFlags;
inline constexpr ApplierRow<Raw, Typed> kRows[] = {
    HALVO_APPLIER_ROW("support_ipc_activate", FlagText, supportIpcActivate, supportIpcActivate),
    HALVO_APPLIER_ROW("password_strength_version", FlagVersion2, passwordStrengthVersion, passwordStrengthVersion2),
};
}  // namespace chm

// ---- video and detection ----

namespace video {
using Raw = RawVideoCapability;
using Typed = NewVideoCapability;
inline constexpr ApplierRow<Raw, Typed> kRows[] = {
    HALVO_APPLIER_ROW("third_stream", NonZero, thirdStream, thirdStream),
    HALVO_APPLIER_ROW("smart_codec_capability", NonZero, smartCodecCapability, smartCodecCapability),
    HALVO_APPLIER_ROW("digital_quality_supported", NonZero, digitalQualitySupported, digitalQualitySupported),
    HALVO_APPLIER_ROW("single_stream_support", NonZero, singleStreamSupport, singleStreamSupport),
    HALVO_APPLIER_ROW("real_time_preview_unsupported", NonZero, realTimePreviewUnsupported,
                      realTimePreviewUnsupported),
};
}  // namespace video

namespace people_detection {
using Raw = RawPeopleDetectionCapability;
using Typed = PeopleDetectionCapability;
inline constexpr ApplierRow<Raw, Typed> kRows[] = {
    HALVO_APPLIER_ROW("sensitivity_supported", FlagText, sensitivitySupported, sensitivitySupported),
    HALVO_APPLIER_ROW("add_regions_supported", FlagText, addRegionsSupported, addRegionsSupported),
    HALVO_APPLIER_ROW("region_num", TextInt, regionNum, regionNum),
    HALVO_APPLIER_ROW("percentage_supported", FlagText, percentageSupported, percentageSupported),
    HALVO_APPLIER_ROW("filter_level_supported", FlagText, filterLevelSupported, filterLevelSupported),
    HALVO_APPLIER_ROW("filter_enhance_supported", FlagText, filterEnhanceSupported, filterEnhanceSupported),
};
}  // namespace people_detection

// Smart detections: the four every device reports, and the others, which a
// recorder's own answer does not speak for.
namespace smart_detection {
using Raw = RawSmartDetectionCapability;
using Typed = SmartDetectionCapability;
inline constexpr ApplierRow<Raw, Typed> kAllDeviceRows[] = {
    HALVO_APPLIER_ROW("intrusion_detection", FlagText, intrusionDetection, supportId),
    HALVO_APPLIER_ROW("linecrossing_detection", FlagText, linecrossingDetection, supportLineCrossingDet),
    HALVO_APPLIER_ROW("car_detection_capability", FlagText, carDetectionCapability, supportCarDetCapability),
    HALVO_APPLIER_ROW("fallingobject_detection", FlagText, fallingobjectDetection, supportFallingObjectDet),
};
inline constexpr ApplierRow<Raw, Typed> kCameraRows[] = {
    HALVO_APPLIER_ROW("people_detection", FlagText, peopleDetection, supportPeopleDet),
    HALVO_APPLIER_ROW("regionentrance_detection", FlagText, regionentranceDetection, supportRegionEntranceDet),
    HALVO_APPLIER_ROW("regionexiting_detection", FlagText, regionexitingDetection, supportRegionExitingDet),
    HALVO_APPLIER_ROW("loitering_detection", FlagText, loiteringDetection, supportLoiteringDet),
    HALVO_APPLIER_ROW("gathering_detection", FlagText, gatheringDetection, supportGatheringDet),
    HALVO_APPLIER_ROW("fastmoving_detection", FlagText, fastmovingDetection, supportFastMovingDet),
    HALVO_APPLIER_ROW("parking_detection", FlagText, parkingDetection, supportParkingDet),
    HALVO_APPLIER_ROW("unattendedbaggage_detection", FlagText, unattendedbaggageDetection,
                      supportUnattendedBaggageDet),
    HALVO_APPLIER_ROW("objectremove_detection", FlagText, objectremoveDetection, supportObjectRemoveDet),
    HALVO_APPLIER_ROW("abandonandtaken_detection", FlagText, abandonandtakenDetection, supportAbandonandTakenDet),
    HALVO_APPLIER_ROW("face_detection", FlagText, faceDetection, supportFaceDet),
    HALVO_APPLIER_ROW("vehicle_detection", FlagText, vehicleDetection, supportVehicleDet),
    HALVO_APPLIER_ROW("scenechange_detection", FlagText, scenechangeDetection, supportSceneChangeDet),
    HALVO_APPLIER_ROW("defocus_detection", FlagText, defocusDetection, supportDefocusDet),
    HALVO_APPLIER_ROW("audioexception_detection", FlagText, audioexceptionDetection, supportAudioExceptionDet),
    HALVO_APPLIER_ROW("cry_detection", FlagText, cryDetection, supportCryDet),
    HALVO_APPLIER_ROW("people_detection_capability", FlagText, peopleDetectionCapability,
                      supportPeopleDetCapability),
    HALVO_APPLIER_ROW("pir_detection", FlagText, pirDetection, supportPirDet),
    HALVO_APPLIER_ROW("disassemble_detection", FlagText, disassembleDetection, supportDisassembleDet),
    HALVO_APPLIER_ROW("ebike_detection", FlagText, ebikeDetection, supportEbikeDet),
    HALVO_APPLIER_ROW("linger_detection", FlagText, lingerDetection, supportLingerDet),
};
}  // namespace smart_detection

// ---- PTZ ----

// The rows without a gate; the tour, park and plan rows apply only under
// their support flags (the applier's), and the pan-tilt sync rule needs
// both ranges.
namespace ptz {
inline constexpr json::NameCode kZoomMethods[] = {{"smooth", 1}, {"direct", 2}};
using ZoomMethodMask = json::BitMask<kZoomMethods, true>;
using Raw = RawPTZCapability;
using Typed = PTZCapability;
inline constexpr ApplierRow<Raw, Typed> kRows[] = {
    HALVO_APPLIER_ROW("position_pan_range", Pair<TextFloat>, positionPanRange, pfPositionPanRange),
    HALVO_APPLIER_ROW("position_tilt_range", Pair<TextFloat>, positionTiltRange, pfPositionTiltRange),
    HALVO_APPLIER_ROW("position_zoom_range", Pair<TextFloat>, positionZoomRange, pfPositionZoomRange),
    HALVO_APPLIER_ROW("zoom_multiple_range", Pair<TextFloat>, zoomMultipleRange, pfZoomMultipleRange),
    HALVO_APPLIER_ROW("app_zoom_multiple_range", Pair<TextFloat>, appZoomMultipleRange, pfAppZoomMultipleRange),
    HALVO_APPLIER_ROW("speed_pan_max", TextFloat, speedPanMax, fSpeedPanMax),
    HALVO_APPLIER_ROW("speed_tilt_max", TextFloat, speedTiltMax, fSpeedTiltMax),
    HALVO_APPLIER_ROW("speed_zoom_max", TextFloat, speedZoomMax, fSpeedZoomMax),
    HALVO_APPLIER_ROW("home_position_mode", TextInt, homePositionMode, homePositionMode),
    HALVO_APPLIER_ROW("absolute_move_supported", FlagText, absoluteMoveSupported, supportAbsoluteMove),
    HALVO_APPLIER_ROW("relative_move_supported", FlagText, relativeMoveSupported, supportRelativeMove),
    HALVO_APPLIER_ROW("continuous_move_supported", FlagText, continuousMoveSupported, supportContinuousMove),
    HALVO_APPLIER_ROW("preset_supported", FlagText, presetSupported, supportPreset),
    HALVO_APPLIER_ROW("preset_number_max", TextInt, presetNumberMax, presetNumberMax),
    HALVO_APPLIER_ROW("calibrate_supported", FlagText, calibrateSupported, supportCalibrate),
    HALVO_APPLIER_ROW("scan_tour_supported", FlagText, scanTourSupported, supportScanTour),
    HALVO_APPLIER_ROW("multipoint_tour_supported", FlagText, multipointTourSupported, supportMultiPointTour),
    HALVO_APPLIER_ROW("panorama_supported", FlagText, panoramaSupported, supportPanorama),
    HALVO_APPLIER_ROW("picture_number", TextInt, pictureNumber, pictureNum),
    HALVO_APPLIER_ROW("overlap_width_percent", TextFloat, overlapWidthPercent, overlapWidthPercent),
    HALVO_APPLIER_ROW("panorama_x_coord_start", TextInt, panoramaXCoordStart, panoramaXCoordStart),
    HALVO_APPLIER_ROW("panorama_x_coord_end", TextInt, panoramaXCoordEnd, panoramaXCoordEnd),
    HALVO_APPLIER_ROW("distortion_correction_k1", TextFloat, distortionCorrectionK1, distortionCorrectionK1),
    HALVO_APPLIER_ROW("distortion_correction_k2", TextFloat, distortionCorrectionK2, distortionCorrectionK2),
    HALVO_APPLIER_ROW("tour_supported", FlagText, tourSupported, supportPathTour),
    HALVO_APPLIER_ROW("park_supported", FlagText, parkSupported, supportPark),
    HALVO_APPLIER_ROW("plan_supported", FlagText, planSupported, supportPlan),
    HALVO_APPLIER_ROW("extend_zoom_method", ZoomMethodMask, extendZoomMethod,
                      zoomSupportMethods),
};
inline constexpr ApplierRow<Raw, Typed> kTourRows[] = {
    HALVO_APPLIER_ROW("tour_spots_number_max", TextInt, tourSpotsNumberMax, tourSpotMaxNum),
};
inline constexpr ApplierRow<Raw, Typed> kPlanRows[] = {
    HALVO_APPLIER_ROW("plan_number_of_oneday_max", TextInt, planNumberOfOnedayMax, planSupportMaxNumber),
};
}  // namespace ptz

// ---- device-level facts ----

namespace playback {
using Raw = RawPlaybackCapability;
using Typed = PlaybackCapability;
inline constexpr ApplierRow<Raw, Typed> kRows[] = {
    HALVO_APPLIER_ROW("mediaserver_max_playback_chn", TextInt, mediaserverMaxPlaybackChn, mediaserverMaxPlaybackChn),
    HALVO_APPLIER_ROW("get_event_list_max_num", TextInt, getEventListMaxNum, getEventListMaxNum),
    HALVO_APPLIER_ROW("support_universal_event_type", FlagText, supportUniversalEventType,
                      supportUniversalEventType),
};
}  // namespace playback

namespace solar_controller {
using Raw = RawSolarControllerCapability;
using Typed = SolarControllerCapability;
inline constexpr ApplierRow<Raw, Typed> kRows[] = {
    HALVO_APPLIER_ROW("battery_display_num", TextInt, batteryDisplayNum, batteryDisplayNum),
    HALVO_APPLIER_ROW("load_independent_control_num", TextInt, loadIndependentControlNum, loadIndependentControlNum),
};
}  // namespace solar_controller

namespace default_ap {
using Raw = RawDefaultAp;
using Typed = WlanApInfo;
inline constexpr ApplierRow<Raw, Typed> kRows[] = {
    HALVO_APPLIER_ROW("ssid", TextCopy, ssid, ssid),
    HALVO_APPLIER_ROW("status", TextInt, status, status),
};
}  // namespace default_ap

namespace image_module_spec {
using Raw = RawImageCapabilityFlags;
using Typed = DeviceModuleSpec;
inline constexpr ApplierRow<Raw, Typed> kRows[] = {
    HALVO_APPLIER_ROW("stitch", NonZero, stitch, stitch),
    HALVO_APPLIER_ROW("area_compensation", NonZero, areaCompensation, areaCompensation),
    HALVO_APPLIER_ROW("advanced_image_scene_mode_support", NonZero, advancedImageSceneModeSupport,
                      supportAdvancedImageScene),
};
}  // namespace image_module_spec

// ---- identity and channel table ----

// The basic-information rows that copy or count; the MAC number, the model
// (percent-decoded), the type and the fixed user name are the applier's.
namespace basic_info {
using Raw = RawDeviceBasicInfo;
using Typed = DeviceBaseInfo;
inline constexpr ApplierRow<Raw, Typed> kRows[] = {
    HALVO_APPLIER_ROW("mac", TextCopy, mac, mac),
    HALVO_APPLIER_ROW("device_alias", TextCopy, deviceAlias, alias),
    HALVO_APPLIER_ROW("dev_name", TextCopy, devName, devNameForNVD),
    HALVO_APPLIER_ROW("sw_version", TextCopy, swVersion, firmwareVersion),
    HALVO_APPLIER_ROW("hw_version", TextCopy, hwVersion, hardwareVersion),
    HALVO_APPLIER_ROW("features", TextInt, features, features),
    HALVO_APPLIER_ROW("barcode", TextCopy, barcode, qrCode),
    HALVO_APPLIER_ROW("mobile_access", NonZero, mobileAccess, mobileAccess),
};
}  // namespace basic_info

// A "chn_info" row onto its channel's base record, in the order the fields
// are written; the MAC number, the decoded name, the password mark and the
// active mark are the applier's.
namespace channel_row {
using Raw = RawChannelInfo;
using Typed = ChannelBaseInfo;
inline constexpr ApplierRow<Raw, Typed> kRows[] = {
    HALVO_APPLIER_ROW("mac", TextCopy, mac, macAddress),
    HALVO_APPLIER_ROW("port", TextInt, port, httpPort),
    HALVO_APPLIER_ROW("ip", TextCopy, ip, ipAddress),
    HALVO_APPLIER_ROW("online", TextInt, online, state),
    HALVO_APPLIER_ROW("capability", TextCopy, capability, capability),
    HALVO_APPLIER_ROW("manufacturers", TextCopy, manufacturers, manufacturers),
    HALVO_APPLIER_ROW("gateway", TextCopy, gateway, gateway),
    HALVO_APPLIER_ROW("netmask", TextCopy, netmask, netmask),
    HALVO_APPLIER_ROW("vender", TextInt, vender, vender),
    HALVO_APPLIER_ROW("connect_prot", TextCopy, connectProt, connectPort),
    HALVO_APPLIER_ROW("uuid", TextCopy, uuid, uuid),
    HALVO_APPLIER_ROW("ciphertext", TextCopy, ciphertext, ciphertext),
    HALVO_APPLIER_ROW("wan_type", TextCopy, wanType, wanType),
    HALVO_APPLIER_ROW("qrcode", TextCopy, qrcode, channelQrcode),
    HALVO_APPLIER_ROW("type", TextInt, type, addedType),
    HALVO_APPLIER_ROW("conn_status", TextInt, connStatus, devStatus),
    HALVO_APPLIER_ROW("activate_support", NonZero, activateSupport, supportActivate),
    HALVO_APPLIER_ROW("panorama_stitch_closeup", NonZero, panoramaStitchCloseup, supportPanoramaStitchCloseup),
    HALVO_APPLIER_ROW("main_channel", TextInt, mainChannel, mainChannel),
    HALVO_APPLIER_ROW("sub_channel", TextInt, subChannel, subChannel),
};
}  // namespace channel_row

}  // namespace kbusiness::device::applier
