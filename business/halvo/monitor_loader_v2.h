#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "business/halvo/cloud_request_sender.h"
#include "business/halvo/monitor_loader.h"
#include "business/halvo/region_monitors_callback_params.h"
#include "net/gateway/service_gateway.h"

namespace kbusiness::HalvoBusiness::deviceList {

// The two device lists of a project on the public cloud or a version-2
// server: its network video recorders (paged by offset against "total") and
// the devices the user is authorised for, of the project or one region
// subtree (paged by key: the next "start" is the last device id of a full
// page). Each page is delivered grouped by region; with `withStorage` the
// storages of every authorised page are looked up too. A load ends with a
// finished delivery, an error delivery, or (recorder list) a page without
// "total". Always held by a shared_ptr (make_shared); a reply for a loader
// that is gone calls nothing.
//
// A page of the wrong shape, a key page that would be asked again with its
// own "start", and a load that reaches kMaxPages end in an error delivery
// with kCloudReplyUnreadable, kept in lastError like a failed request.
//
// Threads: loadNvrs, loadAuthorizedMonitors and cancel may be called on any
// thread; the reply handlers, the next pages, the storage lookups and every
// callback run on the threads the sender delivers on, one at a time.
class MonitorLoaderV2 : public std::enable_shared_from_this<MonitorLoaderV2> {
public:
    static constexpr const char* kNvrPath = "/korrin/deviceManager/v2/getDeviceList";
    static constexpr const char* kAuthorizedPath = "/halvo/deviceManager/v1/getProjectDeviceListByAuthList";
    static constexpr const char* kRecorderType = "NETWORKVIDEORECORDER";
    static constexpr unsigned kPageSize = 10;
    // Pages one load may ask, whatever the platform's total says.
    static constexpr int kMaxPages = 10000;

    // See MonitorLoader for `sender` and `gateway`.
    MonitorLoaderV2(LoaderCallbacks callbacks, std::shared_ptr<CloudRequestSender> sender, bool withStorage,
                    std::shared_ptr<knet::gateway::ServiceGateway> gateway = nullptr);

    // The recorders of `projectId`, from offset 0, at priority 0.
    void loadNvrs(const std::string& projectId, RegionMonitorsCallback callback);
    void requestNvrPage(const std::string& projectId, RegionMonitorsCallback callback, int start);
    // The authorised devices of `projectId` (of `regionId`'s subtree when it
    // is not empty), from the key `start`, at `priority`.
    void loadAuthorizedMonitors(const std::string& projectId, const std::string& regionId,
                                RegionMonitorsCallback callback, int priority, const std::string& start);
    // Cancels all work of the loader's sender.
    void cancel();

    const std::shared_ptr<MonitorLoader>& loader() const { return loader_; }

private:
    void nvrPage(int pageNumber, const std::string& projectId, std::shared_ptr<RegionMonitorsCallback> callback,
                 int start);
    void authorizedPage(int pageNumber, const std::string& projectId, const std::string& regionId,
                        std::shared_ptr<RegionMonitorsCallback> callback, int priority, const std::string& start);
    void onNvrPage(const std::string& body, int pageNumber, const std::string& projectId,
                   const std::shared_ptr<RegionMonitorsCallback>& callback, int start);
    void onAuthorizedPage(const std::string& body, int pageNumber, const std::string& projectId,
                          const std::string& regionId, const std::shared_ptr<RegionMonitorsCallback>& callback,
                          int priority, const std::string& start);
    // Delivers a failure of the request (regionId, start) and keeps its code.
    void fail(const RegionMonitorsCallback& callback, int code, const std::string& regionId,
              const std::string& start);

    const std::shared_ptr<MonitorLoader> loader_;
    const bool withStorage_;
};

}  // namespace kbusiness::HalvoBusiness::deviceList
