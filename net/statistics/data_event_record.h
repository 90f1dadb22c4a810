#pragma once

#include <cstdint>
#include <string>

#include "net/statistics/data_event.h"

namespace knet::statistics {

// The usage event that is cached in lumds.db and uploaded.
class DataEventRecord : public DataEvent {
public:
    DataEventRecord() = default;

    // "eid", "usi", "ct" and "dty" always; "path", "pvi" when not empty;
    // "ep" as the object parsed back from `params` when that is not empty.
    nlohmann::json toJson() const override;
    bool copyTo(DataEvent* other) const override;
    // Same kind, name, createTime and seq.
    bool equals(const DataEvent& other) const override;

    // The cache's row key: seq ":" name "-" createTime.
    std::string key() const;

    std::string userHash;            // "usi": MD5 of the user name, lower-case hex
    std::string params;              // "ep": compact JSON object text, or empty
    int64_t createTime = 0;          // "ct": ms since 1970-01-01 UTC
    std::string path;                // "path"
    std::string pvi;                 // "pvi"
    std::string category = "common"; // "dty": "common", "exception" or "core"
    uint32_t seq = 0;                // not uploaded; part of the row key
    // The key of the row this record was read from (empty for a record that
    // was never stored). Two records with the same key() are kept as two
    // rows, so the stored key may carry a suffix; removal goes by this one.
    std::string rowKey;
};

}  // namespace knet::statistics
