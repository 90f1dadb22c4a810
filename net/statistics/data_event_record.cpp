#include "net/statistics/data_event_record.h"

#include "net/gateway/bounded_json.h"

namespace knet::statistics {

std::string compactJson(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json DataEventRecord::toJson() const {
    nlohmann::json out = nlohmann::json::object();
    out["eid"] = name;
    out["usi"] = userHash;
    out["ct"] = createTime;
    out["dty"] = category;
    if (!path.empty()) out["path"] = path;
    if (!pvi.empty()) out["pvi"] = pvi;
    if (!params.empty()) {
        // Written by this subsystem, but a row of the database may have been
        // changed outside: a text that does not parse goes as a string, and
        // so does one nested past the bound of outside JSON, which copying
        // and writing out would follow down to the end of the stack.
        nlohmann::json ep = knet::gateway::parseBoundedJson(params);
        out["ep"] = ep.is_discarded() ? nlohmann::json(params) : ep;
    }
    return out;
}

bool DataEventRecord::copyTo(DataEvent* other) const {
    auto* target = dynamic_cast<DataEventRecord*>(other);
    if (!target) return false;
    *target = *this;
    return true;
}

bool DataEventRecord::equals(const DataEvent& other) const {
    const auto* record = dynamic_cast<const DataEventRecord*>(&other);
    return record && record->name == name && record->createTime == createTime && record->seq == seq;
}

std::string DataEventRecord::key() const {
    return std::to_string(seq) + ":" + name + "-" + std::to_string(createTime);
}

}  // namespace knet::statistics
