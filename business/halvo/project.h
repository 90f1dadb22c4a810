#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "business/device/json/field.h"

namespace kbusiness::HalvoBusiness::project {

// One project of an enterprise's project tree. The descriptor is its
// device-tree cache form (64-bit members take numbers only).
struct Project {
    bool hasChildren = false;
    bool isEditable = false;
    int32_t order = 0;
    int32_t level = 0;  // 1: a root project
    uint64_t createTime = 0;
    int64_t updateTime = -1;  // -1: not given
    std::string projectId;
    std::string name;
    std::string parentId;
    std::string enterpriseId;

    static constexpr auto fields = device::json::fieldList(
        device::json::field("hasChildren", &Project::hasChildren),
        device::json::field("isEditable", &Project::isEditable), device::json::field("order", &Project::order),
        device::json::field("level", &Project::level), device::json::field("createTime", &Project::createTime),
        device::json::field("updateTime", &Project::updateTime), device::json::field("id", &Project::projectId),
        device::json::field("name", &Project::name), device::json::field("parentId", &Project::parentId),
        device::json::field("enterpriseId", &Project::enterpriseId));
};

}  // namespace kbusiness::HalvoBusiness::project
