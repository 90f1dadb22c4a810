#include "net/statistics/data_event_cloud_service.h"

namespace knet::statistics {

nlohmann::json DataEventCloudService::toJson() const {
    nlohmann::json out = {{"eid", name}, {"ct", createTime}};
    nlohmann::json ep = nlohmann::json::object();
    if (channelId != -1) ep["channelId"] = channelId;
    if (!deviceId.empty()) ep["deviceId"] = deviceId;
    if (!cloudUserName.empty()) ep["cloudUserName"] = cloudUserName;
    if (!timestampList.empty()) ep["timestampList"] = timestampList;
    if (!ep.empty()) out["ep"] = std::move(ep);
    return out;
}

bool DataEventCloudService::copyTo(DataEvent* other) const {
    auto* target = dynamic_cast<DataEventCloudService*>(other);
    if (!target) return false;
    *target = *this;
    return true;
}

bool DataEventCloudService::equals(const DataEvent& other) const {
    const auto* event = dynamic_cast<const DataEventCloudService*>(&other);
    return event && event->name == name;
}

}  // namespace knet::statistics
