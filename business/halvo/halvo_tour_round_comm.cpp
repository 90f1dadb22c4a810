#include "business/halvo/halvo_tour_round_comm.h"

#include <algorithm>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "business/device/json/dump.h"
#include "business/halvo/cloud_call.h"
#include "business/halvo/cloud_reply_reader.h"
#include "net/gateway/smb_service_gate_way_context.h"

namespace kbusiness::HalvoBusiness::tourRound {

namespace {

using Json = nlohmann::json;
namespace djson = kbusiness::device::json;

constexpr const char* kLogTag = "tourRound";
constexpr const char* kAddV1 = "/korrin/account/v1/addDeviceGroup";
constexpr const char* kAddV2 = "/korrin/account/v2/addDeviceGroup";
constexpr const char* kListV1 = "/korrin/account/v1/getDeviceGroupList";
constexpr const char* kListV2 = "/korrin/account/v2/getDeviceGroupList";
constexpr const char* kDeletePath = "/korrin/account/v1/deleteDeviceGroup";
constexpr const char* kUpdatePath = "/korrin/account/v1/updateDeviceGroup";
constexpr const char* kDevicesPath = "/korrin/account/v1/getDeviceListInGroup";

struct AddResult {
    std::string deviceGroupId;
    static constexpr auto fields = djson::fieldList(djson::field("deviceGroupId", &AddResult::deviceGroupId));
};
struct AddReply {
    int32_t errorCode = 0;
    AddResult result;
    static constexpr auto fields =
        djson::fieldList(djson::field("error_code", &AddReply::errorCode), djson::field("result", &AddReply::result));
};

struct GroupListResult {
    std::vector<TourGroup> deviceGroupList;
    static constexpr auto fields =
        djson::fieldList(djson::field("deviceGroupList", &GroupListResult::deviceGroupList));
};
struct GroupListReply {
    int32_t errorCode = 0;
    GroupListResult result;
    static constexpr auto fields = djson::fieldList(djson::field("error_code", &GroupListReply::errorCode),
                                                   djson::field("result", &GroupListReply::result));
};

struct DevicePage {
    std::vector<TourDevice> deviceList;
    int32_t currentOrderId = 0;
    static constexpr auto fields = djson::fieldList(djson::field("deviceList", &DevicePage::deviceList),
                                                   djson::field("currentOrderId", &DevicePage::currentOrderId));
};
struct DevicePageReply {
    int32_t errorCode = 0;
    DevicePage result;
    static constexpr auto fields = djson::fieldList(djson::field("error_code", &DevicePageReply::errorCode),
                                                   djson::field("result", &DevicePageReply::result));
};

Json groupBody(const TourGroup& group) {
    Json body = Json::object();
    body["deviceGroupName"] = group.deviceGroupName;
    body["screenCount"] = group.screenCount;
    body["touringInterval"] = group.touringInterval;
    Json ids = Json::array();
    for (const TourDevice& d : group.devices) ids.push_back(d.devId);
    body["devIdList"] = std::move(ids);
    return body;
}

// Version 2 under the enterprise, else version 1 under the project (when
// there is one).
std::string scoped(Json body, const std::string& enterpriseId, const std::string& projectId) {
    if (!enterpriseId.empty()) {
        body["enterpriseId"] = enterpriseId;
    } else if (!projectId.empty()) {
        body["projectId"] = projectId;
    }
    return djson::dumpCompact(body);
}

CloudCall callOf(const char* path, std::string body) {
    CloudCall call;
    call.logTag = kLogTag;
    call.path = path;
    call.body = std::move(body);
    return call;
}

}  // namespace

HalvoTourRoundComm::HalvoTourRoundComm()
    : HalvoTourRoundComm(kbusiness::gateway::SMBServiceGateWayContext::instance().gateway()) {}

HalvoTourRoundComm::HalvoTourRoundComm(std::shared_ptr<knet::gateway::ServiceGateway> gateway)
    : gateway_(std::move(gateway)) {}

HalvoTourRoundComm::~HalvoTourRoundComm() = default;

void HalvoTourRoundComm::addDeviceGroup(const TourGroup& group, const std::string& enterpriseId,
                                        const std::string& projectId, AddGroupCallback callback) {
    const bool version2 = !enterpriseId.empty();
    CloudCall call = callOf(version2 ? kAddV2 : kAddV1, scoped(groupBody(group), enterpriseId, projectId));
    std::weak_ptr<HalvoTourRoundComm> weak = weak_from_this();
    call.onError = [weak, version2, group, projectId, callback](unsigned, int code) {
        auto self = weak.lock();
        if (version2 && self) return self->addDeviceGroup(group, "", projectId, callback);
        if (callback) callback(code, "");
    };
    call.onSuccessDocument = [callback](unsigned, Json& document) {
        AddReply reply;
        const int code = readCloudReply(kLogTag, document, reply);
        if (callback) callback(code == 0 ? reply.errorCode : code, code == 0 ? reply.result.deviceGroupId : "");
    };
    call.send(gateway_);
}

void HalvoTourRoundComm::deleteDeviceGroup(const std::string& deviceGroupId, ResultCallback callback) {
    CloudCall call = callOf(kDeletePath, djson::dumpCompact(Json{{"deviceGroupId", deviceGroupId}}));
    call.onError = [callback](unsigned, int code) {
        if (callback) callback(code);
    };
    call.onSuccess = [callback](unsigned, const std::string&) {
        if (callback) callback(0);
    };
    call.send(gateway_);
}

void HalvoTourRoundComm::updateDeviceGroup(const TourGroup& group, ResultCallback callback) {
    Json body = groupBody(group);
    body["deviceGroupId"] = group.deviceGroupId;
    CloudCall call = callOf(kUpdatePath, djson::dumpCompact(body));
    call.onError = [callback](unsigned, int code) {
        if (callback) callback(code);
    };
    call.onSuccess = [callback](unsigned, const std::string&) {
        if (callback) callback(0);
    };
    call.send(gateway_);
}

void HalvoTourRoundComm::getDeviceGroupList(const std::string& enterpriseId, const std::string& projectId,
                                            GroupListCallback callback) {
    const bool version2 = !enterpriseId.empty();
    CloudCall call = callOf(version2 ? kListV2 : kListV1, scoped(Json::object(), enterpriseId, projectId));
    std::weak_ptr<HalvoTourRoundComm> weak = weak_from_this();
    call.onError = [weak, version2, projectId, callback](unsigned, int code) {
        auto self = weak.lock();
        if (version2 && self) return self->getDeviceGroupList("", projectId, callback);
        if (callback) callback(code, {});
    };
    call.onSuccessDocument = [callback](unsigned, Json& document) {
        GroupListReply reply;
        const int code = readCloudReply(kLogTag, document, reply);
        if (!callback) return;
        if (code != 0) return callback(code, {});
        for (TourGroup& g : reply.result.deviceGroupList) g.devices.clear();
        callback(reply.errorCode, reply.result.deviceGroupList);
    };
    call.send(gateway_);
}

void HalvoTourRoundComm::getDeviceListInGroup(std::string deviceGroupId, TourDeviceListCallbacks callbacks) {
    listings_.fetch_add(1, std::memory_order_acq_rel);
    pageCursor_.store(0, std::memory_order_release);
    receivedCount_.store(0, std::memory_order_release);
    requestDevicePage(deviceGroupId, 0, 0, 1, std::move(callbacks));
}

void HalvoTourRoundComm::endListing() {
    if (listings_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        pageCursor_.store(0, std::memory_order_release);
        receivedCount_.store(0, std::memory_order_release);
    }
}

void HalvoTourRoundComm::requestDevicePage(const std::string& deviceGroupId, int32_t cursor, int32_t received,
                                           int page, TourDeviceListCallbacks callbacks) {
    const Json body = {{"deviceGroupId", deviceGroupId}, {"orderId", cursor}, {"limit", kTourPageSize}};
    CloudCall call = callOf(kDevicesPath, djson::dumpCompact(body));
    std::weak_ptr<HalvoTourRoundComm> weak = weak_from_this();
    call.onError = [weak, callbacks](unsigned, int code) {
        if (auto self = weak.lock()) self->endListing();
        if (callbacks.onFinished) callbacks.onFinished(code);
    };
    call.onSuccessDocument = [weak, deviceGroupId, cursor, received, page, callbacks](unsigned, Json& document) {
        auto self = weak.lock();
        auto finish = [&](int code) {
            if (self) self->endListing();
            if (callbacks.onFinished) callbacks.onFinished(code);
        };
        if (!self) return finish(kTourObjectGone);
        DevicePageReply reply;
        if (readCloudReply(kLogTag, document, reply) != 0) return finish(kTourReplyUnreadable);
        const std::vector<TourDevice>& devices = reply.result.deviceList;
        const int64_t count = int64_t(received) + int64_t(devices.size());
        const int32_t nowReceived = int32_t(std::min<int64_t>(count, INT32_MAX));
        const int32_t next = devices.empty() ? cursor : std::max(nowReceived, devices.back().orderId);
        self->pageCursor_.store(next, std::memory_order_release);
        self->receivedCount_.store(nowReceived, std::memory_order_release);
        if (callbacks.onDevices) callbacks.onDevices(devices);
        if (next >= reply.result.currentOrderId) return finish(0);
        // A page that brings nothing below the group's end would be asked
        // for again without end.
        if (devices.empty() || page >= kMaxTourPages) return finish(kTourReplyUnreadable);
        self->requestDevicePage(deviceGroupId, next, nowReceived, page + 1, callbacks);
    };
    call.send(gateway_);
}

}  // namespace kbusiness::HalvoBusiness::tourRound
