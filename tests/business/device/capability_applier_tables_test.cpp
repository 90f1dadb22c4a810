#include "business/device/device_applier_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Every conversion table of the capability appliers against its list, row by
// row: the protocol key, the typed member and the conversion, in the
// protocol's order. The lists are written from the protocol's tables, not
// from the code.
namespace {

using namespace kbusiness::device;

struct Expected {
    std::string key;
    std::string field;
    std::string conversion;
};

template <class Raw, class Typed, size_t N>
void expectRows(const char* table, const ApplierRow<Raw, Typed> (&rows)[N], const std::vector<Expected>& expected) {
    SCOPED_TRACE(table);
    ASSERT_EQ(N, expected.size());
    for (size_t i = 0; i < N; ++i) {
        SCOPED_TRACE(expected[i].key);
        EXPECT_EQ(rows[i].key, expected[i].key) << "row " << i;
        EXPECT_EQ(rows[i].field, expected[i].field) << "row " << i;
        EXPECT_EQ(rows[i].conversion(), expected[i].conversion) << "row " << i;
    }
}

const std::string kOne = "one-test";
const std::string kNumber = "number";
const std::string kNonZero = "non-zero test";
const std::string kFloat = "float";
const std::string kCopy = "text copy";
const std::string kListCopy = "list of text copy";
const std::string kEnabled = "word test enabled";

TEST(CapabilityApplierTables, MotorImageFishEyeAndAlarmSounds) {
    expectRows("motor", applier::motor::kRows,
               {{"x_coord_min", "minXCoord", kNumber},
                {"x_coord_max", "maxXCoord", kNumber},
                {"y_coord_min", "minYCoord", kNumber},
                {"y_coord_max", "maxYCoord", kNumber},
                {"x_max_speed", "maxXSpeed", kNumber},
                {"y_max_speed", "maxYSpeed", kNumber},
                {"simultaneous", "supportSimultaneous", kOne},
                {"preset", "supportPreset", kEnabled},
                {"calibrate", "supportCalibrate", kEnabled},
                {"scan_tour", "supportScanTour", kEnabled},
                {"multipoint_tour", "supportMultiPointTour", kEnabled},
                {"panorama", "supportPanorama", kEnabled},
                {"picture_number", "pictureNum", kNumber},
                {"overlap_width_percent", "overlapWidthPercent", kFloat},
                {"panorama_x_coord_start", "panoramaXCoordStart", kNumber},
                {"panorama_x_coord_end", "panoramaXCoordEnd", kNumber},
                {"distortion_correction_k1", "distortionCorrectionK1", kFloat},
                {"distortion_correction_k2", "distortionCorrectionK2", kFloat}});
    expectRows("smart white lamp", applier::image_smart_white_lamp::kRows,
               {{"smart_white_lamp_supported", "supportSmartWhiteLamp", kNonZero},
                {"smartwtl_digital_level_supported", "supportSmartWhiteLampDigitalLevel", kNonZero}});
    expectRows("scene mode", applier::image_scene_mode::kRows,
               {{"scene_para_independent", "sceneParaIndependent", kNumber},
                {"image_scene_mode_range", "imageSceneModelRangeList", kListCopy},
                {"common_scene_range", "imageSceneModelCommonRangeList", kListCopy},
                {"shedday_scene_range", "imageSceneModelShedDayRangeList", kListCopy},
                {"shednight_scene_range", "imageSceneModelSheNightRangeList", kListCopy},
                {"autoday_scene_range", "imageSceneModelAutoDayRangeList", kListCopy},
                {"autonight_scene_range", "imageSceneModelAutoNightRangeList", kListCopy}});
    expectRows("stitch", applier::image_stitch::kRows, {{"dual_stitching", "supportDualStitching", kNonZero}});
    expectRows("focus", applier::image_focus::kRows, {{"focus_supported", "supportFocus", kNonZero}});
    expectRows("image list", applier::image_list::kRows,
               {{"chn__image_list/clear_licence", "clearLicence", kOne},
                {"chn__image_list/image_scene_mode", "supportImageSceneMode", kOne},
                {"chn__image_list/smart_white_lamp", "supportSmartWhiteLamp", kOne},
                {"chn__image_list/supplement_lamp", "supportSupplementLamp", kOne}});
    expectRows("image list lamp", applier::image_list_smart_white_lamp::kRows,
               {{"chn__smart_white_lamp/smart_white_lamp_supported", "smartWhiteLampSupported", kOne},
                {"chn__smart_white_lamp/smartwtl_digital_level_supported", "supportSmartWhiteLampDigitalLevel", kOne}});
    expectRows("image list supplement", applier::image_list_supplement_lamp::kRows,
               {{"chn__supplement_lamp/supplement_lamp_type", "supplementLampTypeList", kListCopy}});
    expectRows("image list scene", applier::image_list_scene_mode::kRows,
               {{"chn__image_scene_mode/common_scene_range", "imageSceneModelCommonRangeList", kListCopy}});
    expectRows("image switch", applier::image_switch::kRows,
               {{"switch_mode", "switchMode", kCopy},
                {"rotate_type", "rotateType", kCopy},
                {"flip_type", "flipType", kCopy},
                {"schedule_start_time", "scheduleStartTime", kNumber},
                {"schedule_end_time", "scheduleEndTime", kNumber},
                {"night_vision_mode", "nightVisionMode", kCopy},
                {"wtl_intensity_level", "wtlIntensityLevel", kNumber},
                {"clear_licence_plate_mode", "clearLicencePlateMode", "word test on"}});
    expectRows("fish eye", applier::fish_eye::kRows,
               {{"osd_in_video", "osdInVideo", kNonZero}, {"video_type", "videoTypeCircle", "word test circle"}});
    expectRows("ai enhance", applier::ai_enhance::kRows,
               {{"people_enhance_ver", "peopleEnhanceVer", kNumber},
                {"vehicle_enhance_ver", "vehicleEnhanceVer", kNumber},
                {"non_vehicle_enhance_ver", "nonVehicleEnhanceVer", kNumber}});
    expectRows("alarm sounds", applier::alarm_audio_type::kRows,
               {{"event_separate_audio_alarm_support", "supportEventSeparateAudioAlarm", kOne},
                {"usr_def_audio_alarm_support", "supportUserCustomAudioAlarm", kOne},
                {"usr_def_audio_alarm_max_num", "userCustomAudioAlarmMaxNum", kNumber}});
}

TEST(CapabilityApplierTables, AudioPowerDetectionAndNetwork) {
    expectRows("microphone", applier::microphone::kRows,
               {{"encode_type", "encodeTypes", kListCopy},
                {"volume", "volume", kNonZero},
                {"mute", "mute", kNonZero},
                {"vad", "vad", kNonZero},
                {"input_device_type", "inputDeviceType", kNonZero},
                {"noise_cancelling", "noiseCancelling", kNonZero},
                {"aec", "aec", kNonZero},
                {"input_device_support_auto", "inputDeviceSupportAuto", kNonZero}});
    expectRows("speaker", applier::speaker::kRows,
               {{"decode_type", "decodeTypes", kListCopy},
                {"volume", "volume", kNonZero},
                {"mute", "mute", kNonZero},
                {"output_device_type", "outputDeviceType", kNonZero},
                {"output_device_list", "outputDeviceList", kListCopy}});
    expectRows("battery", applier::battery::kRows,
               {{"battery_num", "batteryNum", kNumber},
                {"battery_type", "batteryType", kCopy},
                {"charge_supported", "supportCharge", kOne},
                {"status_supported", "supportStatus", kOne},
                {"insert_status_supported", "supportInsertStatus", kOne},
                {"illegal_status_supported", "supportIllegalStatus", kOne},
                {"overrun_status_supported", "supportOverrunStatus", kOne},
                {"percent_supported", "supportPercent", kOne},
                {"input_watt_supported", "supportInputWatt", kOne},
                {"output_watt_supported", "supportOutputWatt", kOne},
                {"temp_supported", "supportTemp", kOne},
                {"env_temp_supported", "supportEnvTemp", kOne},
                {"low_percent_range", "lowPercentRange", "list of number"},
                {"low_to_normal_percent", "lowToNormalPercent", kNumber},
                {"model", "supportModel", kOne},
                {"version", "supportVersion", kOne},
                {"capacity", "supportCapacity", kOne},
                {"battery_manage_entry_unsupported", "batteryManageEntryUnsupported", kOne}});
    expectRows("low power", applier::low_power::kRows,
               {{"wakeup_supported", "supportWakeup", kOne},
                {"wakeup_time", "wakeupTime", kNumber},
                {"power_mode_list", "supportPowerModeList", kOne},
                {"power_mode_plan_max_num", "powerModePlanMaxNum", kNumber},
                {"protection_supported", "supportProtection", kOne},
                {"autoswitch_type", "autoSwitchTypes", "bit mask"},
                {"work_mode_supported", "supportWorkMode", kOne},
                {"lan_wakeup_unsupported", "lanWakeupUnsupported", kOne}});
    const char* detections[][2] = {
        {"detection_mutex_capability", "supportDetectionMutex"},
        {"box_display_capability", "supportBoxDisplay"},
        {"vehicle_detection_capability", "supportVehicleDetection"},
        {"constant_alarm_capability", "supportConstantAlarm"},
        {"disassemble_detection_capability", "supportDisassembleDetection"},
        {"peoplevisit_detection_capability", "supportPeopleVisitDetection"},
        {"ebike_detection_capability", "supportEbikeDetection"},
        {"linger_detection_capability", "supportLingerDetection"},
        {"motion_detection_capability", "supportMotionDetection"},
        {"tamper_detection_capability", "supportTamperDetection"},
        {"fallingobject_detection_capability", "supportFallingObjectDetection"},
        {"region_display_capability", "supportRegionDisplay"},
        {"vehicle_flow_capability", "supportVehicleFlow"},
        {"passingvehicle_detection_capability", "supportPassingVehicleDetection"},
        {"parkingoccupy_detection_capability", "supportParkingOccupyDetection"},
        {"raw_box_data_capability", "supportRawBoxData"},
    };
    std::vector<Expected> detection;
    for (auto& d : detections) detection.push_back({d[0], d[1], kOne});
    expectRows("detection", applier::detection::kRows, detection);
    expectRows("cloud", applier::cloud::kRows,
               {{"lowpower_cloud", "supportLowpowerCloud", kOne},
                {"proxy_upgrade", "supportProxyUpgrade", kOne},
                {"msg_picture_cloud_storage", "supportMsgPictureCloudStorage", kOne}});
    expectRows("cloud status", applier::cloud_status::kRows,
               {{"lowpower_cloud/cloud_conn_status", "cloudConnStatus", kOne},
                {"msg_picture_cloud_storage/mpcs_supported", "mpcsSupported", kOne},
                {"proxy_upgrade/proxy_upgrade_supported", "proxyUpgradeSupported", kOne}});
    expectRows("lte", applier::lte::kRows,
               {{"nat_support", "natSupport", kOne},
                {"roaming_support", "roamingSupport", kOne},
                {"netdet_support", "netdetSupport", kOne},
                {"debugger_support", "debuggerSupport", kOne},
                {"internet_wired_support", "internetWiredSupport", kOne},
                {"plugin_upgrade_support", "pluginUpgradeSupport", kOne}});
    expectRows("chm", applier::chm::kRows,
               {{"support_ipc_activate", "supportIpcActivate", kOne},
                {"password_strength_version", "passwordStrengthVersion2", "word test 2.0"}});
}

TEST(CapabilityApplierTables, VideoDetectionAndPtz) {
    expectRows("video", applier::video::kRows,
               {{"third_stream", "thirdStream", kNonZero},
                {"smart_codec_capability", "smartCodecCapability", kNonZero},
                {"digital_quality_supported", "digitalQualitySupported", kNonZero},
                {"single_stream_support", "singleStreamSupport", kNonZero},
                {"real_time_preview_unsupported", "realTimePreviewUnsupported", kNonZero}});
    expectRows("people detection", applier::people_detection::kRows,
               {{"sensitivity_supported", "sensitivitySupported", kOne},
                {"add_regions_supported", "addRegionsSupported", kOne},
                {"region_num", "regionNum", kNumber},
                {"percentage_supported", "percentageSupported", kOne},
                {"filter_level_supported", "filterLevelSupported", kOne},
                {"filter_enhance_supported", "filterEnhanceSupported", kOne}});
    // The 25 smart detections by position; the all-devices column marks 0,
    // 2, 19 and 23.
    const char* smart[25][2] = {
        {"intrusion_detection", "supportId"},
        {"people_detection", "supportPeopleDet"},
        {"linecrossing_detection", "supportLineCrossingDet"},
        {"regionentrance_detection", "supportRegionEntranceDet"},
        {"regionexiting_detection", "supportRegionExitingDet"},
        {"loitering_detection", "supportLoiteringDet"},
        {"gathering_detection", "supportGatheringDet"},
        {"fastmoving_detection", "supportFastMovingDet"},
        {"parking_detection", "supportParkingDet"},
        {"unattendedbaggage_detection", "supportUnattendedBaggageDet"},
        {"objectremove_detection", "supportObjectRemoveDet"},
        {"abandonandtaken_detection", "supportAbandonandTakenDet"},
        {"face_detection", "supportFaceDet"},
        {"vehicle_detection", "supportVehicleDet"},
        {"scenechange_detection", "supportSceneChangeDet"},
        {"defocus_detection", "supportDefocusDet"},
        {"audioexception_detection", "supportAudioExceptionDet"},
        {"cry_detection", "supportCryDet"},
        {"people_detection_capability", "supportPeopleDetCapability"},
        {"car_detection_capability", "supportCarDetCapability"},
        {"pir_detection", "supportPirDet"},
        {"disassemble_detection", "supportDisassembleDet"},
        {"ebike_detection", "supportEbikeDet"},
        {"fallingobject_detection", "supportFallingObjectDet"},
        {"linger_detection", "supportLingerDet"},
    };
    std::vector<Expected> all, camera;
    for (int p = 0; p < 25; ++p) {
        const bool everyDevice = p == 0 || p == 2 || p == 19 || p == 23;
        (everyDevice ? all : camera).push_back({smart[p][0], smart[p][1], kOne});
    }
    expectRows("smart detection, all devices", applier::smart_detection::kAllDeviceRows, all);
    expectRows("smart detection, cameras", applier::smart_detection::kCameraRows, camera);

    const std::string pair = "pair of float";
    expectRows("ptz", applier::ptz::kRows,
               {{"position_pan_range", "pfPositionPanRange", pair},
                {"position_tilt_range", "pfPositionTiltRange", pair},
                {"position_zoom_range", "pfPositionZoomRange", pair},
                {"zoom_multiple_range", "pfZoomMultipleRange", pair},
                {"app_zoom_multiple_range", "pfAppZoomMultipleRange", pair},
                {"speed_pan_max", "fSpeedPanMax", kFloat},
                {"speed_tilt_max", "fSpeedTiltMax", kFloat},
                {"speed_zoom_max", "fSpeedZoomMax", kFloat},
                {"home_position_mode", "homePositionMode", kNumber},
                {"absolute_move_supported", "supportAbsoluteMove", kOne},
                {"relative_move_supported", "supportRelativeMove", kOne},
                {"continuous_move_supported", "supportContinuousMove", kOne},
                {"preset_supported", "supportPreset", kOne},
                {"preset_number_max", "presetNumberMax", kNumber},
                {"calibrate_supported", "supportCalibrate", kOne},
                {"scan_tour_supported", "supportScanTour", kOne},
                {"multipoint_tour_supported", "supportMultiPointTour", kOne},
                {"panorama_supported", "supportPanorama", kOne},
                {"picture_number", "pictureNum", kNumber},
                {"overlap_width_percent", "overlapWidthPercent", kFloat},
                {"panorama_x_coord_start", "panoramaXCoordStart", kNumber},
                {"panorama_x_coord_end", "panoramaXCoordEnd", kNumber},
                {"distortion_correction_k1", "distortionCorrectionK1", kFloat},
                {"distortion_correction_k2", "distortionCorrectionK2", kFloat},
                {"tour_supported", "supportPathTour", kOne},
                {"park_supported", "supportPark", kOne},
                {"plan_supported", "supportPlan", kOne},
                {"extend_zoom_method", "zoomSupportMethods", "bit mask"}});
    expectRows("ptz tour", applier::ptz::kTourRows, {{"tour_spots_number_max", "tourSpotMaxNum", kNumber}});
    expectRows("ptz plan", applier::ptz::kPlanRows,
               {{"plan_number_of_oneday_max", "planSupportMaxNumber", kNumber}});
}

TEST(CapabilityApplierTables, DeviceFactsIdentityAndChannelRows) {
    expectRows("playback", applier::playback::kRows,
               {{"mediaserver_max_playback_chn", "mediaserverMaxPlaybackChn", kNumber},
                {"get_event_list_max_num", "getEventListMaxNum", kNumber},
                {"support_universal_event_type", "supportUniversalEventType", kOne}});
    expectRows("solar", applier::solar_controller::kRows,
               {{"battery_display_num", "batteryDisplayNum", kNumber},
                {"load_independent_control_num", "loadIndependentControlNum", kNumber}});
    expectRows("default ap", applier::default_ap::kRows, {{"ssid", "ssid", kCopy}, {"status", "status", kNumber}});
    expectRows("image module spec", applier::image_module_spec::kRows,
               {{"stitch", "stitch", kNonZero},
                {"area_compensation", "areaCompensation", kNonZero},
                {"advanced_image_scene_mode_support", "supportAdvancedImageScene", kNonZero}});
    expectRows("basic info", applier::basic_info::kRows,
               {{"mac", "mac", kCopy},
                {"device_alias", "alias", kCopy},
                {"dev_name", "devNameForNVD", kCopy},
                {"sw_version", "firmwareVersion", kCopy},
                {"hw_version", "hardwareVersion", kCopy},
                {"features", "features", kNumber},
                {"barcode", "qrCode", kCopy},
                {"mobile_access", "mobileAccess", kNonZero}});
    expectRows("channel row", applier::channel_row::kRows,
               {{"mac", "macAddress", kCopy},
                {"port", "httpPort", kNumber},
                {"ip", "ipAddress", kCopy},
                {"online", "state", kNumber},
                {"capability", "capability", kCopy},
                {"manufacturers", "manufacturers", kCopy},
                {"gateway", "gateway", kCopy},
                {"netmask", "netmask", kCopy},
                {"vender", "vender", kNumber},
                {"connect_prot", "connectPort", kCopy},
                {"uuid", "uuid", kCopy},
                {"ciphertext", "ciphertext", kCopy},
                {"wan_type", "wanType", kCopy},
                {"qrcode", "channelQrcode", kCopy},
                {"type", "addedType", kNumber},
                {"conn_status", "devStatus", kNumber},
                {"activate_support", "supportActivate", kNonZero},
                {"panorama_stitch_closeup", "supportPanoramaStitchCloseup", kNonZero},
                {"main_channel", "mainChannel", kNumber},
                {"sub_channel", "subChannel", kNumber}});
}

}  // namespace
