#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "business/halvo/cloud_request_sender.h"
#include "business/halvo/monitor_loader_v1.h"
#include "business/halvo/monitor_loader_v2.h"
#include "business/halvo/region.h"
#include "business/halvo/region_monitors_callback_params.h"
#include "business/halvo/storage_info.h"

namespace kbusiness::HalvoBusiness::deviceList {

// The region tree of a project, level by level, with the device loads of its
// regions: one paged load per root region on the public cloud or a
// version-2 server, one request per region on a version-1 server. A filter
// may serve a region from elsewhere (the cache), which then costs no
// request. Children of a region are asked at most once per walk and no
// deeper than kMaxDepth, so a tree whose links point back at an ancestor
// ends instead of looping. Always held by a shared_ptr (make_shared).
//
// Threads: loadRegions may be called on any thread; replies and callbacks
// run on the threads the sender delivers on, one at a time.
class RegionLoader : public std::enable_shared_from_this<RegionLoader> {
public:
    static constexpr const char* kRootRegionsPath = "/korrin/resource/v1/getRootRegions";
    static constexpr const char* kRegionChildrenPath = "/korrin/resource/v1/getRegionChildren";
    static constexpr int kMaxDepth = 64;
    // A root region the user has no rights on: no failure, its subtree is
    // simply not shown.
    static constexpr int kNoRights = -82401;

    struct Callbacks {
        std::function<void(int code)> onFinished;
        std::function<void(const std::vector<Region>&)> onRegions;
        RegionMonitorsCallback onMonitors;
        std::function<void(const std::vector<DeviceStoragePair>&)> onStorage;
        // Every failed request of the walk (regions, devices, storages) as
        // it comes; a root region's kNoRights is none. May be empty. Last,
        // so that the four above can be given in order.
        std::function<void(int code)> onFailure;
    };
    using Filter = std::function<bool(const Region& region, bool isRoot)>;

    RegionLoader(Callbacks callbacks, std::shared_ptr<CloudRequestSender> sender, bool loadDevices,
                 bool withStorage, Filter filter, std::shared_ptr<knet::gateway::ServiceGateway> gateway = nullptr);

    // The region walk of `projectId`, its root request at `level`.
    void loadRegions(const std::string& projectId, int level, bool cloudLogin);
    // A new walk begins: the regions asked are forgotten.
    void beginWalk();
    void notifyFinished();

private:
    void requestRegions(int level, const std::string& regionId, const std::string& projectId, bool root,
                        bool cloudLogin);
    void onRegionsReply(const std::string& body, int level, const std::string& regionId,
                        const std::string& projectId, bool root, bool cloudLogin);
    void onRootRegionDevices(const RegionMonitorsCallbackParams& params, int level, const Region& region,
                             const std::string& projectId, bool cloudLogin);
    void requestChildren(int level, const Region& region, const std::string& projectId, bool cloudLogin);
    void noteFailure(int code);
    std::shared_ptr<MonitorLoaderV1> loaderV1();
    std::shared_ptr<MonitorLoaderV2> loaderV2();
    void onOwnSenderDone();

    const Callbacks callbacks_;
    const bool loadDevices_;
    const bool withStorage_;
    const Filter filter_;
    const std::shared_ptr<knet::gateway::ServiceGateway> gateway_;

    mutable std::mutex mutex_;
    std::shared_ptr<CloudRequestSender> sender_;
    std::shared_ptr<MonitorLoaderV1> v1_;
    std::shared_ptr<MonitorLoaderV2> v2_;
    std::set<std::string> askedChildren_;
};

}  // namespace kbusiness::HalvoBusiness::deviceList
