#pragma once

#include <cstdint>
#include <vector>

#include "business/device/plan_section.h"

namespace kbusiness::device {

// The plan of one weekday: at most ten sections once parsed.
struct DayPlan {
    int32_t count = 0;  // number of sections
    std::vector<PlanSection> sections;

    void clear() {
        count = 0;
        sections.clear();
    }
};

}  // namespace kbusiness::device
