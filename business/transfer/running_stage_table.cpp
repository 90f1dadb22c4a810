#include "business/transfer/running_stage_table.h"

#include <vector>

namespace kbusiness::transfer {

void RunningStageTable::add(const std::string& groupKey, RunningStage stage) {
    groups_[groupKey].push_back(std::move(stage));
}

bool RunningStageTable::isFull(const std::string& groupKey) const {
    const auto found = groups_.find(groupKey);
    return found != groups_.end() && found->second.size() >= maxPerGroup_;
}

RunningStage RunningStageTable::findFirst(const std::function<bool(const RunningStage&)>& match) const {
    for (const auto& group : groups_) {
        for (const RunningStage& entry : group.second) {
            if (match(entry)) return entry;
        }
    }
    return RunningStage{};
}

RunningStage RunningStageTable::findByKey(const std::string& key) const {
    return findFirst([&](const RunningStage& entry) { return entry.request && entry.request->key() == key; });
}

RunningStage RunningStageTable::findUnfinishedByKey(const std::string& key) const {
    return findFirst([&](const RunningStage& entry) {
        return entry.request && entry.request->key() == key && entry.process && !entry.process->isFinished();
    });
}

const RunningStage* RunningStageTable::findById(uint32_t requestId) const {
    for (const auto& group : groups_) {
        for (const RunningStage& entry : group.second) {
            if (entry.requestId == requestId) return &entry;
        }
    }
    return nullptr;
}

std::shared_ptr<TransferProcess> RunningStageTable::findProcess(uint32_t requestId) const {
    const RunningStage* entry = findById(requestId);
    return entry ? entry->process : nullptr;
}

void RunningStageTable::forEachProcess(
    const std::function<void(const std::shared_ptr<TransferProcess>&)>& visit) const {
    for (const auto& group : groups_) {
        for (const RunningStage& entry : group.second) visit(entry.process);
    }
}

void RunningStageTable::forEach(const std::function<void(const RunningStage&)>& visit) const {
    // Over a copy: a visitor may stop stages, whose callbacks must not be able
    // to invalidate the walk.
    std::vector<RunningStage> entries;
    for (const auto& group : groups_) {
        for (const RunningStage& entry : group.second) entries.push_back(entry);
    }
    for (const RunningStage& entry : entries) visit(entry);
}

void RunningStageTable::reap() {
    for (auto group = groups_.begin(); group != groups_.end();) {
        auto& list = group->second;
        for (auto it = list.begin(); it != list.end();) {
            // Held here: the stage's callbacks may not remove it meanwhile,
            // but the reference keeps it alive through its own finish.
            std::shared_ptr<TransferProcess> process = it->process;
            if (process) process->processMessages();
            if (!process || process->isFinished()) {
                it = list.erase(it);
            } else {
                ++it;
            }
        }
        if (list.empty()) {
            group = groups_.erase(group);
        } else {
            ++group;
        }
    }
}

size_t RunningStageTable::size() const {
    size_t n = 0;
    for (const auto& group : groups_) n += group.second.size();
    return n;
}

}  // namespace kbusiness::transfer
