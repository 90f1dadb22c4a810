#pragma once

#include <cstdint>
#include <vector>
#include <unordered_map>

#include "business/device/channel_record_control.h"

namespace kbusiness::device {

// Recording control of a recorder: disk management, groups, per-channel entries, storage state.
struct RecordControl {
    uint8_t diskManageModel = 0;  // "manage_model"
    std::vector<int32_t> availableGroups;  // "available_group"
    std::unordered_map<int32_t, ChannelRecordControl> channels;  // by channel number
    int32_t storageState = 5;  // 0 init, 1 normal, 2 space_lack, 3 disk_change, 4 space_change, 5 unsupport
};

}  // namespace kbusiness::device
