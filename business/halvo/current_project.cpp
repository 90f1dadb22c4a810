#include "business/halvo/current_project.h"

#include <map>
#include <memory>
#include <utility>

#include "business/device/json/dump.h"
#include "business/halvo/cloud_call.h"
#include "business/halvo/device_tree_cache_db.h"

namespace kbusiness::HalvoBusiness::project {

std::string getCurrentProjectId() {
    return DeviceTreeCacheDb::instance()->getValue(DeviceTreeCacheDb::kCurrentProjectIdKey);
}

int setCurrentProjectId(const std::string& projectId) {
    return DeviceTreeCacheDb::instance()->setValue(DeviceTreeCacheDb::kCurrentProjectIdKey, projectId);
}

bool findRootCachedProject(Project& project) {
    DeviceTreeCacheDb::Projects all;
    DeviceTreeCacheDb::instance()->loadProjects(false, all);
    if (all.empty()) return false;
    const Project* best = &all.begin()->second;
    for (const auto& [id, p] : all) {
        if (p.level < best->level || (p.level == best->level && p.order < best->order)) best = &p;
    }
    project = *best;
    return true;
}

std::vector<std::string> listCachedProjectIds() { return DeviceTreeCacheDb::instance()->listProjectIds(); }

void readReplyErrorCode(const nlohmann::json& reply, int& code) {
    if (!reply.is_object()) return;
    const auto it = reply.find("error_code");
    if (it != reply.end() && it->is_number_integer()) code = it->get<int>();
}

void setCurrentProject(const std::string& projectId, std::function<void(int code)> callback,
                       const std::shared_ptr<knet::gateway::ServiceGateway>& gateway) {
    auto shared = std::make_shared<std::function<void(int)>>(std::move(callback));
    CloudCall call;
    call.logTag = kLogTag;
    call.path = kSetCurrentProjectPath;
    call.body = device::json::dumpCompact(nlohmann::json{{"projectId", projectId}});
    call.onError = [shared](unsigned, int code) { (*shared)(code); };
    call.onSuccessDocument = [shared](unsigned, nlohmann::json& document) {
        int code = 0;
        readReplyErrorCode(document, code);
        (*shared)(code);
    };
    if (gateway) {
        call.send(gateway);
    } else {
        call.send();
    }
}

}  // namespace kbusiness::HalvoBusiness::project
