#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/statistics/data_event.h"

namespace knet::statistics {

// The event a cloud-service data upload sends.
class DataEventCloudService : public DataEvent {
public:
    // "eid" and "ct"; "ep" with "channelId" (when not -1), "deviceId",
    // "cloudUserName" (when not empty) and "timestampList" (when not
    // empty), left out when none of them is there.
    nlohmann::json toJson() const override;
    bool copyTo(DataEvent* other) const override;
    // Same kind and name.
    bool equals(const DataEvent& other) const override;

    std::string deviceId;
    std::string cloudUserName;
    int32_t channelId = -1;  // -1: none
    int64_t createTime = 0;  // ms since 1970-01-01 UTC
    std::vector<std::string> timestampList;
};

}  // namespace knet::statistics
