#pragma once

#include <cstdint>

namespace kbusiness::device {

// One time span of a weekly plan.
struct PlanSection {
    int32_t startHour = 0;
    int32_t startMinute = 0;
    int32_t endHour = 0;
    int32_t endMinute = 0;
    int32_t type = 0;  // recording type or power mode; 0 in the forms without one
};

}  // namespace kbusiness::device
