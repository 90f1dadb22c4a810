#include "business/halvo/alarm_type_names.h"

#include <string_view>

#include "business/device/json/code_table.h"

namespace kbusiness::HalvoBusiness::message {

namespace {

struct AlarmTypeName {
    std::string_view name;
    int32_t type;
    int32_t subType;
};

// Type 1 are event alarms (detections), type 2 device alarms. The order is
// the lookup order by pair; names and pairs are unique.
constexpr AlarmTypeName kAlarmTypeNames[] = {
    {"移动侦测报警", 1, 2},  // motion detection
    {"视频遮挡报警", 1, 3},  // video occlusion
    {"越界侦测报警", 1, 4},  // line crossing
    {"区域入侵报警", 1, 5},  // area intrusion
    {"进入区域报警", 1, 6},  // entering an area
    {"离开区域报警", 1, 7},  // leaving an area
    {"徘徊侦测报警", 1, 8},  // loitering
    {"人员聚集报警", 1, 9},  // people gathering
    {"快速移动报警", 1, 10},  // rapid movement
    {"停车侦测报警", 1, 11},  // parking
    {"物品遗留报警", 1, 12},  // object left behind
    {"物品拿取报警", 1, 13},  // object taken
    {"音频异常报警", 1, 14},  // audio exception
    {"虚焦侦测报警", 1, 15},  // defocus
    {"场景变更报警", 1, 16},  // scene change
    {"人脸侦测报警", 1, 17},  // face detection
    {"外接传感器报警", 1, 18},  // external sensor
    {"视频丢失报警", 1, 19},  // video loss
    {"视频留言报警", 1, 20},  // video message
    {"人形检测报警", 1, 21},  // human shape
    {"车辆侦测报警", 1, 22},  // vehicle
    {"物品遗留拿取报警", 1, 23},  // object left or taken
    {"人员来访报警", 1, 24},  // visitor
    {"哭声检测报警", 1, 25},  // crying sound
    {"紧急呼救报警", 1, 26},  // emergency call
    {"有人经过报警", 1, 27},  // person passing
    {"人脸抓拍报警", 1, 28},  // face capture
    {"电瓶车检测报警", 1, 29},  // electric bike
    {"强拆报警", 1, 30},  // forced removal
    {"非机动车检测报警", 1, 31},  // non-motor vehicle
    {"高空抛物报警", 1, 32},  // object thrown from height
    {"岗位督查报警", 1, 40},  // post supervision
    {"工程车检测报警", 1, 49},  // engineering vehicle
    {"视频信号恢复", 1, 50},  // video signal restored
    {"未佩戴厨师帽报警", 1, 80},  // no chef's hat
    {"未穿厨师服报警", 1, 81},  // no chef's uniform
    {"未佩戴安全帽报警", 1, 82},  // no safety helmet
    {"未穿安全服报警", 1, 83},  // no safety clothing
    {"吸烟检测(明厨亮灶)报警", 1, 84},  // smoking (open kitchen)
    {"未戴口罩(明厨亮灶)报警", 1, 85},  // no mask (open kitchen)
    {"SD卡丢失报警", 2, 1},  // SD card missing
    {"SD卡已满报警", 2, 2},  // SD card full
    {"NVR硬盘缺失报警", 2, 3},  // NVR disk missing
    {"NVR硬盘满报警", 2, 4},  // NVR disk full
    {"设备掉线报警", 2, 5},  // device offline
    {"SD卡异常报警", 2, 6},  // SD card error
    {"NVR硬盘异常报警", 2, 7},  // NVR disk error
    {"RAID失效报警", 2, 18},  // RAID failed
    {"RAID降级报警", 2, 19},  // RAID degraded
    {"RAID中存在异常硬盘报警", 2, 20},  // faulty disk in RAID
    {"RAID备用盘异常报警", 2, 21},  // RAID spare disk error
    {"RAID全局备用盘异常报警", 2, 22},  // RAID global spare disk error
    {"配额空间不足报警", 2, 23},  // quota space short
    {"电池电量低", 2, 26},  // battery low
    {"电池电量恢复", 2, 27},  // battery restored
    {"电池电量耗尽", 2, 28},  // battery exhausted
    {"ipc上线", 2, 1003},  // IPC online
    {"nvr上线", 2, 1004},  // NVR online
    {"nvr掉线", 2, 1024},  // NVR offline
    {"阵列异常", 2, -2},  // disk array error
};
static_assert(sizeof(kAlarmTypeNames) / sizeof(kAlarmTypeNames[0]) == 60, "the alarm table has 60 entries");

constexpr device::json::NameCode kDeviceTypeNames[] = {
    {"IPC", 0},
    {"NVR", 1},
    {"DECODER", 2},
};

}  // namespace

std::pair<int32_t, int32_t> alarmTypeByName(const std::string& name) {
    for (const AlarmTypeName& entry : kAlarmTypeNames)
        if (entry.name == name) return {entry.type, entry.subType};
    return {-1, -1};
}

std::string alarmNameByType(const std::pair<int32_t, int32_t>& type) {
    for (const AlarmTypeName& entry : kAlarmTypeNames)
        if (entry.type == type.first && entry.subType == type.second) return std::string(entry.name);
    return {};
}

int32_t deviceTypeByName(const std::string& text) {
    return device::json::codeOf(kDeviceTypeNames, text).value_or(-1);
}

}  // namespace kbusiness::HalvoBusiness::message
