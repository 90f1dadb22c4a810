#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "business/device/json/field.h"
#include "business/device/json/converters.h"

namespace kbusiness::device {

// The "basic" section of the device's "system" module, as sent; every
// member a text ("timing_mode" is "manual" or "ntp").
struct SystemBasicSection {
    std::string devId;
    std::string sensitivity;
    std::string guide;
    std::string resolution;
    std::string guided;
    std::string logoutTime;
    std::string devName;
    std::string interval;
    std::string timingMode;
    std::string hdmiMode;
    std::string step;
    std::string factoryDefault;
    std::string vicePasswd;
    std::string viceWanMacaddr;
    std::string viceLanMacaddr;
    std::string speakerVolume;
    std::string microphoneVolume;
    std::string freezeWeb;
    std::string luma;
    std::string contrast;
    std::string hue;
    std::string saturation;
    std::string sharpness;
    std::string buzzer;
    std::string ipcverCheck;

    static constexpr auto fields = json::fieldList(
        json::field("dev_id", &SystemBasicSection::devId), json::field("sensitivity", &SystemBasicSection::sensitivity),
        json::field("guide", &SystemBasicSection::guide), json::field("resolution", &SystemBasicSection::resolution),
        json::field("guided", &SystemBasicSection::guided),
        json::field("logout_time", &SystemBasicSection::logoutTime),
        json::field("dev_name", &SystemBasicSection::devName), json::field("interval", &SystemBasicSection::interval),
        json::field("timing_mode", &SystemBasicSection::timingMode),
        json::field("hdmi_mode", &SystemBasicSection::hdmiMode), json::field("step", &SystemBasicSection::step),
        json::field("factory_default", &SystemBasicSection::factoryDefault),
        json::field("vice_passwd", &SystemBasicSection::vicePasswd),
        json::field("vice_wan_macaddr", &SystemBasicSection::viceWanMacaddr),
        json::field("vice_lan_macaddr", &SystemBasicSection::viceLanMacaddr),
        json::field("speaker_volume", &SystemBasicSection::speakerVolume),
        json::field("microphone_volume", &SystemBasicSection::microphoneVolume),
        json::field("freeze_web", &SystemBasicSection::freezeWeb), json::field("luma", &SystemBasicSection::luma),
        json::field("contrast", &SystemBasicSection::contrast), json::field("hue", &SystemBasicSection::hue),
        json::field("saturation", &SystemBasicSection::saturation),
        json::field("sharpness", &SystemBasicSection::sharpness), json::field("buzzer", &SystemBasicSection::buzzer),
        json::field("ipcver_check", &SystemBasicSection::ipcverCheck));
};

// The "clock_status" section of the "system" module: the device's time in
// seconds since 1970 (numbers only, a fraction cut toward zero; true and
// false are refused).
struct RawClockStatus {
    int64_t secondsFrom1970 = 0;

    static constexpr auto fields =
        json::fieldList(json::field<json::Number>("seconds_from_1970", &RawClockStatus::secondsFrom1970));
};

}  // namespace kbusiness::device
