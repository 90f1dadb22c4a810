#pragma once

#include <array>
#include <vector>

#include "business/device/ai_enhance_capability.h"
#include "business/device/alarm_audio_type_capability.h"
#include "business/device/battery_capability.h"
#include "business/device/cloud_capability.h"
#include "business/device/detection_capability.h"
#include "business/device/dev_video_capability.h"
#include "business/device/fish_eye_capability.h"
#include "business/device/guarded_ptr.h"
#include "business/device/harddisk_capability_info.h"
#include "business/device/image_capability.h"
#include "business/device/ipc_audio_capability.h"
#include "business/device/linkage_capability.h"
#include "business/device/low_power_capability.h"
#include "business/device/motor_capability.h"
#include "business/device/new_video_capability.h"
#include "business/device/osd_capability.h"
#include "business/device/people_detection_capability.h"
#include "business/device/pir_det_capability.h"
#include "business/device/playback_capability.h"
#include "business/device/ptz_capability.h"
#include "business/device/shared_record.h"
#include "business/device/smart_detection_capability.h"
#include "business/device/smart_msg_push_capability.h"
#include "business/device/solar_controller_capability.h"
#include "business/device/speed_scale.h"

namespace kbusiness::device {

// The device-level capability records of a DeviceInfo, each empty until a
// request stores one. The capability appliers store into them directly.
struct DeviceCapabilityCache {
    SharedRecord<MotorCapability> motorCapability;
    SharedRecord<ImageCapability> imageCapability;
    SharedRecord<IPCAudioCapability> audioCapability;
    SharedRecord<PTZCapability> ptzCapability;
    SharedRecord<SmartDetectionCapability> smartDetectionCapability;
    SharedRecord<PeopleDetectionCapability> peopleDetectionCapability;
    SharedRecord<DevVideoCapability> mainStreamCapability;
    SharedRecord<DevVideoCapability> minorStreamCapability;
    SharedRecord<OSDCapability> osdCapability;
    GuardedPtr<FishEyeCapability> fishEyeCapability;
    SharedRecord<LinkageCapability> linkageCapability;
    SharedRecord<SmartMsgPushCapability> smartMsgPushCapability;
    SharedRecord<AlarmAudioTypeCapability> alarmAudioTypeCapability;
    SharedRecord<AIEnhanceCapability> aiEnhanceCapability;
    SharedRecord<std::vector<SpeedScale>> speedScales;  // playback speeds
    SharedRecord<LowPowerCapability> lowPowerCapability;
    SharedRecord<DetectionCapability> detectionCapability;
    SharedRecord<BatteryCapability> batteryCapability;
    SharedRecord<SolarControllerCapability> solarControllerCapability;
    SharedRecord<HarddiskCapabilityInfo> harddiskCapability;
    SharedRecord<CloudCapability> cloudCapability;
    SharedRecord<PlaybackCapability> playbackCapability;
    // The mobile-network flags of the lte_capability reply, in this order:
    // nat, roaming, netdet, debugger, internet wired, plug-in upgrade. Read
    // and written only while the device's operation mutex is held.
    std::array<bool, 6> lteCapabilityFlags{};
    SharedRecord<PirDetCapability> pirDetCapability;
    SharedRecord<NewVideoCapability> newVideoCapability;
};

}  // namespace kbusiness::device
