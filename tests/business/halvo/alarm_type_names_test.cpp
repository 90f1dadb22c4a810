// The alarm-name and device-type vocabularies: exact names both ways, and
// near misses (a trailing space, another case) that must not match.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "business/halvo/alarm_type_names.h"

namespace {

using kbusiness::HalvoBusiness::message::alarmNameByType;
using kbusiness::HalvoBusiness::message::alarmTypeByName;
using kbusiness::HalvoBusiness::message::deviceTypeByName;
using Pair = std::pair<int32_t, int32_t>;

TEST(AlarmTypeNames, NamesGiveTheirPairsAndBack) {
    struct Case {
        std::string name;
        Pair pair;
    } cases[] = {
        {"移动侦测报警", {1, 2}},
        {"视频信号恢复", {1, 50}},
        {"吸烟检测(明厨亮灶)报警", {1, 84}},
        {"未戴口罩(明厨亮灶)报警", {1, 85}},
        {"SD卡丢失报警", {2, 1}},
        {"RAID全局备用盘异常报警", {2, 22}},
        {"ipc上线", {2, 1003}},
        {"nvr上线", {2, 1004}},
        {"nvr掉线", {2, 1024}},
        {"阵列异常", {2, -2}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(alarmTypeByName(c.name), c.pair) << c.name;
        EXPECT_EQ(alarmNameByType(c.pair), c.name) << c.name;
    }
}

TEST(AlarmTypeNames, NearMissesAndUnknownPairs) {
    for (const char* name : {"移动侦测报警 ", " 移动侦测报警", "IPC上线", "sd卡丢失报警",
                                   "吸烟检测（明厨亮灶）报警", ""}) {
        EXPECT_EQ(alarmTypeByName(name), Pair(-1, -1)) << name;
    }
    for (const Pair& pair : {Pair{1, 1}, Pair{2, 8}, Pair{-1, -1}, Pair{2, 1024 + 1}}) {
        EXPECT_EQ(alarmNameByType(pair), "") << pair.first << "," << pair.second;
    }
}

TEST(AlarmTypeNames, EveryPairNamesOneEntry) {
    // The table's pairs are unique, so a pair walk and a name lookup agree
    // across every type and sub-type in use.
    std::set<std::string> names;
    for (int32_t type : {1, 2}) {
        for (int32_t sub = -2; sub <= 1024; ++sub) {
            const std::string name = alarmNameByType({type, sub});
            if (name.empty()) continue;
            EXPECT_TRUE(names.insert(name).second) << name;
            EXPECT_EQ(alarmTypeByName(name), Pair(type, sub)) << name;
        }
    }
    EXPECT_EQ(names.size(), 60u);
}

TEST(AlarmTypeNames, DeviceTypes) {
    struct Case {
        std::string text;
        int32_t code;
    } cases[] = {{"IPC", 0}, {"NVR", 1}, {"DECODER", 2}, {"ipc", -1}, {"", -1}, {"IPC ", -1}, {"Decoder", -1}};
    for (const Case& c : cases) EXPECT_EQ(deviceTypeByName(c.text), c.code) << c.text;
}

}  // namespace
