#pragma once

#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "business/device/device_module_capabilities.h"
#include "business/device/json/code_table.h"
#include "business/device/raw_module_capabilities.h"

// The conversion of raw module capabilities into DeviceModuleSpec, as
// tables: each row names the module_spec key, the RawModuleSpec member that
// holds it, and the DeviceModuleSpec member it feeds (by name and by
// pointer). BasicInfoDevComm::applyModuleSpec walks the tables; the rules
// that are not one key to one member (events, enhancement words, extra
// streams, paging, app compatibility) are written out there.
namespace kbusiness::device::module_spec {

// Set exactly when the text is "1".
struct FlagRule {
    std::string_view key;
    std::string RawModuleSpec::*raw;
    std::string_view field;
    bool DeviceModuleSpec::*spec;
};

// The text's leading decimal integer (0 when none); with `keepWhenEmpty`,
// an empty text leaves the member as it was.
struct NumberRule {
    std::string_view key;
    std::string RawModuleSpec::*raw;
    std::string_view field;
    int32_t DeviceModuleSpec::*spec;
    bool keepWhenEmpty;
};

// The number of entries of a list, at most `limit`.
struct CountRule {
    std::string_view key;
    std::vector<std::string> RawModuleSpec::*raw;
    std::string_view field;
    int32_t DeviceModuleSpec::*spec;
    int32_t limit;
};

// Copied, replacing the member's old value.
struct TextRule {
    std::string_view key;
    std::string RawModuleSpec::*raw;
    std::string_view field;
    std::string DeviceModuleSpec::*spec;
};

struct ListRule {
    std::string_view key;
    std::vector<std::string> RawModuleSpec::*raw;
    std::string_view field;
    std::vector<std::string> DeviceModuleSpec::*spec;
};

// Each entry ORs in the bit of the first name it equals (byte for byte);
// other entries add nothing. `cleared` members start from 0, the others
// keep the bits they had.
struct MaskRule {
    std::string_view key;
    std::vector<std::string> RawModuleSpec::*raw;
    std::string_view field;
    int32_t DeviceModuleSpec::*spec;
    bool cleared;
    const json::NameCode* names;
    size_t nameCount;
};

// Devices list at most this many extra streams and paged tables; more are
// cut, with one error line.
inline constexpr int32_t kMaxExtraStreams = 8;
inline constexpr int32_t kMaxPagedTables = 8;
inline constexpr int32_t kNoLimit = std::numeric_limits<int32_t>::max();

inline constexpr FlagRule kFlagRules[] = {
    {"led", &RawModuleSpec::led, "led", &DeviceModuleSpec::led},
    {"motor", &RawModuleSpec::motor, "motor", &DeviceModuleSpec::motor},
    {"ptz", &RawModuleSpec::ptz, "ptz", &DeviceModuleSpec::ptz},
    {"change_password", &RawModuleSpec::changePassword, "changePwd", &DeviceModuleSpec::changePwd},
    {"local_storage", &RawModuleSpec::localStorage, "localStorage", &DeviceModuleSpec::localStorage},
    {"video_share", &RawModuleSpec::videoShare, "videoShare", &DeviceModuleSpec::videoShare},
    {"msg_push", &RawModuleSpec::msgPush, "msgPush", &DeviceModuleSpec::msgPush},
    {"timing_reboot", &RawModuleSpec::timingReboot, "timingReboot", &DeviceModuleSpec::timingReboot},
    {"backlight_coexistence", &RawModuleSpec::backlightCoexistence, "backlightCoexistence", &DeviceModuleSpec::backlightCoexistence},
    {"wireless_hotspot", &RawModuleSpec::wirelessHotspot, "wirelessHotspot", &DeviceModuleSpec::wirelessHotspot},
    {"lens_mask", &RawModuleSpec::lensMask, "lensMask", &DeviceModuleSpec::lensMask},
    {"ftp_client", &RawModuleSpec::ftpClient, "ftpClient", &DeviceModuleSpec::ftpClient},
    {"capture_enable", &RawModuleSpec::captureEnable, "capture", &DeviceModuleSpec::capture},
    {"fish_eye", &RawModuleSpec::fishEye, "fishEye", &DeviceModuleSpec::fishEye},
    {"smart_codec", &RawModuleSpec::smartCodec, "smartCodec", &DeviceModuleSpec::smartCodec},
    {"ir_exposure_control", &RawModuleSpec::irExposureControl, "supportIRExposureControl", &DeviceModuleSpec::supportIRExposureControl},
    {"smart_ir_exposure_control", &RawModuleSpec::smartIrExposureControl, "supportSmartIRExposureControl", &DeviceModuleSpec::supportSmartIRExposureControl},
    {"custom_auto_mode_exposure_level", &RawModuleSpec::customAutoModeExposureLevel, "supportAutoModeExposureLevel", &DeviceModuleSpec::supportAutoModeExposureLevel},
    {"custom_area_compensation", &RawModuleSpec::customAreaCompensation, "supportCustomAreaCompensation", &DeviceModuleSpec::supportCustomAreaCompensation},
    {"target_track", &RawModuleSpec::targetTrack, "targetTrack", &DeviceModuleSpec::targetTrack},
    {"playback_scale", &RawModuleSpec::playbackScale, "playbackScale", &DeviceModuleSpec::playbackScale},
    {"msg_alarm", &RawModuleSpec::msgAlarm, "deviceAlarm", &DeviceModuleSpec::deviceAlarm},
    {"video_detection_digital_sensitivity", &RawModuleSpec::videoDetectionDigitalSensitivity, "digitalSensitivity", &DeviceModuleSpec::digitalSensitivity},
    {"image_capability", &RawModuleSpec::imageCapability, "imageCapability", &DeviceModuleSpec::imageCapability},
    {"client_info", &RawModuleSpec::clientInfo, "clientConnectionInfo", &DeviceModuleSpec::clientConnectionInfo},
    {"wifi_connection_info", &RawModuleSpec::wifiConnectionInfo, "wifiConnectionInfo", &DeviceModuleSpec::wifiConnectionInfo},
    {"smart_detection", &RawModuleSpec::smartDetection, "smartDetection", &DeviceModuleSpec::smartDetection},
    {"smart_msg_push_capability", &RawModuleSpec::smartMsgPushCapability, "supportSmartMsgPushCapability", &DeviceModuleSpec::supportSmartMsgPushCapability},
    {"video_message", &RawModuleSpec::videoMessage, "videoMessage", &DeviceModuleSpec::videoMessage},
    {"media_encrypt", &RawModuleSpec::mediaEncrypt, "mediaEncrypt", &DeviceModuleSpec::mediaEncrypt},
    {"multi_user", &RawModuleSpec::multiUser, "multiUser", &DeviceModuleSpec::multiUser},
    {"auth_encrypt", &RawModuleSpec::authEncrypt, "authEncrypt", &DeviceModuleSpec::authEncrypt},
    {"iris_first", &RawModuleSpec::irisFirst, "supportIris", &DeviceModuleSpec::supportIris},
    {"reonboarding", &RawModuleSpec::reonboarding, "reonboarding", &DeviceModuleSpec::reonboarding},
    {"corridor_mode", &RawModuleSpec::corridorMode, "supportCorridor", &DeviceModuleSpec::supportCorridor},
    {"ai_enhance_capability", &RawModuleSpec::aiEnhanceCapability, "supportAIEnhance", &DeviceModuleSpec::supportAIEnhance},
    {"linkage_capability", &RawModuleSpec::linkageCapability, "supportLinkageCapability", &DeviceModuleSpec::supportLinkageCapability},
    {"verification_change_password", &RawModuleSpec::verificationChangePassword, "supportVerificationChangePwd", &DeviceModuleSpec::supportVerificationChangePwd},
    {"multi_sensor", &RawModuleSpec::multiSensor, "supportMultiSensor", &DeviceModuleSpec::supportMultiSensor},
    {"personalized_audio_alarm", &RawModuleSpec::personalizedAudioAlarm, "personalizedAudioAlarm", &DeviceModuleSpec::personalizedAudioAlarm},
    {"weather_forecast", &RawModuleSpec::weatherForecast, "supportWeatherForecast", &DeviceModuleSpec::supportWeatherForecast},
    {"audio_lib", &RawModuleSpec::audioLib, "supportAudioLib", &DeviceModuleSpec::supportAudioLib},
    {"audio_alarm_clock", &RawModuleSpec::audioAlarmClock, "supportAudioAlarmClock", &DeviceModuleSpec::supportAudioAlarmClock},
    {"korrin_config", &RawModuleSpec::korrinConfig, "supportKorrinConfig", &DeviceModuleSpec::supportKorrinConfig},
    {"remote_upgrade", &RawModuleSpec::remoteUpgrade, "supportRemoteUpgrade", &DeviceModuleSpec::supportRemoteUpgrade},
    {"support_remote_dev", &RawModuleSpec::supportRemoteDev, "supportRemotePlay", &DeviceModuleSpec::supportRemotePlay},
    {"support_fisheye_rectification", &RawModuleSpec::supportFisheyeRectification, "supportFishEyeConfig", &DeviceModuleSpec::supportFishEyeConfig},
    {"gb28181", &RawModuleSpec::gb28181, "supportGB28181Config", &DeviceModuleSpec::supportGB28181Config},
    {"channel_talk", &RawModuleSpec::channelTalk, "supportChannelTalk", &DeviceModuleSpec::supportChannelTalk},
    {"sound_target_track", &RawModuleSpec::soundTargetTrack, "supportSoundTargetTrack", &DeviceModuleSpec::supportSoundTargetTrack},
    {"daynight_subdivision", &RawModuleSpec::daynightSubdivision, "dayNightSubDivision", &DeviceModuleSpec::dayNightSubDivision},
    {"support_url_domain", &RawModuleSpec::supportUrlDomain, "supportUrlDomain", &DeviceModuleSpec::supportUrlDomain},
    {"support_remote_host", &RawModuleSpec::supportRemoteHost, "supportEntrust", &DeviceModuleSpec::supportEntrust},
    {"lte", &RawModuleSpec::lte, "supportLTE", &DeviceModuleSpec::supportLTE},
    {"low_power_capability", &RawModuleSpec::lowPowerCapability, "supportLowPower", &DeviceModuleSpec::supportLowPower},
    {"battery_capability", &RawModuleSpec::batteryCapability, "supportBatteryCapability", &DeviceModuleSpec::supportBatteryCapability},
    {"osd_capability", &RawModuleSpec::osdCapability, "osdCapability", &DeviceModuleSpec::osdCapability},
    {"ai_firmware_upgrade", &RawModuleSpec::aiFirmwareUpgrade, "supportAIFirmwareUpgrade", &DeviceModuleSpec::supportAIFirmwareUpgrade},
    {"korrin", &RawModuleSpec::korrin, "supportKorrin", &DeviceModuleSpec::supportKorrin},
    {"korrin_msg_push", &RawModuleSpec::korrinMsgPush, "supportKorrinMsgPush", &DeviceModuleSpec::supportKorrinMsgPush},
    {"doorbell_capability", &RawModuleSpec::doorbellCapability, "supportDoorBell", &DeviceModuleSpec::supportDoorBell},
    {"diagnose", &RawModuleSpec::diagnose, "supportDiagnose", &DeviceModuleSpec::supportDiagnose},
    {"support_oneclick_diagnosis", &RawModuleSpec::supportOneclickDiagnosis, "supportOneclickDiagnose", &DeviceModuleSpec::supportOneclickDiagnose},
    {"storage_capability", &RawModuleSpec::storageCapability, "supportStorageCapability", &DeviceModuleSpec::supportStorageCapability},
    {"solar_controller_capability", &RawModuleSpec::solarControllerCapability, "supportSolarControllerCapability", &DeviceModuleSpec::supportSolarControllerCapability},
    {"chm_capability", &RawModuleSpec::chmCapability, "supportChannelCapability", &DeviceModuleSpec::supportChannelCapability},
    {"playback_thumb_capability", &RawModuleSpec::playbackThumbCapability, "supportPlaybackThumbCapability", &DeviceModuleSpec::supportPlaybackThumbCapability},
    {"system_capability", &RawModuleSpec::systemCapability, "supportSystemCapability", &DeviceModuleSpec::supportSystemCapability},
    {"network_capability", &RawModuleSpec::networkCapability, "supportNetworkCapability", &DeviceModuleSpec::supportNetworkCapability},
    {"alarm_in_enable", &RawModuleSpec::alarmInEnable, "supportAlarmInput", &DeviceModuleSpec::supportAlarmInput},
    {"alarm_out_enable", &RawModuleSpec::alarmOutEnable, "supportAlarmOutput", &DeviceModuleSpec::supportAlarmOutput},
    {"alarm_io_capability", &RawModuleSpec::alarmIoCapability, "alarmIOCapability", &DeviceModuleSpec::alarmIOCapability},
    {"application_market_capability", &RawModuleSpec::applicationMarketCapability, "appMarketCapability", &DeviceModuleSpec::appMarketCapability},
    {"korrin_capability", &RawModuleSpec::korrinCapability, "korrinCapability", &DeviceModuleSpec::korrinCapability},
    {"playback_capability", &RawModuleSpec::playbackCapability, "playbackCapability", &DeviceModuleSpec::playbackCapability},
    {"ai_capability", &RawModuleSpec::aiCapability, "supportAICapability", &DeviceModuleSpec::supportAICapability},
    {"button_call_capability", &RawModuleSpec::buttonCallCapability, "supportButtonCallCapability", &DeviceModuleSpec::supportButtonCallCapability},
    {"remote_web_manage", &RawModuleSpec::remoteWebManage, "supportRemoteWebCapability", &DeviceModuleSpec::supportRemoteWebCapability},
    {"harddisk_capability", &RawModuleSpec::harddiskCapability, "supportHardDiskCapability", &DeviceModuleSpec::supportHardDiskCapability},
    {"target_track_capability", &RawModuleSpec::targetTrackCapability, "supportTargetTrackCapability", &DeviceModuleSpec::supportTargetTrackCapability},
    {"target_track", &RawModuleSpec::targetTrack, "supportTargetTrack", &DeviceModuleSpec::supportTargetTrack},
    {"music_player", &RawModuleSpec::musicPlayer, "supportMusicPlay", &DeviceModuleSpec::supportMusicPlay},
    {"bt_capability", &RawModuleSpec::btCapability, "supportBlueTooth", &DeviceModuleSpec::supportBlueTooth},
    {"broadcast_assistant", &RawModuleSpec::broadcastAssistant, "supportBroadcastAssistant", &DeviceModuleSpec::supportBroadcastAssistant},
    {"cloud_capability", &RawModuleSpec::cloudCapability, "supportCloudCapability", &DeviceModuleSpec::supportCloudCapability},
    {"detection_capability", &RawModuleSpec::detectionCapability, "supportDetectionCapability", &DeviceModuleSpec::supportDetectionCapability},
    {"camera_displayer_capability", &RawModuleSpec::cameraDisplayerCapability, "supportCameraDisplayCapability", &DeviceModuleSpec::supportCameraDisplayCapability},
    {"audio_capability", &RawModuleSpec::audioCapability, "supportNVRAudioCapability", &DeviceModuleSpec::supportNVRAudioCapability},
};

inline constexpr NumberRule kNumberRules[] = {
    {"max_channels", &RawModuleSpec::maxChannels, "maxChannelNum", &DeviceModuleSpec::maxChannelNum, true},
    {"record_max_slot_cnt", &RawModuleSpec::recordMaxSlotCnt, "recordPlanMaxSection", &DeviceModuleSpec::recordPlanMaxSection, false},
    {"arming_schedule_max_num", &RawModuleSpec::armingScheduleMaxNum, "alarmScheduleMaxNum", &DeviceModuleSpec::alarmScheduleMaxNum, false},
    {"privacy_mask_api_version", &RawModuleSpec::privacyMaskApiVersion, "privacyMaskApiVersion", &DeviceModuleSpec::privacyMaskApiVersion, false},
    {"alarm_out_num", &RawModuleSpec::alarmOutNum, "alarmOutputNum", &DeviceModuleSpec::alarmOutputNum, false},
    {"stream_max_sessions", &RawModuleSpec::streamMaxSessions, "streamMaxSessions", &DeviceModuleSpec::streamMaxSessions, false},
};

inline constexpr CountRule kCountRules[] = {
    {"streaming_support_versions", &RawModuleSpec::streamingSupportVersions, "streamSupportVersionNum", &DeviceModuleSpec::streamSupportVersionNum, kNoLimit},
    {"exstreams", &RawModuleSpec::exstreams, "exStreamsNum", &DeviceModuleSpec::exStreamsNum, kMaxExtraStreams},
};

inline constexpr TextRule kTextRules[] = {
    {"app_version", &RawModuleSpec::appVersion, "appVersion", &DeviceModuleSpec::appVersion},
    {"storage_api_version", &RawModuleSpec::storageApiVersion, "storageApiVersion", &DeviceModuleSpec::storageApiVersion},
    {"ae_weighting_table_resolution", &RawModuleSpec::aeWeightingTableResolution, "strCustomAreaCompensationResolution", &DeviceModuleSpec::strCustomAreaCompensationResolution},
    {"passenger_flow", &RawModuleSpec::passengerFlow, "passengerFlowVersion", &DeviceModuleSpec::passengerFlowVersion},
    {"heatmap", &RawModuleSpec::heatmap, "heatMapVersion", &DeviceModuleSpec::heatMapVersion},
    {"greeter", &RawModuleSpec::greeter, "greeterVersion", &DeviceModuleSpec::greeterVersion},
    {"ssl_cer_version", &RawModuleSpec::sslCerVersion, "sslCerVersion", &DeviceModuleSpec::sslCerVersion},
    {"cloud_storage_version", &RawModuleSpec::cloudStorageVersion, "cloudStorageVersion", &DeviceModuleSpec::cloudStorageVersion},
    {"playback_version", &RawModuleSpec::playbackVersion, "playbackVersion", &DeviceModuleSpec::playbackVersion},
    {"ai_cloud_assistant", &RawModuleSpec::aiCloudAssistant, "aiAssistantVersion", &DeviceModuleSpec::aiAssistantVersion},
    {"audio_command", &RawModuleSpec::audioCommand, "audioCommand", &DeviceModuleSpec::audioCommand},
};

inline constexpr ListRule kListRules[] = {
    {"streaming_support_versions", &RawModuleSpec::streamingSupportVersions, "vstrStreamSupportVersion", &DeviceModuleSpec::vstrStreamSupportVersion},
    {"relay_support_versions", &RawModuleSpec::relaySupportVersions, "vstrRelaySupportVersion", &DeviceModuleSpec::vstrRelaySupportVersion},
    {"p2p_support_versions", &RawModuleSpec::p2pSupportVersions, "vstrP2PSupportVersion", &DeviceModuleSpec::vstrP2PSupportVersion},
    {"new_version_capability_list", &RawModuleSpec::newVersionCapabilityList, "newVersionCapability", &DeviceModuleSpec::newVersionCapability},
};

inline constexpr json::NameCode kDeviceShareBits[] = {{"preview", 1}, {"playback", 2}, {"msg", 4}, {"voice", 8}, {"motor", 16}, {"cloud_storage", 32}, {"lock_status", 64}, {"log", 128}};
inline constexpr json::NameCode kNetworkBits[] = {{"ethernet", 1}, {"wifi", 2}};
inline constexpr json::NameCode kEventNotificationBits[] = {{"text", 1}, {"image", 2}, {"video", 4}};
inline constexpr json::NameCode kPlaybackBits[] = {{"local", 1}, {"p2p", 2}, {"relay", 4}};
inline constexpr json::NameCode kPreviewBits[] = {{"local", 1}, {"p2p", 2}, {"relay", 4}, {"local_rtsp_net_adapt", 8}};
inline constexpr json::NameCode kVideoCodecBits[] = {{"h264", 1}, {"h265", 2}};
inline constexpr json::NameCode kAudioBits[] = {{"speaker", 1}, {"microphone", 2}};
inline constexpr json::NameCode kRecordTypeBits[] = {{"timing", 1}, {"motion", 2}};
inline constexpr json::NameCode kDownloadBits[] = {{"video", 1}, {"picture", 2}, {"video_range", 4}, {"picture_range", 8}, {"condense_video", 16}, {"thumbnail", 32}};
inline constexpr json::NameCode kImageListBits[] = {{"expose", 1}, {"clear_licence", 2}, {"supplement_lamp", 4}, {"smart_white_lamp", 8}, {"image_scene_mode", 16}, {"focus", 32}};
inline constexpr json::NameCode kMsgAlarmListBits[] = {{"sound", 1}, {"light", 2}};
inline constexpr json::NameCode kMsgAlarmSeparateListBits[] = {{"sound", 1}, {"light", 2}};
inline constexpr json::NameCode kChmSupportAsyncRangeBits[] = {{"add", 1}, {"del", 2}};

inline constexpr MaskRule kMaskRules[] = {
    {"device_share", &RawModuleSpec::deviceShare, "deviceShare", &DeviceModuleSpec::deviceShare, true, kDeviceShareBits, std::size(kDeviceShareBits)},
    {"network", &RawModuleSpec::network, "network", &DeviceModuleSpec::network, false, kNetworkBits, std::size(kNetworkBits)},
    {"event_notification", &RawModuleSpec::eventNotification, "eventNotification", &DeviceModuleSpec::eventNotification, false, kEventNotificationBits, std::size(kEventNotificationBits)},
    {"playback", &RawModuleSpec::playback, "playback", &DeviceModuleSpec::playback, false, kPlaybackBits, std::size(kPlaybackBits)},
    {"preview", &RawModuleSpec::preview, "preview", &DeviceModuleSpec::preview, false, kPreviewBits, std::size(kPreviewBits)},
    {"video_codec", &RawModuleSpec::videoCodec, "videoCodec", &DeviceModuleSpec::videoCodec, false, kVideoCodecBits, std::size(kVideoCodecBits)},
    {"audio", &RawModuleSpec::audio, "audio", &DeviceModuleSpec::audio, false, kAudioBits, std::size(kAudioBits)},
    {"record_type", &RawModuleSpec::recordType, "recordType", &DeviceModuleSpec::recordType, false, kRecordTypeBits, std::size(kRecordTypeBits)},
    {"download", &RawModuleSpec::download, "downloadType", &DeviceModuleSpec::downloadType, false, kDownloadBits, std::size(kDownloadBits)},
    {"image_list", &RawModuleSpec::imageList, "imageList", &DeviceModuleSpec::imageList, false, kImageListBits, std::size(kImageListBits)},
    {"msg_alarm_list", &RawModuleSpec::msgAlarmList, "msgAlarmList", &DeviceModuleSpec::msgAlarmList, true, kMsgAlarmListBits, std::size(kMsgAlarmListBits)},
    {"msg_alarm_separate_list", &RawModuleSpec::msgAlarmSeparateList, "msgAlarmSeparateList", &DeviceModuleSpec::msgAlarmSeparateList, true, kMsgAlarmSeparateListBits, std::size(kMsgAlarmSeparateListBits)},
    {"chm_support_async_range", &RawModuleSpec::chmSupportAsyncRange, "chmAsyncSupport", &DeviceModuleSpec::chmAsyncSupport, false, kChmSupportAsyncRangeBits, std::size(kChmSupportAsyncRangeBits)},
};

// Extra stream names and their stream numbers.
inline constexpr json::NameCode kExtraStreams[] = {
    {"third_stream", 0}, {"forth_stream", 1}, {"jpeg_stream", 2}, {"ive_stream", 3}, {"single_stream", 4}};

// Event words and their supportEvents entries.
inline constexpr json::NameCode kEventWords[] = {{"motion", 0}, {"tamper", 1}};

// Paged table names; any other word counts as "none" (0).
inline constexpr json::NameCode kPagedTables[] = {{"chn_info", 1}, {"none", 0}};

struct EnhanceRule {
    std::string_view word;
    bool DeviceModuleSpec::*spec;
};

// Words of "ai_enhance_range"; each sets its flag, none clears one.
inline constexpr EnhanceRule kEnhanceWords[] = {
    {"traditional_enhance", &DeviceModuleSpec::supportTraditionalEnhance},
    {"face_enhance", &DeviceModuleSpec::supportFaceEnhance},
    {"people_gallery", &DeviceModuleSpec::supportPeopleGallery},
    {"people_enhance", &DeviceModuleSpec::supportPeopleCapture},
};

}  // namespace kbusiness::device::module_spec
