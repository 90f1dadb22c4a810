#include "net/npm/network_pipe_manager.h"

namespace knet::npm {

NetworkPipeManager& NetworkPipeManager::instance() {
    static NetworkPipeManager manager;
    return manager;
}

void NetworkPipeManager::setServerInfo(const NPMServerInfo& info, bool keepCurrent) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!keepCurrent) {
        std::map<std::string, ServerRecord> records = std::move(serverInfo_.serverRecords);
        serverInfo_ = info;
        serverInfo_.serverRecords = std::move(records);
    }
    for (const auto& [key, record] : info.serverRecords) serverInfo_.serverRecords[key] = record;
}

NPMServerInfo NetworkPipeManager::serverInfo() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return serverInfo_;
}

}  // namespace knet::npm
