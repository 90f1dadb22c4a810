#pragma once

#include "net/statistics/data_event_generator.h"

namespace knet::statistics {

// Kernel events: a process with named phases that ends as one "core"
// record carrying its phases, or is cancelled and forgotten. Open events
// stay until ended or cancelled.
class DataKernelEventGenerator : public DataEventGenerator {
public:
    explicit DataKernelEventGenerator(DataStatisticsInterface& owner) : DataEventGenerator(owner) {}

    // A new id (6 * 2^24 first); a still-open event with the same id (after
    // 2^24 begins) is emptied first.
    uint32_t begin(const std::string& name) override;
    // With `replace`, the last element with this name (the begin record
    // included) is replaced and everything after it dropped; otherwise, or
    // when no element has the name, the phase is appended.
    void trackPhase(uint32_t id, bool replace, const std::string& phaseName, int64_t duration,
                    int32_t errorCode, const std::string& clip, Params params) override;
    // Fills `out` from the begin record with "ep" = {"ec", "es" (the phases),
    // "op" (the parameters), "td" (the duration; a negative one is replaced
    // by the time since the begin)}. False when the id has no event or its
    // begin record was replaced; the event is gone either way.
    bool end(uint32_t id, int32_t errorCode, Params params, int64_t duration, DataEventRecord* out) override;
    void cancel(uint32_t id) override;
};

}  // namespace knet::statistics
