#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "business/media/device_media_id.h"
#include "business/media/device_media_info.h"

namespace kbusiness::media {

struct TalkCapabilityInfo;  // the talk's record of a device channel
struct DeviceDisplayInfo;   // the display information of a device channel

// The GUI's one business delegate, assigned to every player: what the
// players ask the user interface about a device. Called on the caller's
// thread of the player operation (start, talk, snapshot queries) and, for
// the offline query, under the player's status mutex: it must not call
// back into the player.
class DeviceBizDelegate {
public:
    virtual ~DeviceBizDelegate() = default;
    virtual bool fillDeviceMediaInfo(const DeviceMediaID& item, DeviceMediaInfo& info) = 0;
    virtual void fillAudioPermission(const std::string& deviceID, const std::vector<int32_t>& channels,
                                     AudioPermissionInfo& permission) = 0;
    // The channel that leads a synchronised play of the item's device.
    virtual int32_t syncMasterChannel(const DeviceMediaID& item, int32_t channel, bool flag) = 0;
    virtual void fillTalkCapability(const DeviceMediaID& item, int32_t channel, TalkCapabilityInfo& capability) = 0;
    virtual void reserved5() {}
    virtual bool isDeviceOffline(const DeviceMediaID& item, int32_t channel, bool isLocal) = 0;
    virtual void fillDisplayInfo(const DeviceMediaID& item, int32_t channel, DeviceDisplayInfo& info) = 0;
};

}  // namespace kbusiness::media
