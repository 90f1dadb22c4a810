/*
 * Holds a device's alarm sound options as a plain record, together with a compile-time table that
 * ties each member to its JSON key for storing.
 */
#pragma once

#include <tuple>
#include <cstdint>
#include <vector>

#include "business/device/json/field.h"

namespace kbusiness::device {

// Alarm sounds a device can play.
struct AlarmAudioTypeCapability {
    // Kept separately from the list; nothing here makes it equal the list's size, so code that
    // indexes the list should go by the size.
    int32_t alarmAudioTypeNum = 0;
    std::vector<int32_t> alarmAudioTypes;
    bool supportEventSeparateAudioAlarm = false;
    bool supportUserCustomAudioAlarm = false;
    int32_t userCustomAudioAlarmMaxNum = 0;

    // Stored form (the AudioAlarmCap cell).
    static constexpr auto fields = json::fieldList(
        json::field("alarmAudioTypeNum", &AlarmAudioTypeCapability::alarmAudioTypeNum),
        json::field("alarmAudioTypes", &AlarmAudioTypeCapability::alarmAudioTypes),
        json::field("supportEventSeparateAudioAlarm", &AlarmAudioTypeCapability::supportEventSeparateAudioAlarm),
        json::field("supportUserCustomAudioAlarm", &AlarmAudioTypeCapability::supportUserCustomAudioAlarm),
        json::field("userCustomAudioAlarmMaxNum", &AlarmAudioTypeCapability::userCustomAudioAlarmMaxNum));
};

}  // namespace kbusiness::device
