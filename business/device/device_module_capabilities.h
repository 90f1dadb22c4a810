#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "business/device/json/field.h"

namespace kbusiness::device {

// The typed capability set of a device or of one of its channels: what the
// device's module capabilities ("module_spec") say it can do, converted
// from the reply's texts. Held in the module-spec slots of DeviceInfo and
// ChannelInfo and read there under the slot's shared lock.
//
// A plain value: copied and moved member by member (a move leaves the
// source's texts, lists and maps empty). Every member starts at zero, false
// or empty, except `multiUser` (true) and `alarmScheduleMaxNum` (6).
// Members are in the order of the stored form; each comment names the
// module_spec key that feeds it ("-" where none does). Bit sets hold one bit
// per word of that key's list.
struct DeviceModuleSpec {
    std::string appVersion;  // "app_version"
    bool led = false;  // "led"
    bool motor = false;  // "motor"
    bool ptz = false;  // "ptz"
    bool changePwd = false;  // "change_password"
    bool localStorage = false;  // "local_storage"
    int32_t network = 0;  // bit set from "network"
    int32_t maxChannelNum = 0;  // "max_channels"
    int32_t recordPlanMaxSection = 0;  // "record_max_slot_cnt"
    std::map<int32_t, bool> supportEvents;  // "events"
    bool msgPush = false;  // "msg_push"
    bool fishEye = false;  // "fish_eye"
    int32_t eventNotification = 0;  // bit set from "event_notification"
    int32_t playback = 0;  // bit set from "playback"
    int32_t preview = 0;  // bit set from "preview"
    int32_t videoCodec = 0;  // bit set from "video_codec"
    int32_t audio = 0;  // bit set from "audio"
    int32_t recordType = 0;  // bit set from "record_type"
    int32_t downloadType = 0;  // bit set from "download"
    bool videoShare = false;  // "video_share"
    int32_t deviceShare = 0;  // bit set from "device_share"
    std::vector<std::string> vstrStreamSupportVersion;  // "streaming_support_versions"
    int32_t streamSupportVersionNum = 0;  // number of entries of "streaming_support_versions"
    int32_t streamMaxSessions = 0;  // "stream_max_sessions"
    std::vector<std::string> vstrRelaySupportVersion;  // "relay_support_versions"
    int32_t relaySupportVersionNum = 0;  // -
    std::vector<std::string> vstrP2PSupportVersion;  // "p2p_support_versions"
    int32_t p2pSupportVersionNum = 0;  // -
    std::map<std::string, int32_t> exStreams;  // "exstreams"
    int32_t exStreamsNum = 0;  // number of entries of "exstreams"
    bool timingReboot = false;  // "timing_reboot"
    bool backlightCoexistence = false;  // "backlight_coexistence"
    bool wirelessHotspot = false;  // "wireless_hotspot"
    bool lensMask = false;  // "lens_mask"
    bool targetTrack = false;  // "target_track"
    bool playbackScale = false;  // "playback_scale"
    bool deviceAlarm = false;  // "msg_alarm"
    bool digitalSensitivity = false;  // "video_detection_digital_sensitivity"
    bool imageCapability = false;  // "image_capability"
    int32_t imageList = 0;  // bit set from "image_list"
    int32_t msgAlarmList = 0;  // bit set from "msg_alarm_list"
    bool clientConnectionInfo = false;  // "client_info"
    bool wifiConnectionInfo = false;  // "wifi_connection_info"
    bool smartDetection = false;  // "smart_detection"
    bool supportSmartMsgPushCapability = false;  // "smart_msg_push_capability"
    std::vector<int32_t> supportGetByPage;  // "support_get_by_page"
    bool videoMessage = false;  // "video_message"
    bool mediaEncrypt = false;  // "media_encrypt"
    bool multiUser = true;  // "multi_user"
    bool authEncrypt = false;  // "auth_encrypt"
    std::string storageApiVersion;  // "storage_api_version"
    std::string passengerFlowVersion;  // "passenger_flow"
    std::string heatMapVersion;  // "heatmap"
    std::string greeterVersion;  // "greeter"
    std::string sslCerVersion;  // "ssl_cer_version"
    std::string cloudStorageVersion;  // "cloud_storage_version"
    bool reonboarding = false;  // "reonboarding"
    bool supportAIEnhance = false;  // "ai_enhance_capability"
    bool supportLinkageCapability = false;  // "linkage_capability"
    int32_t msgAlarmSeparateList = 0;  // bit set from "msg_alarm_separate_list"
    bool supportVerificationChangePwd = false;  // "verification_change_password"
    bool supportCorridor = false;  // "corridor_mode"
    int32_t alarmScheduleMaxNum = 6;  // "arming_schedule_max_num"
    bool supportTraditionalEnhance = false;  // a word of "ai_enhance_range"
    bool supportFaceEnhance = false;  // a word of "ai_enhance_range"
    bool personalizedAudioAlarm = false;  // "personalized_audio_alarm"
    bool supportMultiSensor = false;  // "multi_sensor"
    bool supportPeopleGallery = false;  // a word of "ai_enhance_range"
    bool supportCustomAreaCompensation = false;  // "custom_area_compensation"
    std::string strCustomAreaCompensationResolution;  // "ae_weighting_table_resolution"
    bool supportAutoModeExposureLevel = false;  // "custom_auto_mode_exposure_level"
    bool supportIRExposureControl = false;  // "ir_exposure_control"
    bool supportSmartIRExposureControl = false;  // "smart_ir_exposure_control"
    bool supportWeatherForecast = false;  // "weather_forecast"
    bool supportAudioLib = false;  // "audio_lib"
    bool supportAudioAlarmClock = false;  // "audio_alarm_clock"
    bool supportKorrinConfig = false;  // "korrin_config"
    bool smartCodec = false;  // "smart_codec"
    bool supportRemoteUpgrade = false;  // "remote_upgrade"
    std::string playbackVersion;  // "playback_version"
    int32_t appBestAfterVersion = 0;  // "software_compatibility"
    bool supportSoundTargetTrack = false;  // "sound_target_track"
    bool supportGB28181Config = false;  // "gb28181"
    std::string audioCommand;  // "audio_command"
    bool supportRemotePlay = false;  // "support_remote_dev"
    bool supportFishEyeConfig = false;  // "support_fisheye_rectification"
    std::string aiAssistantVersion;  // "ai_cloud_assistant"
    bool dayNightSubDivision = false;  // "daynight_subdivision"
    int32_t privacyMaskApiVersion = 0;  // "privacy_mask_api_version"
    bool supportLTE = false;  // "lte"
    bool supportKorrin = false;  // "korrin"
    bool supportKorrinMsgPush = false;  // "korrin_msg_push"
    bool supportAIFirmwareUpgrade = false;  // "ai_firmware_upgrade"
    int32_t chmAsyncSupport = 0;  // bit set from "chm_support_async_range"
    bool supportDoorBell = false;  // "doorbell_capability"
    bool supportDiagnose = false;  // "diagnose"
    bool supportOneclickDiagnose = false;  // "support_oneclick_diagnosis"
    bool supportUrlDomain = false;  // "support_url_domain"
    bool supportEntrust = false;  // "support_remote_host"
    bool supportStorageCapability = false;  // "storage_capability"
    bool supportMusicPlay = false;  // "music_player"
    bool supportBlueTooth = false;  // "bt_capability"
    bool supportBroadcastAssistant = false;  // "broadcast_assistant"
    std::vector<std::string> newVersionCapability;  // "new_version_capability_list"
    bool supportQuickAudioPlay = false;  // -
    bool supportPlaybackThumbCapability = false;  // "playback_thumb_capability"
    bool supportSystemCapability = false;  // "system_capability"
    bool supportDetectionCapability = false;  // "detection_capability"
    bool supportCameraDisplayCapability = false;  // "camera_displayer_capability"
    bool supportNetworkCapability = false;  // "network_capability"
    bool stitch = false;  // -
    bool areaCompensation = false;  // -
    bool supportCloudCapability = false;  // "cloud_capability"
    int32_t alarmOutputNum = 0;  // "alarm_out_num"
    bool supportAlarmOutput = false;  // "alarm_out_enable"
    bool supportAlarmInput = false;  // "alarm_in_enable"
    bool alarmIOCapability = false;  // "alarm_io_capability"
    bool appMarketCapability = false;  // "application_market_capability"
    bool playbackCapability = false;  // "playback_capability"
    bool korrinCapability = false;  // "korrin_capability"
    bool supportAICapability = false;  // "ai_capability"
    bool supportApplicationMarket = false;  // -
    bool supportButtonCallCapability = false;  // "button_call_capability"
    bool supportRemoteWebCapability = false;  // "remote_web_manage"
    bool supportPrivacyProtectionCapability = false;  // -
    bool ftpClient = false;  // "ftp_client"
    bool capture = false;  // "capture_enable"
    bool supportIris = false;  // "iris_first"
    bool supportAdvancedImageScene = false;  // -
    bool supportSolarControllerCapability = false;  // "solar_controller_capability"
    bool supportChannelCapability = false;  // "chm_capability"
    bool supportPeopleCapture = false;  // a word of "ai_enhance_range"
    bool supportPeopleDetectionCapability = false;  // -
    bool supportChannelTalk = false;  // "channel_talk"
    bool supportLowPower = false;  // "low_power_capability"
    bool supportBatteryCapability = false;  // "battery_capability"
    bool osdCapability = false;  // "osd_capability"
    bool supportHardDiskCapability = false;  // "harddisk_capability"
    bool supportTargetTrack = false;  // "target_track"
    bool supportTargetTrackCapability = false;  // "target_track_capability"
    bool supportNVRAudioCapability = false;  // "audio_capability"

    // Stored form (the ModuleSpec cell of the device store): one camelCase
    // key per member, in member order. The three "supportKORRIN" keys keep
    // the spelling the store has always used.
    static constexpr auto fields = json::fieldList(
        json::field("appVersion", &DeviceModuleSpec::appVersion),
        json::field("led", &DeviceModuleSpec::led),
        json::field("motor", &DeviceModuleSpec::motor),
        json::field("ptz", &DeviceModuleSpec::ptz),
        json::field("changePwd", &DeviceModuleSpec::changePwd),
        json::field("localStorage", &DeviceModuleSpec::localStorage),
        json::field("network", &DeviceModuleSpec::network),
        json::field("maxChannelNum", &DeviceModuleSpec::maxChannelNum),
        json::field("recordPlanMaxSection", &DeviceModuleSpec::recordPlanMaxSection),
        json::field("supportEvents", &DeviceModuleSpec::supportEvents),
        json::field("msgPush", &DeviceModuleSpec::msgPush),
        json::field("fishEye", &DeviceModuleSpec::fishEye),
        json::field("eventNotification", &DeviceModuleSpec::eventNotification),
        json::field("playback", &DeviceModuleSpec::playback),
        json::field("preview", &DeviceModuleSpec::preview),
        json::field("videoCodec", &DeviceModuleSpec::videoCodec),
        json::field("audio", &DeviceModuleSpec::audio),
        json::field("recordType", &DeviceModuleSpec::recordType),
        json::field("downloadType", &DeviceModuleSpec::downloadType),
        json::field("videoShare", &DeviceModuleSpec::videoShare),
        json::field("deviceShare", &DeviceModuleSpec::deviceShare),
        json::field("vstrStreamSupportVersion", &DeviceModuleSpec::vstrStreamSupportVersion),
        json::field("streamSupportVersionNum", &DeviceModuleSpec::streamSupportVersionNum),
        json::field("streamMaxSessions", &DeviceModuleSpec::streamMaxSessions),
        json::field("vstrRelaySupportVersion", &DeviceModuleSpec::vstrRelaySupportVersion),
        json::field("relaySupportVersionNum", &DeviceModuleSpec::relaySupportVersionNum),
        json::field("vstrP2PSupportVersion", &DeviceModuleSpec::vstrP2PSupportVersion),
        json::field("p2pSupportVersionNum", &DeviceModuleSpec::p2pSupportVersionNum),
        json::field("exStreams", &DeviceModuleSpec::exStreams),
        json::field("exStreamsNum", &DeviceModuleSpec::exStreamsNum),
        json::field("timingReboot", &DeviceModuleSpec::timingReboot),
        json::field("backlightCoexistence", &DeviceModuleSpec::backlightCoexistence),
        json::field("wirelessHotspot", &DeviceModuleSpec::wirelessHotspot),
        json::field("lensMask", &DeviceModuleSpec::lensMask),
        json::field("targetTrack", &DeviceModuleSpec::targetTrack),
        json::field("playbackScale", &DeviceModuleSpec::playbackScale),
        json::field("deviceAlarm", &DeviceModuleSpec::deviceAlarm),
        json::field("digitalSensitivity", &DeviceModuleSpec::digitalSensitivity),
        json::field("imageCapability", &DeviceModuleSpec::imageCapability),
        json::field("imageList", &DeviceModuleSpec::imageList),
        json::field("msgAlarmList", &DeviceModuleSpec::msgAlarmList),
        json::field("clientConnectionInfo", &DeviceModuleSpec::clientConnectionInfo),
        json::field("wifiConnectionInfo", &DeviceModuleSpec::wifiConnectionInfo),
        json::field("smartDetection", &DeviceModuleSpec::smartDetection),
        json::field("supportSmartMsgPushCapability", &DeviceModuleSpec::supportSmartMsgPushCapability),
        json::field("supportGetByPage", &DeviceModuleSpec::supportGetByPage),
        json::field("videoMessage", &DeviceModuleSpec::videoMessage),
        json::field("mediaEncrypt", &DeviceModuleSpec::mediaEncrypt),
        json::field("multiUser", &DeviceModuleSpec::multiUser),
        json::field("authEncrypt", &DeviceModuleSpec::authEncrypt),
        json::field("storageApiVersion", &DeviceModuleSpec::storageApiVersion),
        json::field("passengerFlowVersion", &DeviceModuleSpec::passengerFlowVersion),
        json::field("heatMapVersion", &DeviceModuleSpec::heatMapVersion),
        json::field("greeterVersion", &DeviceModuleSpec::greeterVersion),
        json::field("sslCerVersion", &DeviceModuleSpec::sslCerVersion),
        json::field("cloudStorageVersion", &DeviceModuleSpec::cloudStorageVersion),
        json::field("reonboarding", &DeviceModuleSpec::reonboarding),
        json::field("supportAIEnhance", &DeviceModuleSpec::supportAIEnhance),
        json::field("supportLinkageCapability", &DeviceModuleSpec::supportLinkageCapability),
        json::field("msgAlarmSeparateList", &DeviceModuleSpec::msgAlarmSeparateList),
        json::field("supportVerificationChangePwd", &DeviceModuleSpec::supportVerificationChangePwd),
        json::field("supportCorridor", &DeviceModuleSpec::supportCorridor),
        json::field("alarmScheduleMaxNum", &DeviceModuleSpec::alarmScheduleMaxNum),
        json::field("supportTraditionalEnhance", &DeviceModuleSpec::supportTraditionalEnhance),
        json::field("supportFaceEnhance", &DeviceModuleSpec::supportFaceEnhance),
        json::field("personalizedAudioAlarm", &DeviceModuleSpec::personalizedAudioAlarm),
        json::field("supportMultiSensor", &DeviceModuleSpec::supportMultiSensor),
        json::field("supportPeopleGallery", &DeviceModuleSpec::supportPeopleGallery),
        json::field("supportCustomAreaCompensation", &DeviceModuleSpec::supportCustomAreaCompensation),
        json::field("strCustomAreaCompensationResolution", &DeviceModuleSpec::strCustomAreaCompensationResolution),
        json::field("supportAutoModeExposureLevel", &DeviceModuleSpec::supportAutoModeExposureLevel),
        json::field("supportIRExposureControl", &DeviceModuleSpec::supportIRExposureControl),
        json::field("supportSmartIRExposureControl", &DeviceModuleSpec::supportSmartIRExposureControl),
        json::field("supportWeatherForecast", &DeviceModuleSpec::supportWeatherForecast),
        json::field("supportAudioLib", &DeviceModuleSpec::supportAudioLib),
        json::field("supportAudioAlarmClock", &DeviceModuleSpec::supportAudioAlarmClock),
        json::field("supportKORRINConfig", &DeviceModuleSpec::supportKorrinConfig),
        json::field("smartCodec", &DeviceModuleSpec::smartCodec),
        json::field("supportRemoteUpgrade", &DeviceModuleSpec::supportRemoteUpgrade),
        json::field("playbackVersion", &DeviceModuleSpec::playbackVersion),
        json::field("appBestAfterVersion", &DeviceModuleSpec::appBestAfterVersion),
        json::field("supportSoundTargetTrack", &DeviceModuleSpec::supportSoundTargetTrack),
        json::field("supportGB28181Config", &DeviceModuleSpec::supportGB28181Config),
        json::field("audioCommand", &DeviceModuleSpec::audioCommand),
        json::field("supportRemotePlay", &DeviceModuleSpec::supportRemotePlay),
        json::field("supportFishEyeConfig", &DeviceModuleSpec::supportFishEyeConfig),
        json::field("aiAssistantVersion", &DeviceModuleSpec::aiAssistantVersion),
        json::field("dayNightSubDivision", &DeviceModuleSpec::dayNightSubDivision),
        json::field("privacyMaskApiVersion", &DeviceModuleSpec::privacyMaskApiVersion),
        json::field("supportLTE", &DeviceModuleSpec::supportLTE),
        json::field("supportKORRIN", &DeviceModuleSpec::supportKorrin),
        json::field("supportKORRINMsgPush", &DeviceModuleSpec::supportKorrinMsgPush),
        json::field("supportAIFirmwareUpgrade", &DeviceModuleSpec::supportAIFirmwareUpgrade),
        json::field("chmAsyncSupport", &DeviceModuleSpec::chmAsyncSupport),
        json::field("supportDoorBell", &DeviceModuleSpec::supportDoorBell),
        json::field("supportDiagnose", &DeviceModuleSpec::supportDiagnose),
        json::field("supportOneclickDiagnose", &DeviceModuleSpec::supportOneclickDiagnose),
        json::field("supportUrlDomain", &DeviceModuleSpec::supportUrlDomain),
        json::field("supportEntrust", &DeviceModuleSpec::supportEntrust),
        json::field("supportStorageCapability", &DeviceModuleSpec::supportStorageCapability),
        json::field("supportMusicPlay", &DeviceModuleSpec::supportMusicPlay),
        json::field("supportBlueTooth", &DeviceModuleSpec::supportBlueTooth),
        json::field("supportBroadcastAssistant", &DeviceModuleSpec::supportBroadcastAssistant),
        json::field("newVersionCapability", &DeviceModuleSpec::newVersionCapability),
        json::field("supportQuickAudioPlay", &DeviceModuleSpec::supportQuickAudioPlay),
        json::field("supportPlaybackThumbCapability", &DeviceModuleSpec::supportPlaybackThumbCapability),
        json::field("supportSystemCapability", &DeviceModuleSpec::supportSystemCapability),
        json::field("supportDetectionCapability", &DeviceModuleSpec::supportDetectionCapability),
        json::field("supportCameraDisplayCapability", &DeviceModuleSpec::supportCameraDisplayCapability),
        json::field("supportNetworkCapability", &DeviceModuleSpec::supportNetworkCapability),
        json::field("stitch", &DeviceModuleSpec::stitch),
        json::field("areaCompensation", &DeviceModuleSpec::areaCompensation),
        json::field("supportCloudCapability", &DeviceModuleSpec::supportCloudCapability),
        json::field("alarmOutputNum", &DeviceModuleSpec::alarmOutputNum),
        json::field("supportAlarmOutput", &DeviceModuleSpec::supportAlarmOutput),
        json::field("supportAlarmInput", &DeviceModuleSpec::supportAlarmInput),
        json::field("alarmIOCapability", &DeviceModuleSpec::alarmIOCapability),
        json::field("appMarketCapability", &DeviceModuleSpec::appMarketCapability),
        json::field("playbackCapability", &DeviceModuleSpec::playbackCapability),
        json::field("korrinCapability", &DeviceModuleSpec::korrinCapability),
        json::field("supportAICapability", &DeviceModuleSpec::supportAICapability),
        json::field("supportApplicationMarket", &DeviceModuleSpec::supportApplicationMarket),
        json::field("supportButtonCallCapability", &DeviceModuleSpec::supportButtonCallCapability),
        json::field("supportRemoteWebCapability", &DeviceModuleSpec::supportRemoteWebCapability),
        json::field("supportPrivacyProtectionCapability", &DeviceModuleSpec::supportPrivacyProtectionCapability),
        json::field("ftpClient", &DeviceModuleSpec::ftpClient),
        json::field("capture", &DeviceModuleSpec::capture),
        json::field("supportIris", &DeviceModuleSpec::supportIris),
        json::field("supportAdvancedImageScene", &DeviceModuleSpec::supportAdvancedImageScene),
        json::field("supportSolarControllerCapability", &DeviceModuleSpec::supportSolarControllerCapability),
        json::field("supportChannelCapability", &DeviceModuleSpec::supportChannelCapability),
        json::field("supportPeopleCapture", &DeviceModuleSpec::supportPeopleCapture),
        json::field("supportPeopleDetectionCapability", &DeviceModuleSpec::supportPeopleDetectionCapability),
        json::field("supportChannelTalk", &DeviceModuleSpec::supportChannelTalk),
        json::field("supportLowPower", &DeviceModuleSpec::supportLowPower),
        json::field("supportBatteryCapability", &DeviceModuleSpec::supportBatteryCapability),
        json::field("osdCapability", &DeviceModuleSpec::osdCapability),
        json::field("supportHardDiskCapability", &DeviceModuleSpec::supportHardDiskCapability),
        json::field("supportTargetTrack", &DeviceModuleSpec::supportTargetTrack),
        json::field("supportTargetTrackCapability", &DeviceModuleSpec::supportTargetTrackCapability),
        json::field("supportNVRAudioCapability", &DeviceModuleSpec::supportNVRAudioCapability));
};

}  // namespace kbusiness::device
