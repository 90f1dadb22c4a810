#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kbusiness::HalvoBusiness::message {

// The search of the message pages. Each condition applies only when set as
// its comment says; all of them together narrow the rows.
struct MessageFilter {
    bool ascending = false;  // oldest first when true
    uint32_t readMark = 2;   // 0 or 1 keeps rows with that mark; any other value filters nothing
    // (messageType, messageSubType) pairs; when not empty a row must match one.
    std::vector<std::pair<int32_t, int32_t>> typeFilters;
    int64_t logTimeFrom = 0;        // ms; when > 0, LogTime at or after it
    int64_t logTimeTo = 0;          // ms; when > 0, LogTime at or before it
    std::string deviceNameKeyword;  // when not empty, DeviceName holds it literally
    int64_t offset = 0;             // rows skipped, only with a limit and when > 0
    int64_t limit = 0;              // when > 0, at most this many rows
};

}  // namespace kbusiness::HalvoBusiness::message
