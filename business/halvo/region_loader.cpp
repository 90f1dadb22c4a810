#include "business/halvo/region_loader.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "business/device/json/dump.h"
#include "business/halvo/cloud_reply_reader.h"
#include "business/halvo/halvo_protocol_spec.h"
#include "business/halvo/project_list_reply.h"

namespace kbusiness::HalvoBusiness::deviceList {

RegionLoader::RegionLoader(Callbacks callbacks, std::shared_ptr<CloudRequestSender> sender, bool loadDevices,
                           bool withStorage, Filter filter,
                           std::shared_ptr<knet::gateway::ServiceGateway> gateway)
    : callbacks_(std::move(callbacks)),
      loadDevices_(loadDevices),
      withStorage_(withStorage),
      filter_(std::move(filter)),
      gateway_(std::move(gateway)),
      sender_(std::move(sender)) {}

void RegionLoader::loadRegions(const std::string& projectId, int level, bool cloudLogin) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!sender_) {
            const std::weak_ptr<RegionLoader> weakSelf = weak_from_this();
            sender_ = std::make_shared<CloudRequestSender>(
                [weakSelf] {
                    if (auto self = weakSelf.lock()) self->onOwnSenderDone();
                },
                5, gateway_);
        }
    }
    requestRegions(level, std::string(), projectId, true, cloudLogin);
}

void RegionLoader::beginWalk() {
    std::lock_guard<std::mutex> lock(mutex_);
    askedChildren_.clear();
    if (v1_) v1_->loader()->setLastError(0);
    if (v2_) v2_->loader()->setLastError(0);
}

void RegionLoader::noteFailure(int code) {
    if (callbacks_.onFailure) callbacks_.onFailure(code);
}

void RegionLoader::notifyFinished() {
    if (callbacks_.onFinished) callbacks_.onFinished(0);
}

void RegionLoader::onOwnSenderDone() { notifyFinished(); }

std::shared_ptr<MonitorLoaderV1> RegionLoader::loaderV1() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!v1_) {
        LoaderCallbacks storage;
        storage.onStorage = callbacks_.onStorage;
        v1_ = std::make_shared<MonitorLoaderV1>(storage, callbacks_.onMonitors, sender_, withStorage_, gateway_);
        // The device and storage failures reach the walk as they come.
        const std::weak_ptr<RegionLoader> weakSelf = weak_from_this();
        v1_->loader()->setOnFailure([weakSelf](int code) {
            if (auto self = weakSelf.lock()) self->noteFailure(code);
        });
    }
    return v1_;
}

std::shared_ptr<MonitorLoaderV2> RegionLoader::loaderV2() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!v2_) {
        LoaderCallbacks storage;
        storage.onStorage = callbacks_.onStorage;
        v2_ = std::make_shared<MonitorLoaderV2>(storage, sender_, withStorage_, gateway_);
        // Only root regions load devices here, so kNoRights is a region the
        // user may not see, not a failure.
        const std::weak_ptr<RegionLoader> weakSelf = weak_from_this();
        v2_->loader()->setOnFailure([weakSelf](int code) {
            auto self = weakSelf.lock();
            if (self && code != kNoRights) self->noteFailure(code);
        });
    }
    return v2_;
}

void RegionLoader::requestRegions(int level, const std::string& regionId, const std::string& projectId, bool root,
                                  bool cloudLogin) {
    const std::weak_ptr<RegionLoader> weakSelf = weak_from_this();
    CloudRequestTask task;
    if (root) {
        task.path = kRootRegionsPath;
        task.body = device::json::dumpCompact(nlohmann::json{{"projectId", projectId}, {"sysType", "0"}});
    } else {
        task.path = kRegionChildrenPath;
        task.body = device::json::dumpCompact(nlohmann::json{{"regionId", regionId}});
    }
    task.onError = [weakSelf](int code) {
        if (auto self = weakSelf.lock()) self->noteFailure(code);
    };
    task.onSuccess = [weakSelf, level, regionId, projectId, root, cloudLogin](const std::string& body) {
        if (auto self = weakSelf.lock()) self->onRegionsReply(body, level, regionId, projectId, root, cloudLogin);
    };
    std::shared_ptr<CloudRequestSender> sender;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sender = sender_;
    }
    sender->enqueue(task, level);
}

void RegionLoader::requestChildren(int level, const Region& region, const std::string& projectId,
                                   bool cloudLogin) {
    if (level > kMaxDepth) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!askedChildren_.insert(region.regionId).second) return;
    }
    requestRegions(level, region.regionId, projectId, false, cloudLogin);
}

void RegionLoader::onRegionsReply(const std::string& body, int level, const std::string& regionId,
                                  const std::string& projectId, bool root, bool cloudLogin) {
    RegionListReply reply;
    if (const int code = readCloudReply(CloudRequestSender::kLogTag, body, reply); code != 0) {
        noteFailure(code);
        return;
    }
    const std::vector<Region> regions = toRegions(reply.result, regionId, projectId);
    if (!regions.empty() && callbacks_.onRegions) callbacks_.onRegions(regions);
    const int d = level + 1;
    const bool paged = cloudLogin || HalvoProtocolSpec::instance().isVersion2();
    for (const Region& r : regions) {
        if (filter_ && filter_(r, root)) continue;
        if (paged) {
            if (loadDevices_ && root) {
                const std::weak_ptr<RegionLoader> weakSelf = weak_from_this();
                loaderV2()->loadAuthorizedMonitors(
                    projectId, r.regionId,
                    [weakSelf, d, r, projectId, cloudLogin](const RegionMonitorsCallbackParams& params) {
                        if (auto self = weakSelf.lock()) self->onRootRegionDevices(params, d, r, projectId, cloudLogin);
                    },
                    d, "0");
                continue;
            }
        } else if (loadDevices_) {
            loaderV1()->requestRegionDevices(r.regionId, projectId, d);
        }
        if (r.hasChildren) requestChildren(d, r, projectId, cloudLogin);
    }
}

void RegionLoader::onRootRegionDevices(const RegionMonitorsCallbackParams& params, int level, const Region& region,
                                       const std::string& projectId, bool cloudLogin) {
    // A failure has reached the walk through the device loader already.
    // The copy shares the pages; only a group out of order is sorted into a
    // list of its own.
    RegionMonitorsCallbackParams sorted = params;
    for (auto& entry : sorted.monitorsByRegion) {
        if (std::is_sorted(entry.second.begin(), entry.second.end(), monitorOrderLess)) continue;
        std::vector<MonitorInfo> list = entry.second.list();
        std::stable_sort(list.begin(), list.end(), monitorOrderLess);
        entry.second = std::move(list);
    }
    if (callbacks_.onMonitors) callbacks_.onMonitors(sorted);
    if (params.start == "0" && region.hasChildren &&
        ((!params.isFinished && params.errorCode != kNoRights) || !params.monitorsByRegion.empty())) {
        requestChildren(level, region, projectId, cloudLogin);
    }
}

}  // namespace kbusiness::HalvoBusiness::deviceList
