#pragma once

#include <cstdint>
#include <vector>

namespace kbusiness::HalvoBusiness::playback {

// One found recording: seconds since 1970, its record types (the filters
// look at the first) and the size as the platform gave it.
struct RecordSegment {
    int64_t startTime = 0;
    int64_t endTime = 0;
    std::vector<int> types;
    int size = 0;

    bool operator==(const RecordSegment& o) const {
        return startTime == o.startTime && endTime == o.endTime && types == o.types && size == o.size;
    }
};

}  // namespace kbusiness::HalvoBusiness::playback
