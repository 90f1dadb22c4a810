#pragma once

#include <cstdint>
#include <vector>

namespace kbusiness::device {

// Alarm sounds a device can play.
struct AlarmAudioTypeCapability {
    int32_t alarmAudioTypeNum = 0;
    std::vector<int32_t> alarmAudioTypes;
    bool supportEventSeparateAudioAlarm = false;
    bool supportUserCustomAudioAlarm = false;
    int32_t userCustomAudioAlarmMaxNum = 0;
};

}  // namespace kbusiness::device
