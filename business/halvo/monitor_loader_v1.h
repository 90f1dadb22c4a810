#pragma once

#include <memory>
#include <string>

#include "business/halvo/cloud_request_sender.h"
#include "business/halvo/monitor_loader.h"
#include "business/halvo/permission_device_list_reply.h"
#include "business/halvo/region_monitors_callback_params.h"
#include "net/gateway/service_gateway.h"

namespace kbusiness::HalvoBusiness::deviceList {

// The devices of one region of a version-1 management server with the
// user's permissions on each, one request a region and no paging: every
// reply becomes one finished delivery holding the region's entry (also when
// it has no devices). A device without permissions is left out. With
// `withStorage` the storages of the devices found are looked up too. A
// failed request, or a reply of the wrong shape, delivers nothing and is
// kept in the inner loader's lastError. Always held by a shared_ptr
// (make_shared); a reply for a loader that is gone does nothing.
//
// Threads: requestRegionDevices may be called on any thread; replies and
// onMonitors run on the threads the sender delivers on, one at a time.
class MonitorLoaderV1 : public std::enable_shared_from_this<MonitorLoaderV1> {
public:
    static constexpr const char* kPath = "/korrin/regionDevice/v1/getDeviceInRegionWithPermission";

    // See MonitorLoader for `sender` and `gateway`.
    MonitorLoaderV1(LoaderCallbacks storageCallbacks, RegionMonitorsCallback onMonitors,
                    std::shared_ptr<CloudRequestSender> sender, bool withStorage,
                    std::shared_ptr<knet::gateway::ServiceGateway> gateway = nullptr);

    // Asks the devices of `regionId` (of `projectId`) at priority `level`.
    void requestRegionDevices(const std::string& regionId, const std::string& projectId, int level);

    const std::shared_ptr<MonitorLoader>& loader() const { return loader_; }

    // The monitor point of one item of a region's reply.
    static MonitorInfo monitorOf(const PermissionDeviceItem& item, const std::string& regionId,
                                 const std::string& projectId);

private:
    void onRegionDevicesReply(const std::string& body, const std::string& regionId, const std::string& projectId,
                              int level);

    const bool withStorage_;
    const RegionMonitorsCallback onMonitors_;
    const std::shared_ptr<MonitorLoader> loader_;
};

}  // namespace kbusiness::HalvoBusiness::deviceList
