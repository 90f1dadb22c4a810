#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "net/statistics/data_event.h"

namespace knet::statistics {

// One timed step of a kernel event.
class DataEventPhase : public DataEvent {
public:
    // "sn", "dt", "ec", "clip" when not empty, then one string member per
    // parameter; a parameter named like a fixed member replaces it.
    nlohmann::json toJson() const override;
    bool copyTo(DataEvent* other) const override;
    // Same kind and name.
    bool equals(const DataEvent& other) const override;

    int64_t duration = 0;  // "dt", as the caller measured it
    int32_t errorCode = 0; // "ec"
    std::string clip;      // "clip"
    std::map<std::string, std::string> params;
};

}  // namespace knet::statistics
