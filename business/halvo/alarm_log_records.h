#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "business/device/json/field.h"

namespace kbusiness::HalvoBusiness::message {

// The replies of the alarm-log requests, read by the record descriptors.
// Every member starts at its default and keeps it when its key is missing
// or null; keys that name no member are ignored. Texts take the lenient text
// rule (strings, booleans as "1"/"0", numbers in decimal, fractions as %f),
// integers take numbers and booleans, flags booleans only, lists arrays only
// (an element that is not an object reads as a default record). A member of
// another kind refuses the whole reply (readCloudReply gives -600004).

// One log of the version-1 alarm-log query. "logId" and "logTime" are
// decimal texts; "alarmName" and "triggerSourceType" are turned into codes
// by the alarm type names.
struct AlarmLogRecord {
    std::string logId;
    std::string logTime;
    int32_t screenWarningMark = 0;
    int32_t readMark = 0;
    int32_t videoMark = 0;
    std::string projectId;
    std::string sourceId;
    std::string alarmName;
    std::string alarmObj;
    std::string alarmSourceType;
    std::string triggerSourceType;
    std::string systemType;
    std::string alarmContent;

    static constexpr auto fields = device::json::fieldList(
        device::json::field("logId", &AlarmLogRecord::logId),
        device::json::field("logTime", &AlarmLogRecord::logTime),
        device::json::field("screenWarningMark", &AlarmLogRecord::screenWarningMark),
        device::json::field("readMark", &AlarmLogRecord::readMark),
        device::json::field("videoMark", &AlarmLogRecord::videoMark),
        device::json::field("projectId", &AlarmLogRecord::projectId),
        device::json::field("sourceId", &AlarmLogRecord::sourceId),
        device::json::field("alarmName", &AlarmLogRecord::alarmName),
        device::json::field("alarmObj", &AlarmLogRecord::alarmObj),
        device::json::field("alarmSourceType", &AlarmLogRecord::alarmSourceType),
        device::json::field("triggerSourceType", &AlarmLogRecord::triggerSourceType),
        device::json::field("systemType", &AlarmLogRecord::systemType),
        device::json::field("alarmContent", &AlarmLogRecord::alarmContent));
};

// The "result" of the version-1 query; "total" is decimal text.
struct AlarmLogPage {
    std::string total;
    std::vector<AlarmLogRecord> list;

    static constexpr auto fields = device::json::fieldList(
        device::json::field("total", &AlarmLogPage::total),
        device::json::field("list", &AlarmLogPage::list));
};

struct AlarmLogReply {
    int32_t error_code = 0;
    AlarmLogPage result;

    static constexpr auto fields = device::json::fieldList(
        device::json::field("error_code", &AlarmLogReply::error_code),
        device::json::field("result", &AlarmLogReply::result));
};

// Where an app log's cloud-stored files lie.
struct AlarmLogResources {
    std::string baseUrl;
    std::vector<std::string> names;

    static constexpr auto fields = device::json::fieldList(
        device::json::field("baseUrl", &AlarmLogResources::baseUrl),
        device::json::field("names", &AlarmLogResources::names));
};

// One log of the app alarm-log query (version 3).
struct AppAlarmLogRecord {
    std::string logId;
    std::string logTime;
    std::string msgTime;
    int32_t msgType = 0;
    int32_t msgSubType = 0;
    int32_t screenWarningMark = 0;
    int32_t readMark = 0;
    int32_t videoMark = 0;
    int32_t cloudStorageStatus = 0;
    std::string projectId;
    std::string enterpriseId;
    std::string devId;
    std::string devName;
    std::string devType;
    std::string content;
    AlarmLogResources cloudResources;
    std::vector<std::string> resources;

    static constexpr auto fields = device::json::fieldList(
        device::json::field("logId", &AppAlarmLogRecord::logId),
        device::json::field("logTime", &AppAlarmLogRecord::logTime),
        device::json::field("msgTime", &AppAlarmLogRecord::msgTime),
        device::json::field("msgType", &AppAlarmLogRecord::msgType),
        device::json::field("msgSubType", &AppAlarmLogRecord::msgSubType),
        device::json::field("screenWarningMark", &AppAlarmLogRecord::screenWarningMark),
        device::json::field("readMark", &AppAlarmLogRecord::readMark),
        device::json::field("videoMark", &AppAlarmLogRecord::videoMark),
        device::json::field("cloudStorageStatus", &AppAlarmLogRecord::cloudStorageStatus),
        device::json::field("projectId", &AppAlarmLogRecord::projectId),
        device::json::field("enterpriseId", &AppAlarmLogRecord::enterpriseId),
        device::json::field("devId", &AppAlarmLogRecord::devId),
        device::json::field("devName", &AppAlarmLogRecord::devName),
        device::json::field("devType", &AppAlarmLogRecord::devType),
        device::json::field("content", &AppAlarmLogRecord::content),
        device::json::field("cloudResources", &AppAlarmLogRecord::cloudResources),
        device::json::field("resources", &AppAlarmLogRecord::resources));
};

struct AppAlarmLogPage {
    std::string total;
    std::vector<AppAlarmLogRecord> appLogResultVOList;

    static constexpr auto fields = device::json::fieldList(
        device::json::field("total", &AppAlarmLogPage::total),
        device::json::field("appLogResultVOList", &AppAlarmLogPage::appLogResultVOList));
};

struct AppAlarmLogReply {
    int32_t error_code = 0;
    AppAlarmLogPage result;

    static constexpr auto fields = device::json::fieldList(
        device::json::field("error_code", &AppAlarmLogReply::error_code),
        device::json::field("result", &AppAlarmLogReply::result));
};

// A device the user may query logs of; only "deviceIndex" is passed on.
struct PermittedDeviceRecord {
    std::string deviceIndex;
    std::string deviceType;

    static constexpr auto fields = device::json::fieldList(
        device::json::field("deviceIndex", &PermittedDeviceRecord::deviceIndex),
        device::json::field("deviceType", &PermittedDeviceRecord::deviceType));
};

// Here "total" is a number, not text as in the log pages.
struct PermittedDevicePage {
    int32_t total = 0;
    std::vector<PermittedDeviceRecord> list;

    static constexpr auto fields = device::json::fieldList(
        device::json::field("total", &PermittedDevicePage::total),
        device::json::field("list", &PermittedDevicePage::list));
};

struct PermittedDeviceReply {
    int32_t error_code = 0;
    PermittedDevicePage result;

    static constexpr auto fields = device::json::fieldList(
        device::json::field("error_code", &PermittedDeviceReply::error_code),
        device::json::field("result", &PermittedDeviceReply::result));
};

// A device linked to one log.
struct UnionDeviceRecord {
    std::string unionDevId;
    std::string unionDevName;

    static constexpr auto fields = device::json::fieldList(
        device::json::field("unionDevId", &UnionDeviceRecord::unionDevId),
        device::json::field("unionDevName", &UnionDeviceRecord::unionDevName));
};

// Here "result" is the array itself.
struct UnionDeviceReply {
    int32_t error_code = 0;
    std::vector<UnionDeviceRecord> result;

    static constexpr auto fields = device::json::fieldList(
        device::json::field("error_code", &UnionDeviceReply::error_code),
        device::json::field("result", &UnionDeviceReply::result));
};

}  // namespace kbusiness::HalvoBusiness::message
