#pragma once

// Every capability reply record, with its reader and writer compiled once in
// this library (capability_replies_*.cpp) rather than in each user: the
// descriptor walks of the larger replies cost a great deal to compile.

#include "business/device/ai_capability_reply.h"
#include "business/device/audio_capability_reply.h"
#include "business/device/battery_capability_reply.h"
#include "business/device/capability_set_reply.h"
#include "business/device/combined_capability_reply.h"
#include "business/device/device_info_reply.h"
#include "business/device/harddisk_manage_reply.h"
#include "business/device/image_capability_reply.h"
#include "business/device/json/record_io.h"
#include "business/device/low_power_capability_reply.h"
#include "business/device/multi_sensor_reply.h"
#include "business/device/raw_channel_info.h"
#include "business/device/raw_detection_capability.h"
#include "business/device/raw_fish_eye_capability.h"
#include "business/device/raw_image_capability.h"
#include "business/device/raw_lte_capability.h"
#include "business/device/raw_smart_detection_capability.h"
#include "business/device/single_capability_replies.h"
#include "business/device/video_capability_reply.h"

// The reply records, in the groups their compiled readers are kept in.
#define HALVO_SET_REPLIES(X) \
    X(CombinedCapabilityReply) X(CapabilitySetReply) X(DeviceCapabilitySetReply) X(ChannelImageReply)
#define HALVO_TABLE_REPLIES(X) \
    X(MultiSensorReply) X(ChmChannelInfoReply) X(ChannelNameTableReply) X(DeviceInfoReply) X(SystemCapabilityReply)
#define HALVO_SECTION_REPLIES(X)                                                                                   \
    X(AICapabilityReply) X(AIEnhanceCapabilityReply) X(AlarmAudioTypeCapabilityReply) X(AudioCapabilityReply)     \
    X(VideoCapabilityReply) X(LowPowerCapabilityReply) X(BatteryCapabilityReply) X(CloudCapabilityReply)          \
    X(MediaEncryptReply) X(FishEyeCapabilityReply) X(ImageCapabilityReply) X(ImageCapabilitySectionsReply)        \
    X(LTECapabilityReply) X(LinkageCapabilityReply) X(HarddiskManageReply) X(SmartDetectionCapabilityReply)       \
    X(PeopleDetectionCapabilityReply) X(PlaybackCapabilityReply) X(PlaybackScaleReply)                           \
    X(SmartMsgPushCapabilityReply) X(SolarControllerCapabilityReply) X(PTZCapabilityReply)
#define HALVO_CAPABILITY_REPLIES(X) HALVO_SET_REPLIES(X) HALVO_TABLE_REPLIES(X) HALVO_SECTION_REPLIES(X)

// Reading (from a kept or a consumed document) and writing of one record.
#define HALVO_RECORD_IO(prefix, Record)                                                                  \
    prefix template json::ReadStatus json::readRecord<Record, json::Json>(json::Json&, Record&);       \
    prefix template json::ReadStatus json::readRecord<Record, const json::Json>(const json::Json&, Record&); \
    prefix template void json::writeRecord<Record>(json::Json&, const Record&);

namespace kbusiness::device {

#define HALVO_DECLARE_RECORD_IO(Record) HALVO_RECORD_IO(extern, Record)
HALVO_CAPABILITY_REPLIES(HALVO_DECLARE_RECORD_IO)
#undef HALVO_DECLARE_RECORD_IO

}  // namespace kbusiness::device
