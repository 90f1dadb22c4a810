#pragma once

#include "business/device/ai_enhance_capability.h"
#include "business/device/alarm_audio_type_capability.h"
#include "business/device/dev_video_capability.h"
#include "business/device/dev_video_info.h"
#include "business/device/image_capability.h"
#include "business/device/image_option.h"
#include "business/device/image_switch.h"
#include "business/device/ipc_audio_capability.h"
#include "business/device/ipc_device_setting.h"
#include "business/device/linkage_capability.h"
#include "business/device/mic_audio_config.h"
#include "business/device/motor_capability.h"
#include "business/device/new_firmware_info.h"
#include "business/device/new_video_capability.h"
#include "business/device/osd_capability.h"
#include "business/device/people_detection_capability.h"
#include "business/device/ptz_capability.h"
#include "business/device/shared_record.h"
#include "business/device/smart_detection_capability.h"
#include "business/device/smart_msg_push_capability.h"
#include "business/device/speaker_audio_config.h"
#include "business/device/upgrade_info.h"

namespace kbusiness::device {

// The records one channel holds for itself, each empty until first set or
// created. The capability appliers store into them directly; the getters of
// DeviceInfo choose between these and the device's own copies.
struct ChannelRecords {
    SharedRecord<ImageSwitch> imageSwitch;
    SharedRecord<ImageOption> imageOption;
    SharedRecord<IPCDeviceSetting> deviceSetting;
    SharedRecord<MicAudioConfig> micAudioConfig;
    SharedRecord<SpeakerAudioConfig> speakerAudioConfig;
    SharedRecord<MotorCapability> motorCapability;
    SharedRecord<ImageCapability> imageCapability;
    SharedRecord<IPCAudioCapability> audioCapability;
    SharedRecord<PTZCapability> ptzCapability;
    SharedRecord<SmartDetectionCapability> smartDetectionCapability;
    SharedRecord<PeopleDetectionCapability> peopleDetectionCapability;
    SharedRecord<DevVideoCapability> mainStreamCapability;
    SharedRecord<DevVideoCapability> minorStreamCapability;
    SharedRecord<DevVideoInfo> mainStreamInfo;
    SharedRecord<DevVideoInfo> minorStreamInfo;
    SharedRecord<OSDCapability> osdCapability;
    SharedRecord<LinkageCapability> linkageCapability;
    SharedRecord<SmartMsgPushCapability> smartMsgPushCapability;
    SharedRecord<AlarmAudioTypeCapability> alarmAudioTypeCapability;
    SharedRecord<AIEnhanceCapability> aiEnhanceCapability;
    SharedRecord<NewFirmwareInfo> newFirmwareInfo;
    SharedRecord<UpgradeInfo> upgradeInfo;
    SharedRecord<NewVideoCapability> newVideoCapability;
};

}  // namespace kbusiness::device
