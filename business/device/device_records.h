#pragma once

#include <vector>

#include "business/device/ai_store_dev_info.h"
#include "business/device/clock_info.h"
#include "business/device/dev_video_info.h"
#include "business/device/dev_wan_status.h"
#include "business/device/extra_long_storage_info.h"
#include "business/device/image_option.h"
#include "business/device/image_switch.h"
#include "business/device/ipc_battery_status.h"
#include "business/device/ipc_device_setting.h"
#include "business/device/lte_info.h"
#include "business/device/lte_info_data.h"
#include "business/device/market_plugin_vector_info.h"
#include "business/device/mic_audio_config.h"
#include "business/device/new_firmware_info.h"
#include "business/device/plug_info.h"
#include "business/device/shared_record.h"
#include "business/device/solar_battery_status.h"
#include "business/device/speaker_audio_config.h"
#include "business/device/upgrade_info.h"
#include "business/device/wifi_connect_info.h"

namespace kbusiness::device {

// The device-level settings and state records of a DeviceInfo (besides its
// capability cache), each empty until a request stores one. The requests
// that read them from a device store into them directly.
struct DeviceRecords {
    SharedRecord<ImageSwitch> imageSwitch;
    SharedRecord<ImageOption> imageOption;
    SharedRecord<IPCDeviceSetting> deviceSetting;
    SharedRecord<ClockInfo> clockInfo;
    SharedRecord<MicAudioConfig> micAudioConfig;
    SharedRecord<SpeakerAudioConfig> speakerAudioConfig;
    SharedRecord<DevVideoInfo> mainStreamInfo;
    SharedRecord<DevVideoInfo> minorStreamInfo;
    SharedRecord<SolarBatteryStatus> solarBatteryStatus;
    SharedRecord<IPCBatteryStatus> ipcBatteryStatus;
    SharedRecord<DevWanStatus> wanStatus;
    SharedRecord<DevWanStatus> wanStatus2;
    SharedRecord<WifiConnectInfo> wifiConnectInfo;
    SharedRecord<LTEInfo> lteInfo;
    SharedRecord<LTEInfoData> lteInfoData;
    SharedRecord<UpgradeInfo> upgradeInfo;
    SharedRecord<NewFirmwareInfo> newFirmwareInfo;
    SharedRecord<std::vector<PlugInfo>> plugins;
    SharedRecord<MarketPluginVectorInfo> marketPlugins;
    SharedRecord<AIStoreDevInfo> aiStoreDevInfo;
    SharedRecord<ExtraLongStorageInfo> extraLongStorageInfo;
};

}  // namespace kbusiness::device
