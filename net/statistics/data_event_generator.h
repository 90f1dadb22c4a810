#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "net/statistics/data_event.h"
#include "net/statistics/data_event_record.h"
#include "util/id_generator.h"

namespace knet::statistics {

class DataStatisticsInterface;

// Open events made of a begin record and its phases, by event id.
//
// Threads: every operation may come from any thread and holds `mutex_` for
// its whole run; none calls another while holding it.
class DataEventGenerator {
public:
    using Params = const std::map<std::string, std::string>*;

    virtual ~DataEventGenerator() = default;

    virtual uint32_t begin(const std::string& name) = 0;
    virtual void trackPhase(uint32_t id, bool replace, const std::string& phaseName, int64_t duration,
                            int32_t errorCode, const std::string& clip, Params params) = 0;
    virtual bool end(uint32_t id, int32_t errorCode, Params params, int64_t duration, DataEventRecord* out) = 0;
    virtual void cancel(uint32_t id) = 0;

protected:
    explicit DataEventGenerator(DataStatisticsInterface& owner) : owner_(owner) {}

    DataStatisticsInterface& owner_;  // outlives the generator
    kutil::IdGenerator idGenerator_{6};
    std::mutex mutex_;
    // Guarded by mutex_: the begin record first, then the phases in order.
    std::map<uint32_t, std::list<std::shared_ptr<DataEvent>>> events_;
};

}  // namespace knet::statistics
