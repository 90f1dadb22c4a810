#include "business/halvo/monitor_loader_v2.h"

#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "business/device/json/dump.h"
#include "business/halvo/cloud_reply_reader.h"
#include "business/halvo/platform_device_records.h"

namespace kbusiness::HalvoBusiness::deviceList {

namespace {

constexpr int64_t kNoTotal = std::numeric_limits<int64_t>::min();

// A recorder list page: its records and the platform's count of them all.
struct NvrListPage {
    std::vector<PlatformDeviceRecord> list;
    int64_t total = kNoTotal;

    static constexpr std::string_view kListPath[] = {"result", "list"};
    static constexpr std::string_view kTotalPath[] = {"result", "total"};
    static constexpr auto fields = device::json::fieldList(
        device::json::fieldAt<device::json::ListOf<ObjectOnly>>(kListPath, &NvrListPage::list),
        device::json::fieldAt<device::json::Number>(kTotalPath, &NvrListPage::total));
};

decltype(RegionMonitorsCallbackParams::monitorsByRegion) nonEmptyGroups(MonitorsByRegion groups) {
    decltype(RegionMonitorsCallbackParams::monitorsByRegion) out;
    out.reserve(groups.size());
    for (auto& [region, monitors] : groups) {
        if (!monitors.empty()) out.emplace_back(region, std::move(monitors));
    }
    return out;
}

}  // namespace

MonitorLoaderV2::MonitorLoaderV2(LoaderCallbacks callbacks, std::shared_ptr<CloudRequestSender> sender,
                                 bool withStorage, std::shared_ptr<knet::gateway::ServiceGateway> gateway)
    : loader_(std::make_shared<MonitorLoader>(std::move(callbacks), std::move(sender), std::move(gateway))),
      withStorage_(withStorage) {}

void MonitorLoaderV2::loadNvrs(const std::string& projectId, RegionMonitorsCallback callback) {
    loader_->beginLoad();
    nvrPage(0, projectId, std::make_shared<RegionMonitorsCallback>(std::move(callback)), 0);
}

void MonitorLoaderV2::requestNvrPage(const std::string& projectId, RegionMonitorsCallback callback, int start) {
    loader_->beginLoad();
    nvrPage(0, projectId, std::make_shared<RegionMonitorsCallback>(std::move(callback)), start);
}

void MonitorLoaderV2::loadAuthorizedMonitors(const std::string& projectId, const std::string& regionId,
                                             RegionMonitorsCallback callback, int priority,
                                             const std::string& start) {
    loader_->beginLoad();
    authorizedPage(0, projectId, regionId, std::make_shared<RegionMonitorsCallback>(std::move(callback)), priority,
                   start);
}

void MonitorLoaderV2::cancel() { loader_->cancel(); }

void MonitorLoaderV2::fail(const RegionMonitorsCallback& callback, int code, const std::string& regionId,
                           const std::string& start) {
    loader_->noteFailure(code);
    RegionMonitorsCallbackParams params;
    params.regionId = regionId;
    params.start = start;
    params.errorCode = code;
    if (callback) callback(params);
}

void MonitorLoaderV2::nvrPage(int pageNumber, const std::string& projectId,
                              std::shared_ptr<RegionMonitorsCallback> callback, int start) {
    const nlohmann::json body = {
        {"filterAnd", {{"deviceTypeList", nlohmann::json::array({kRecorderType})}, {"projectId", projectId}}},
        {"limit", kPageSize},
        {"start", start}};
    const std::weak_ptr<MonitorLoaderV2> weakSelf = weak_from_this();
    CloudRequestTask task;
    task.path = kNvrPath;
    task.body = device::json::dumpCompact(body);
    task.onSuccess = [weakSelf, pageNumber, projectId, callback, start](const std::string& reply) {
        if (auto self = weakSelf.lock()) self->onNvrPage(reply, pageNumber, projectId, callback, start);
    };
    // The loader's wrapper has kept the code; it runs only while the loader lives.
    task.onError = [callback](int code) {
        RegionMonitorsCallbackParams params;
        params.errorCode = code;
        if (*callback) (*callback)(params);
    };
    loader_->send(task, 0);
}

void MonitorLoaderV2::onNvrPage(const std::string& body, int pageNumber, const std::string& projectId,
                                const std::shared_ptr<RegionMonitorsCallback>& callback, int start) {
    NvrListPage page;
    if (const int code = readCloudReply(CloudRequestSender::kLogTag, body, page); code != 0) {
        fail(*callback, code, {}, {});
        return;
    }
    std::vector<std::string> ids;
    RegionMonitorsCallbackParams params;
    params.monitorsByRegion = nonEmptyGroups(groupMonitorsByRegion(page.list, ids));
    if (page.total != kNoTotal) {
        const int64_t next = static_cast<int64_t>(start) + static_cast<int64_t>(page.list.size());
        if (!page.list.empty() && next < page.total) {
            if (pageNumber + 1 >= kMaxPages || next > std::numeric_limits<int>::max()) {
                // The page itself is good; the load stops here as a failure.
                if (*callback) (*callback)(params);
                fail(*callback, kCloudReplyUnreadable, {}, {});
                return;
            }
            nvrPage(pageNumber + 1, projectId, callback, static_cast<int>(next));
        } else {
            params.isFinished = true;
        }
    }
    if (*callback) (*callback)(params);
}

void MonitorLoaderV2::authorizedPage(int pageNumber, const std::string& projectId, const std::string& regionId,
                                     std::shared_ptr<RegionMonitorsCallback> callback, int priority,
                                     const std::string& start) {
    nlohmann::json body = {{"authList", {0, 1, 100}}, {"limit", kPageSize}, {"projectId", projectId}, {"start", start}};
    if (!regionId.empty()) body["regionId"] = regionId;
    const std::weak_ptr<MonitorLoaderV2> weakSelf = weak_from_this();
    CloudRequestTask task;
    task.path = kAuthorizedPath;
    task.body = device::json::dumpCompact(body);
    task.onSuccess = [weakSelf, pageNumber, projectId, regionId, callback, priority, start](const std::string& reply) {
        if (auto self = weakSelf.lock())
            self->onAuthorizedPage(reply, pageNumber, projectId, regionId, callback, priority, start);
    };
    task.onError = [callback, regionId, start](int code) {
        RegionMonitorsCallbackParams params;
        params.regionId = regionId;
        params.start = start;
        params.errorCode = code;
        if (*callback) (*callback)(params);
    };
    loader_->send(task, priority);
}

void MonitorLoaderV2::onAuthorizedPage(const std::string& body, int pageNumber, const std::string& projectId,
                                       const std::string& regionId,
                                       const std::shared_ptr<RegionMonitorsCallback>& callback, int priority,
                                       const std::string& start) {
    PlatformDeviceListReply page;
    if (const int code = readCloudReply(CloudRequestSender::kLogTag, body, page); code != 0) {
        fail(*callback, code, regionId, start);
        return;
    }
    const bool full = page.list.size() >= kPageSize;
    const std::string nextStart = full ? page.list.back().deviceIndex : std::string();
    // A full page whose last key is its own "start" would be asked for ever.
    if (full && nextStart == start) {
        fail(*callback, kCloudReplyUnreadable, regionId, start);
        return;
    }
    std::vector<std::string> ids;
    RegionMonitorsCallbackParams params;
    params.monitorsByRegion = nonEmptyGroups(groupMonitorsByRegion(page.list, ids));
    params.regionId = regionId;
    params.start = start;
    if (withStorage_) loader_->loadStorages(ids, priority);
    if (full) {
        if (pageNumber + 1 >= kMaxPages) {
            if (*callback) (*callback)(params);
            fail(*callback, kCloudReplyUnreadable, regionId, start);
            return;
        }
        authorizedPage(pageNumber + 1, projectId, regionId, callback, priority, nextStart);
    } else {
        params.isFinished = true;
    }
    if (*callback) (*callback)(params);
}

}  // namespace kbusiness::HalvoBusiness::deviceList
