#include "net/statistics/data_event_phase.h"

namespace knet::statistics {

nlohmann::json DataEventPhase::toJson() const {
    nlohmann::json out = {{"sn", name}, {"dt", duration}, {"ec", errorCode}};
    if (!clip.empty()) out["clip"] = clip;
    for (const auto& [key, value] : params) out[key] = value;
    return out;
}

bool DataEventPhase::copyTo(DataEvent* other) const {
    auto* target = dynamic_cast<DataEventPhase*>(other);
    if (!target) return false;
    *target = *this;
    return true;
}

bool DataEventPhase::equals(const DataEvent& other) const {
    const auto* phase = dynamic_cast<const DataEventPhase*>(&other);
    return phase && phase->name == name;
}

}  // namespace knet::statistics
