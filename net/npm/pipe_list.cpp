#include "net/npm/pipe_list.h"

#include "net/npm/npm_error.h"
#include "util/log/log.h"

namespace knet::npm {

const std::shared_ptr<Pipe>& PipeList::at(int index) const {
    static const std::shared_ptr<Pipe> none;
    if (index < 0 || index >= size()) return none;
    return pipes_[index];
}

kutil::ErrorHolder PipeList::append(const std::shared_ptr<Pipe>& pipe, std::string& evictedDevId,
                                    std::string& evictedParentId) {
    if (!pipe) return kutil::makeError(error::kMissingArgument);
    evictedDevId.clear();
    if (pipe->pipeType > 0 && reusedCount_ >= capacity_) {
        const std::string key = pipe->deviceKey();
        int victim = -1;
        for (int i = 0; i < size(); ++i) {
            const Pipe& p = *pipes_[i];
            if (p.pipeType <= 0 || p.inUse) continue;
            // A connected idle twin of the new pipe is what a request would take next.
            if (p.deviceKey() == key && p.pipeType == pipe->pipeType && p.isConnectedIdle()) continue;
            if (victim < 0 || p.lastUseTime < pipes_[victim]->lastUseTime) victim = i;
        }
        if (victim < 0) {
            kutil::Log::print(kutil::Log::Error, "npm", "All reused pipes are using, append failed!\n");
            return kutil::makeError(error::kFailed);
        }
        evictedDevId = pipes_[victim]->deviceInfo.devId;
        evictedParentId = pipes_[victim]->deviceInfo.parentId;
        // Its services would otherwise run on in the context with nobody
        // left to stop them.
        pipes_[victim]->stopAll();
        pipes_.erase(pipes_.begin() + victim);
        --reusedCount_;
        ++membersVersion_;
    }
    pipes_.push_back(pipe);
    ++membersVersion_;
    if (pipe->pipeType > 0) ++reusedCount_;
    return nullptr;
}

void PipeList::removeAt(int index) {
    if (index < 0 || index >= size()) return;
    if (pipes_[index]->pipeType > 0) --reusedCount_;
    pipes_.erase(pipes_.begin() + index);
    ++membersVersion_;
}

std::shared_ptr<Pipe> PipeList::findById(int32_t pipeId) const {
    for (const auto& p : pipes_) {
        if (p->pipeId == pipeId) return p;
    }
    return nullptr;
}

std::shared_ptr<Pipe> PipeList::findReusable(const std::string& devId, const std::string& parentId,
                                             int32_t pipeType, bool anyState) const {
    std::shared_ptr<Pipe> fallback;
    for (const auto& p : pipes_) {
        if (p->pipeType != pipeType || !p->isSameDevice(devId, parentId)) continue;
        if (anyState || p->isConnectedIdle()) return p;
        if (!fallback && p->isIdle()) fallback = p;
    }
    return fallback;
}

std::shared_ptr<Pipe> PipeList::findPreRelay(const std::string& devId, const std::string& parentId,
                                             int32_t channel) const {
    for (const auto& p : pipes_) {
        if (p->pipeType == 2 && p->isSameDevice(devId, parentId) && p->channel() == channel) return p;
    }
    return nullptr;
}

std::shared_ptr<Pipe> PipeList::findPreRelayFor(const NetworkStartDetectArgs& args,
                                                const std::string& parentId) const {
    if (args.channels.empty()) return nullptr;
    for (const auto& p : pipes_) {
        if (p->pipeType != 2 || !p->isSameDevice(args.devId, parentId)) continue;
        const NetworkStartDetectArgs& held = p->detectArgs;
        if (held.channels.empty() || held.channels.front() != args.channels.front()) continue;
        if (held.resolution != args.resolution || held.streamType != args.streamType || !p->isIdle()) continue;
        if (!p->isConnected() && p->state == 2) p->resume();
        p->touch();
        return p;
    }
    return nullptr;
}

std::shared_ptr<Pipe> PipeList::findVer0(const std::string& devId, const std::string& parentId) const {
    for (const auto& p : pipes_) {
        if (p->pipeType == -2 && p->isSameDevice(devId, parentId) && (p->tryType & kStunBit)) return p;
    }
    return nullptr;
}

void PipeList::classify(std::vector<int>& usingList, std::vector<int>& idleList, std::vector<int>& idleStunList,
                        const std::string& devId, const std::string& parentId, int32_t pipeType) const {
    for (int i = 0; i < size(); ++i) {
        const Pipe& p = *pipes_[i];
        if (p.pipeType != pipeType || !p.isSameDevice(devId, parentId)) continue;
        if (p.inUse) {
            usingList.push_back(i);
        } else if (p.connectedType == kStunBit) {
            idleStunList.push_back(i);
        } else {
            idleList.push_back(i);
        }
    }
}

void PipeList::classifyRelay(std::vector<int>& usingConnectedList, std::vector<int>& usingPendingList,
                             std::vector<int>& idleList, const std::set<int32_t>& streamTypes,
                             const std::string& devId, const std::string& parentId) const {
    for (int32_t streamType : streamTypes) {
        for (int i = 0; i < size(); ++i) {
            const Pipe& p = *pipes_[i];
            if (p.deleting || !p.isSameDevice(devId, parentId) || p.detectArgs.streamType != streamType) continue;
            const bool pending = (p.pendingTypes & kRelayBit) != 0;
            if (p.connectedType != kRelayBit && !pending) continue;
            if (!p.inUse) {
                idleList.push_back(i);
            } else if (!pending) {
                usingConnectedList.push_back(i);
            } else {
                usingPendingList.push_back(i);
            }
        }
        if (!usingConnectedList.empty() || !usingPendingList.empty() || !idleList.empty()) return;
    }
}

}  // namespace knet::npm
