/*
 * Puts capability and configuration records into either the device's own slot or the slot of one
 * channel, and hands out the custom area compensation flag by a similar choice. channelForStore
 * decides the level, storeByChannelRule acts on the decision, and a macro stamps out one setter
 * per record type on top of them. A record meant for a channel that the table does not hold is
 * dropped, so it cannot overwrite the device's record.
 */
#include "business/device/device_info.h"

namespace kbusiness::device {

// Null alone would be ambiguous, so deviceLevel separates the two cases. Channel 2 on a camera
// without multiple sensors sets it to true, and the device's slot is the target. Channel 2 on a
// recorder that has no such channel gives false with null: there is nowhere to store.
std::shared_ptr<ChannelInfo> DeviceInfo::channelForStore(int channel, bool& deviceLevel) {
    deviceLevel = channel < 0 || (!isRecorder() && !isMultiSensor(-1));
    if (deviceLevel) return nullptr;
    return channelTable_.findChannel(channel);
}

template <class T>
void DeviceInfo::storeByChannelRule(SharedRecord<T>& deviceSlot, SharedRecord<T> ChannelRecords::*channelSlot,
                                    std::shared_ptr<T> record, int channel) {
    bool deviceLevel = false;
    auto ch = channelForStore(channel, deviceLevel);
    if (deviceLevel) {
        deviceSlot.store(std::move(record));
    } else if (ch) {
        (ch->records().*channelSlot).store(std::move(record));
    }
}

// deviceSlot is pasted in as an expression, so it may name a member of cache_ or of records_.
// channelSlot has to be the bare name of a ChannelRecords member holding the same record type.
#define HALVO_CHANNEL_RULE_STORE(setter, type, deviceSlot, channelSlot)                 \
    void DeviceInfo::setter(std::shared_ptr<type> capability, int channel) {            \
        storeByChannelRule(deviceSlot, &ChannelRecords::channelSlot, std::move(capability), channel); \
    }
HALVO_CHANNEL_RULE_STORE(setMotorCapability, MotorCapability, cache_.motorCapability, motorCapability)
HALVO_CHANNEL_RULE_STORE(setImageCapability, ImageCapability, cache_.imageCapability, imageCapability)
HALVO_CHANNEL_RULE_STORE(setImageSwitch, ImageSwitch, records_.imageSwitch, imageSwitch)
HALVO_CHANNEL_RULE_STORE(setMicAudioConfig, MicAudioConfig, records_.micAudioConfig, micAudioConfig)
HALVO_CHANNEL_RULE_STORE(setSpeakerAudioConfig, SpeakerAudioConfig, records_.speakerAudioConfig, speakerAudioConfig)
HALVO_CHANNEL_RULE_STORE(setOsdCapability, OSDCapability, cache_.osdCapability, osdCapability)
HALVO_CHANNEL_RULE_STORE(setAIEnhanceCapability, AIEnhanceCapability, cache_.aiEnhanceCapability, aiEnhanceCapability)
HALVO_CHANNEL_RULE_STORE(setAlarmAudioTypeCapability, AlarmAudioTypeCapability, cache_.alarmAudioTypeCapability,
                         alarmAudioTypeCapability)
HALVO_CHANNEL_RULE_STORE(setLinkageCapability, LinkageCapability, cache_.linkageCapability, linkageCapability)
HALVO_CHANNEL_RULE_STORE(setPtzCapability, PTZCapability, cache_.ptzCapability, ptzCapability)
HALVO_CHANNEL_RULE_STORE(setNewVideoCapability, NewVideoCapability, cache_.newVideoCapability, newVideoCapability)
HALVO_CHANNEL_RULE_STORE(setPeopleDetectionCapability, PeopleDetectionCapability, cache_.peopleDetectionCapability,
                         peopleDetectionCapability)
HALVO_CHANNEL_RULE_STORE(setSmartDetectionCapability, SmartDetectionCapability, cache_.smartDetectionCapability,
                         smartDetectionCapability)
HALVO_CHANNEL_RULE_STORE(setSmartMsgPushCapability, SmartMsgPushCapability, cache_.smartMsgPushCapability,
                         smartMsgPushCapability)
#undef HALVO_CHANNEL_RULE_STORE

std::atomic<bool>& DeviceInfo::customAreaCompensationFlag(int channel) {
    bool deviceLevel = false;
    auto ch = channelForStore(channel, deviceLevel);
    // A channel's flag lives in its record: the reference is good while the
    // table keeps that channel, so callers read or set it at once.
    if (ch) return ch->customAreaCompensationFlag();
    // A reference must refer to something, so a channel missing from the table gets the device's
    // flag here instead of being ignored as in a store.
    return customAreaCompensation_;
}

}  // namespace kbusiness::device
