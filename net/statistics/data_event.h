#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace knet::statistics {

// A usage-statistics event: a cached record, a kernel-event phase or a
// cloud-service event. Plain values, copied between threads, never shared
// while written.
class DataEvent {
public:
    virtual ~DataEvent() = default;

    virtual nlohmann::json toJson() const = 0;
    // Assigns every field to `other` when it is of the same kind; false (and
    // `other` unchanged) otherwise.
    virtual bool copyTo(DataEvent* other) const = 0;
    virtual bool equals(const DataEvent& other) const = 0;

    std::string name;  // "eid"

protected:
    DataEvent() = default;
    DataEvent(const DataEvent&) = default;
    DataEvent& operator=(const DataEvent&) = default;
};

// The compact JSON text the statistics records use: no blanks, members in
// key order, non-ASCII kept as UTF-8, invalid UTF-8 replaced.
std::string compactJson(const nlohmann::json& value);

}  // namespace knet::statistics
