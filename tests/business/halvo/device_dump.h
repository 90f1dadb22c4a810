#pragma once

// What a device holds, as the store would write it, with every channel's
// base record: the form the device-load tests compare with their expected
// files.

#include <string>

#include <nlohmann/json.hpp>

#include "business/device/device_store_cells.h"
#include "business/halvo/halvo_device_info.h"
#include "business/halvo/halvo_device_info_sqlite.h"

namespace halvo::test::device_load {

inline nlohmann::json cell(const std::string& text) {
    return text.empty() ? nlohmann::json() : nlohmann::json::parse(text, nullptr, false);
}

inline nlohmann::json dump(kbusiness::HalvoBusiness::HalvoDeviceInfo& d) {
    const kbusiness::device::DeviceSaveRecord record = kbusiness::HalvoBusiness::HalvoDeviceInfoSQLite::buildSaveRecord(d);
    const auto& c = record.row.capabilities;
    nlohmann::json out = {{"basicInfo", cell(record.row.basicInfo)},
                          {"moduleSpec", cell(c.moduleSpec)},
                          {"motorCap", cell(c.motorCap)},
                          {"audioCap", cell(c.audioCap)},
                          {"ptzCap", cell(c.ptzCap)},
                          {"imageCap", cell(c.imageCap)},
                          {"fishEyeCap", cell(c.fishEyeCap)},
                          {"smartDetCap", cell(c.smartDetCap)},
                          {"scaleCap", cell(c.scaleCap)},
                          {"audioAlarmCap", cell(c.audioAlarmCap)},
                          {"extraCapability", cell(c.extraCapability)},
                          {"extraValue", cell(record.row.extraValue)},
                          {"channels", nlohmann::json::array()}};
    auto& table = d.getChannelTable();
    for (int i = 0; i < table.size(); ++i) {
        auto channel = table.channelAt(i);
        if (channel) out["channels"].push_back(cell(kbusiness::device::cellText(channel->baseInfo())));
    }
    return out;
}

}  // namespace halvo::test::device_load
