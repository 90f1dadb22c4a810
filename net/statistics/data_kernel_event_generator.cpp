#include "net/statistics/data_kernel_event_generator.h"

#include <cinttypes>

#include "net/statistics/data_event_phase.h"
#include "net/statistics/data_statistics_interface.h"
#include "util/log/log.h"

namespace knet::statistics {

namespace {
const char kTag[] = "DSDataEvent";
}

uint32_t DataKernelEventGenerator::begin(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t id = idGenerator_.next();
    auto record = std::make_shared<DataEventRecord>(owner_.buildRecord("core", name, "", nullptr, id));
    auto& list = events_[id];
    list.clear();
    list.push_back(std::move(record));
    kutil::Log::print(kutil::Log::Verbose, kTag, "[%u] the event (%s) recorded begin", id, name.c_str());
    return id;
}

void DataKernelEventGenerator::trackPhase(uint32_t id, bool replace, const std::string& phaseName,
                                          int64_t duration, int32_t errorCode, const std::string& clip,
                                          Params params) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto entry = events_.find(id);
    if (entry == events_.end()) return;
    auto phase = std::make_shared<DataEventPhase>();
    phase->name = phaseName;
    phase->duration = duration;
    phase->errorCode = errorCode;
    phase->clip = clip;
    if (params && !params->empty()) phase->params = *params;
    auto& list = entry->second;
    bool placed = false;
    if (replace) {
        for (auto it = list.end(); it != list.begin();) {
            --it;
            if ((*it)->name == phaseName) {
                list.erase(std::next(it), list.end());
                *it = phase;
                placed = true;
                break;
            }
        }
    }
    if (!placed) list.push_back(phase);
    kutil::Log::print(kutil::Log::Verbose, kTag, "[%u] track phase (%s) with result: %d", id, phaseName.c_str(),
                      errorCode);
}

bool DataKernelEventGenerator::end(uint32_t id, int32_t errorCode, Params params, int64_t duration,
                                   DataEventRecord* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto entry = events_.find(id);
    if (entry == events_.end()) return false;
    auto& list = entry->second;
    if (list.empty() || !list.front()->copyTo(out)) {
        events_.erase(entry);
        return false;
    }
    if (duration < 0) duration = owner_.nowMs() - out->createTime;
    nlohmann::json endObject = {{"td", duration}, {"ec", errorCode}};
    if (params && !params->empty()) {
        nlohmann::json op = nlohmann::json::object();
        for (const auto& [key, value] : *params) op[key] = value;
        endObject["op"] = std::move(op);
    }
    if (list.size() > 1) {
        nlohmann::json phases = nlohmann::json::array();
        for (auto it = std::next(list.begin()); it != list.end(); ++it) phases.push_back((*it)->toJson());
        endObject["es"] = std::move(phases);
    }
    out->params = compactJson(endObject);
    kutil::Log::print(kutil::Log::Verbose, kTag, "[%u] the event end record with error: %d and duration %" PRId64 " ms",
                      id, errorCode, duration);
    events_.erase(entry);
    return true;
}

void DataKernelEventGenerator::cancel(uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.erase(id);
    kutil::Log::print(kutil::Log::Verbose, kTag, "[%u] the event canceled", id);
}

}  // namespace knet::statistics
