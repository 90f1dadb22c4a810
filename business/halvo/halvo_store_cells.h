#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "business/halvo/halvo_device_extra_capability_json.h"
#include "business/halvo/halvo_device_info.h"

namespace kbusiness::HalvoBusiness {

// The cells of the device store that the store composes itself.

// The store's channel test, for both reading and writing: which channel
// indexes a recorder's stored channel-to-child table and channel rows hold.
// Every channel of a recorder counts, the first (index 0) included.
inline bool isStoredChannel(int32_t channel) { return channel >= 0; }

// ExtraCapability: an object with "chmCap", "systemCap" and "harddiskCap",
// each present only for a record that is set; the text null when none is.
std::string writeExtraCapability(const HalvoDeviceExtraCapabilityJson& record);
// Sets the members found in the text; a member that does not read as its
// record is passed over (and logged), the others keep their value.
void readExtraCapability(const std::string& text, HalvoDeviceExtraCapabilityJson& record);

// ExtraValue: {"ids":[[channel, child id], ...]} in ascending channel
// order; the text null for an empty pointer.
std::string writeChannelCloudIds(const std::shared_ptr<const HalvoDeviceInfo::ChannelChildren>& children);
// Points `children` to a new table when the text holds a readable "ids";
// otherwise (no member, not JSON, a damaged value) leaves it unchanged.
// Of several pairs for one channel the first wins.
void readChannelCloudIds(const std::string& text, std::shared_ptr<HalvoDeviceInfo::ChannelChildren>& children);

}  // namespace kbusiness::HalvoBusiness
