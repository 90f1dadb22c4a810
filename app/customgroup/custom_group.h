#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One member of a custom group: a monitor point the operator put into it.
// Texts are UTF-8 as stored in customGroup.db.
struct CustomGroupDevice {
    std::string DeviceID;
    std::string DeviceName;  // the name when it was added
    std::string ParentGroupID;  // GroupID of the owning group
    int32_t OrderNumber = 0;  // as read; writing numbers members by position
};

// One custom group of a project, with its members in display order.
struct CustomGroup {
    std::string EnterpriseID;
    std::string ProjectID;
    std::string GroupID;  // unique in the database
    std::string GroupName;
    int32_t OrderNumber = 0;  // as read; writing numbers groups by position
    std::vector<CustomGroupDevice> devices;
};
