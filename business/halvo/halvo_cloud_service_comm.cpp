#include "business/halvo/halvo_cloud_service_comm.h"

#include <nlohmann/json.hpp>

#include "business/device/json/dump.h"
#include "business/halvo/cloud_reply_reader.h"
#include "business/halvo/platform_request.h"
#include "net/gateway/bounded_json.h"
#include "net/gateway/smb_service_gate_way_context.h"

namespace kbusiness::HalvoBusiness::cloudService {

namespace {

using Json = nlohmann::json;
namespace djson = kbusiness::device::json;

constexpr const char* kLogTag = "cloudService";
constexpr const char* kPath = "/korrin/storageService/v1/getMonitorDeviceInfoByPage";

// One entry of "list": the kept members, the state's text and five that
// are read (so their kinds are checked) and dropped.
struct ServiceEntry {
    std::string devId;
    int32_t channel = 0;
    std::string deviceName;
    std::string serviceId;
    int32_t productId = 0;
    std::string productName;
    int32_t availPackageNum = 0;
    std::string serviceEndTimestamp;
    int32_t remainTime = 0;
    std::string storageStatus;
    std::vector<CloudServicePackage> expand;
    std::string ipAddress;
    std::string parentId;
    std::string parentName;
    std::string deviceStatus;
    std::string deviceType;

    static constexpr auto fields = djson::fieldList(
        djson::field("devId", &ServiceEntry::devId), djson::field("channel", &ServiceEntry::channel),
        djson::field("deviceName", &ServiceEntry::deviceName), djson::field("serviceId", &ServiceEntry::serviceId),
        djson::field("productId", &ServiceEntry::productId),
        djson::field("productName", &ServiceEntry::productName),
        djson::field("availPackageNum", &ServiceEntry::availPackageNum),
        djson::field("serviceEndTimestamp", &ServiceEntry::serviceEndTimestamp),
        djson::field("remainTime", &ServiceEntry::remainTime),
        djson::field("storageStatus", &ServiceEntry::storageStatus), djson::field("expand", &ServiceEntry::expand),
        djson::field("ipAddress", &ServiceEntry::ipAddress), djson::field("parentId", &ServiceEntry::parentId),
        djson::field("parentName", &ServiceEntry::parentName),
        djson::field("deviceStatus", &ServiceEntry::deviceStatus),
        djson::field("deviceType", &ServiceEntry::deviceType));
};

struct ServicePage {
    int32_t total = 0;
    std::vector<ServiceEntry> list;

    static constexpr auto fields =
        djson::fieldList(djson::field("total", &ServicePage::total), djson::field("list", &ServicePage::list));
};

struct ServiceReply {
    int32_t errorCode = 0;
    ServicePage result;

    static constexpr auto fields = djson::fieldList(djson::field("error_code", &ServiceReply::errorCode),
                                                   djson::field("result", &ServiceReply::result));
};

CloudServiceInfo infoOf(ServiceEntry& e) {
    CloudServiceInfo info;
    info.devId = std::move(e.devId);
    info.channel = e.channel;
    info.deviceName = std::move(e.deviceName);
    info.serviceId = std::move(e.serviceId);
    info.productId = e.productId;
    info.productName = std::move(e.productName);
    info.availPackageNum = e.availPackageNum;
    info.serviceEndTimestamp = std::move(e.serviceEndTimestamp);
    info.remainTime = e.remainTime;
    info.state = parseStorageStatus(e.storageStatus);
    info.expand.assign(std::make_move_iterator(e.expand.begin()), std::make_move_iterator(e.expand.end()));
    return info;
}

}  // namespace

CloudServiceState parseStorageStatus(const std::string& text) {
    static constexpr std::pair<const char*, CloudServiceState> kStates[] = {
        {"UNPROBATION", UNPROBATION}, {"USING", USING}, {"EXPIRED", EXPIRED}, {"UNUSED", UNUSED}, {"UNPAID", UNPAID}};
    for (const auto& [name, state] : kStates) {
        if (text == name) return state;
    }
    return OTHER;
}

HalvoCloudServiceComm::HalvoCloudServiceComm()
    : HalvoCloudServiceComm(kbusiness::gateway::SMBServiceGateWayContext::instance().gateway()) {}

HalvoCloudServiceComm::HalvoCloudServiceComm(std::shared_ptr<knet::gateway::ServiceGateway> gateway)
    : gateway_(std::move(gateway)) {}

HalvoCloudServiceComm::~HalvoCloudServiceComm() = default;

void HalvoCloudServiceComm::getMonitorDeviceInfo(const std::string& projectId, const std::string& regionId,
                                                 const std::string& devId, CloudServiceInfoCallbacks callbacks) {
    requestPage(0, 1, projectId, regionId, devId, std::move(callbacks));
}

void HalvoCloudServiceComm::requestMonitorDeviceInfoPage(int start, const std::string& projectId,
                                                         const std::string& regionId, const std::string& devId,
                                                         CloudServiceInfoCallbacks callbacks) {
    requestPage(start, 1, projectId, regionId, devId, std::move(callbacks));
}

void HalvoCloudServiceComm::requestPage(int start, int page, const std::string& projectId,
                                        const std::string& regionId, const std::string& devId,
                                        CloudServiceInfoCallbacks callbacks) {
    Json filter = Json::object();
    if (!devId.empty()) filter["devId"] = devId;
    if (!regionId.empty()) filter["regionId"] = regionId;
    if (!projectId.empty()) filter["projectId"] = projectId;
    Json body = Json::object();
    body["start"] = start;
    body["limit"] = kServicePageSize;
    body["filterAnd"] = filter.empty() ? Json(nullptr) : std::move(filter);
    std::weak_ptr<HalvoCloudServiceComm> weak = weak_from_this();
    sendPlatformRequest(
        gateway_, kPath, djson::dumpCompact(body),
        [weak, start, page, projectId, regionId, devId, callbacks = std::move(callbacks)](
            uint32_t, knet::gateway::Error error, std::shared_ptr<knet::gateway::Response>,
            std::shared_ptr<std::string> reply) {
            auto finish = [&](int code) {
                if (callbacks.onFinished) callbacks.onFinished(code);
            };
            auto self = weak.lock();
            if (error.code < 0) return finish(error.code);
            if (!self || !reply || reply->empty()) return finish(kServiceNoReply);
            Json document = knet::gateway::parseBoundedJson(*reply);
            if (document.is_discarded()) return finish(kServiceReplyNotJson);
            ServiceReply read;
            if (readCloudReply(kLogTag, document, read) != 0) return finish(kServiceReplyUnreadable);
            // Only a negative platform code is a failure; a positive one
            // comes with a page like any other.
            if (read.errorCode < 0) return finish(read.errorCode);

            std::list<CloudServiceInfo> infos;
            for (ServiceEntry& e : read.result.list) infos.push_back(infoOf(e));
            const int64_t next = int64_t(start) + int64_t(infos.size());
            if (callbacks.onPage) callbacks.onPage(infos);
            if (next >= read.result.total) return finish(0);
            // A page that brings nothing, or a total no bound of pages
            // reaches, would keep the listing asking for ever.
            if (infos.empty() || page >= kMaxServicePages) return finish(kServiceReplyUnreadable);
            self->requestPage(int(next), page + 1, projectId, regionId, devId, callbacks);
        });
}

}  // namespace kbusiness::HalvoBusiness::cloudService
