#include "business/halvo/enterprise.h"

#include <set>
#include <utility>

#include "business/halvo/cloud_call.h"
#include "business/halvo/cloud_reply_reader.h"
#include "business/halvo/device_tree_cache_db.h"
#include "business/halvo/projects.h"

namespace kbusiness::HalvoBusiness::enterprise {

namespace {

Enterprise toEnterprise(const EnterpriseReplyItem& item) {
    Enterprise e;
    e.enterpriseId = item.enterpriseId;
    e.enterpriseCode = item.enterpriseCode;
    e.enterpriseName = item.enterpriseName;
    e.rootProjectId = item.rootProjectId;
    e.rootProjectName = item.rootProjectName;
    e.pictureUrl = item.pictureUrl;
    e.owner = item.owner;
    return e;
}

// Drops the cached projects of enterprises the account no longer belongs to,
// when the cache is still the file `cachePath` the list was asked for: a
// list answered after a logout is the last user's, and the next user's
// cache would lose the projects of every enterprise that user alone is in.
void pruneCachedProjects(const std::set<std::string>& enterpriseIds, const std::string& cachePath) {
    const auto cache = DeviceTreeCacheDb::instance();
    if (cache->path() != cachePath) return;
    project::Projects projects(cache);
    projects.loadFromCache(false);
    std::vector<project::Project> kept;
    for (const auto& [id, p] : projects.all()) {
        if (enterpriseIds.count(p.enterpriseId) != 0) kept.push_back(p);
    }
    projects.clear();
    projects.update(kept);
    projects.saveToCache(false);
}

}  // namespace

void getEnterpriseList(EnterpriseListCallback callback) { getEnterpriseList(std::move(callback), nullptr); }

void getEnterpriseList(EnterpriseListCallback callback, const std::shared_ptr<knet::gateway::ServiceGateway>& gateway) {
    auto shared = std::make_shared<EnterpriseListCallback>(std::move(callback));
    CloudCall call;
    call.logTag = kLogTag;
    call.path = kEnterpriseListPath;
    call.onError = [shared](unsigned, int code) { (*shared)(code, {}); };
    const std::string cachePath = DeviceTreeCacheDb::instance()->path();
    call.onSuccessDocument = [shared, cachePath](unsigned, nlohmann::json& document) {
        EnterpriseListReply reply;
        if (const int code = readCloudReply(kLogTag, document, reply); code != 0) {
            (*shared)(code, {});
            return;
        }
        std::vector<Enterprise> list;
        std::set<std::string> ids;
        list.reserve(reply.result.size());
        for (const EnterpriseReplyItem& item : reply.result) {
            list.push_back(toEnterprise(item));
            ids.insert(item.enterpriseId);
        }
        pruneCachedProjects(ids, cachePath);
        (*shared)(0, list);
    };
    if (gateway) {
        call.send(gateway);
    } else {
        call.send();
    }
}

Enterprises& Enterprises::instance() {
    static Enterprises enterprises;
    return enterprises;
}

void Enterprises::setEnterprises(const std::vector<Enterprise>& list) {
    enterprises_.clear();
    for (const Enterprise& e : list) enterprises_[e.enterpriseId] = e;
}

bool Enterprises::contains(const std::string& enterpriseId) const { return enterprises_.count(enterpriseId) != 0; }

std::string Enterprises::nameOf(const std::string& enterpriseId) const {
    const auto it = enterprises_.find(enterpriseId);
    return it == enterprises_.end() ? std::string() : it->second.enterpriseName;
}

std::string Enterprises::rootProjectIdOf(const std::string& enterpriseId) const {
    const auto it = enterprises_.find(enterpriseId);
    return it == enterprises_.end() ? std::string() : it->second.rootProjectId;
}

std::string currentEnterpriseId() {
    return DeviceTreeCacheDb::instance()->getValue(DeviceTreeCacheDb::kCurrentEnterpriseIdKey);
}

std::string currentEnterpriseName() {
    return DeviceTreeCacheDb::instance()->getValue(DeviceTreeCacheDb::kCurrentEnterpriseNameKey);
}

void setCurrentEnterpriseId(const std::string& value) {
    DeviceTreeCacheDb::instance()->setValue(DeviceTreeCacheDb::kCurrentEnterpriseIdKey, value);
}

void setCurrentEnterpriseName(const std::string& value) {
    DeviceTreeCacheDb::instance()->setValue(DeviceTreeCacheDb::kCurrentEnterpriseNameKey, value);
}

}  // namespace kbusiness::HalvoBusiness::enterprise
