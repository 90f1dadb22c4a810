#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "business/transfer/transfer_process.h"
#include "business/transfer/transfer_request.h"

namespace kbusiness::transfer {

// One started task.
struct RunningStage {
    uint32_t requestId = 0;
    std::shared_ptr<TransferRequest> request;
    std::shared_ptr<TransferProcess> process;
};

// The started tasks of a Transfer by group, each group in start order. A
// group exists only while it holds an entry. Engine thread only.
class RunningStageTable {
public:
    explicit RunningStageTable(uint32_t maxPerGroup) : maxPerGroup_(maxPerGroup) {}

    void add(const std::string& groupKey, RunningStage stage);
    // The group exists and holds maxPerGroup entries or more; an absent group
    // is never full, so a limit of 0 still runs one stage per group.
    bool isFull(const std::string& groupKey) const;
    // A copy of the first entry whose request has this key; empty if none.
    RunningStage findByKey(const std::string& key) const;
    // The same, skipping entries whose stage has finished: those only wait
    // for the reap and will report nothing more.
    RunningStage findUnfinishedByKey(const std::string& key) const;
    std::shared_ptr<TransferProcess> findProcess(uint32_t requestId) const;
    // The first entry with this id, or null.
    const RunningStage* findById(uint32_t requestId) const;
    void forEachProcess(const std::function<void(const std::shared_ptr<TransferProcess>&)>& visit) const;
    void forEach(const std::function<void(const RunningStage&)>& visit) const;
    // Lets every stage run its queue, then removes the finished ones.
    void reap();
    bool empty() const { return groups_.empty(); }
    size_t size() const;
    uint32_t maxPerGroup() const { return maxPerGroup_; }

private:
    RunningStage findFirst(const std::function<bool(const RunningStage&)>& match) const;

    std::unordered_map<std::string, std::list<RunningStage>> groups_;
    uint32_t maxPerGroup_;
};

}  // namespace kbusiness::transfer
