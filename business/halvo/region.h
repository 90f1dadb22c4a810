#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "business/device/json/field.h"

namespace kbusiness::HalvoBusiness::deviceList {

// One region of a project's region tree. The descriptor is its device-tree
// cache form.
struct Region {
    bool hasChildren = false;
    uint32_t order = 0;  // sort position among siblings
    uint32_t level = 0;
    int64_t updateTime = -1;  // -1: not given
    std::string regionId;
    std::string name;
    std::string parentRegionId;  // empty for a root region
    std::string projectId;

    static constexpr auto fields = device::json::fieldList(
        device::json::field("hasChildren", &Region::hasChildren), device::json::field("order", &Region::order),
        device::json::field("level", &Region::level), device::json::field("updateTime", &Region::updateTime),
        device::json::field("id", &Region::regionId), device::json::field("name", &Region::name),
        device::json::field("parentRegionId", &Region::parentRegionId),
        device::json::field("projectId", &Region::projectId));
};

}  // namespace kbusiness::HalvoBusiness::deviceList
