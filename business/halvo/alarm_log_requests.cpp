#include "business/halvo/alarm_log_requests.h"

#include <algorithm>
#include <tuple>

#include <nlohmann/json.hpp>

#include "business/device/json/dump.h"
#include "business/device/json/text_rules.h"
#include "business/halvo/alarm_log_records.h"
#include "business/halvo/alarm_type_names.h"
#include "business/halvo/cloud_reply_reader.h"
#include "business/halvo/parse_cloud_error_code.h"
#include "business/halvo/platform_request.h"
#include "net/gateway/smb_service_gate_way_context.h"

namespace kbusiness::HalvoBusiness::message {

namespace {

using Json = nlohmann::json;
namespace djson = kbusiness::device::json;

// The filter members both queries share.
Json filterOf(const AlarmLogQuery& q) {
    Json filter = Json::object();
    filter["projectId"] = q.projectId;
    if (q.readMark == 0 || q.readMark == 1) filter["readMark"] = q.readMark;
    if (q.logTimeGe > 0) filter["logTimeGe"] = q.logTimeGe;
    if (q.logTimeLe > 0) filter["logTimeLe"] = q.logTimeLe;
    return filter;
}

std::string bodyOf(const AlarmLogQuery& q, Json filter) {
    Json body = Json::object();
    body["start"] = q.start;
    body["limit"] = q.limit;
    body["filterAnd"] = std::move(filter);
    body["sort"] = Json::array({Json{{"logTime", q.logTimeOrder}}});
    return djson::dumpCompact(body);
}

// The rows a page may give: never more than the page asked for.
size_t rowBound(int32_t limit) { return limit > 0 ? size_t(limit) : 0; }

AlertMessage rowOf(AlarmLogRecord& r) {
    AlertMessage m;
    m.logId = djson::leadingInt64(r.logId);
    m.logTime = djson::leadingInt64(r.logTime);
    std::tie(m.messageType, m.messageSubType) = alarmTypeByName(r.alarmName);
    m.iconId = 0;
    m.readMark = r.readMark == 1;
    m.screenWarningMark = r.screenWarningMark == 1;
    m.linkageVideoMark = r.videoMark == 1;
    m.deviceType = deviceTypeByName(r.triggerSourceType);
    m.deviceId = std::move(r.sourceId);
    m.projectId = std::move(r.projectId);
    m.deviceName = std::move(r.alarmObj);
    m.messageContent = std::move(r.alarmContent);
    return m;
}

AlertMessage rowOf(AppAlarmLogRecord& r) {
    AlertMessage m;
    m.logId = djson::leadingInt64(r.logId);
    m.logTime = djson::leadingInt64(r.logTime);
    m.deviceTime = djson::leadingInt64(r.msgTime);
    m.messageType = r.msgType;
    m.messageSubType = r.msgSubType;
    m.readMark = r.readMark == 1;
    m.screenWarningMark = r.screenWarningMark == 1;
    m.linkageVideoMark = r.videoMark == 1;
    m.cloudStorageStatus = r.cloudStorageStatus;
    m.deviceType = deviceTypeByName(r.devType);
    m.deviceId = std::move(r.devId);
    m.projectId = std::move(r.projectId);
    m.enterpriseId = std::move(r.enterpriseId);
    m.deviceName = std::move(r.devName);
    m.messageContent = std::move(r.content);
    m.baseUrl = std::move(r.cloudResources.baseUrl);
    m.names = std::move(r.cloudResources.names);
    m.resources = std::move(r.resources);
    return m;
}

std::vector<AlarmLogRecord>& logsOf(AlarmLogReply& reply) { return reply.result.list; }
std::vector<AppAlarmLogRecord>& logsOf(AppAlarmLogReply& reply) { return reply.result.appLogResultVOList; }

// The completion of a request with data: the reply check, then the
// envelope, then `take` builds the result from it. A failure (or an
// envelope of the wrong shape, -600004) reaches the callback with an empty
// result; no exception leaves the completing thread.
template <class Reply, class Result, class Take>
knet::gateway::CompletionHandler dataCompletion(std::function<void(int, const Result&)> callback, Take take) {
    return [callback = std::move(callback), take = std::move(take)](
               uint32_t, knet::gateway::Error error, std::shared_ptr<knet::gateway::Response>,
               std::shared_ptr<std::string> body) {
        Json document;
        int code = parseCloudErrorCode(kLogTag, error.code, body, document);
        Result result;
        if (code == 0) {
            Reply reply;
            code = readCloudReply(kLogTag, document, reply);
            if (code == 0) take(reply, result);
        }
        if (callback) callback(code, code == 0 ? result : Result());
    };
}

template <class Reply>
knet::gateway::CompletionHandler logCompletion(AlarmLogCallback callback, int32_t limit) {
    return dataCompletion<Reply, std::vector<AlertMessage>>(
        std::move(callback), [bound = rowBound(limit)](Reply& reply, std::vector<AlertMessage>& rows) {
            auto& logs = logsOf(reply);
            const size_t taken = std::min(logs.size(), bound);
            rows.reserve(taken);
            for (size_t i = 0; i < taken; ++i) rows.push_back(rowOf(logs[i]));
        });
}

void send(const GatewayPtr& gateway, const char* path, const Json& body, knet::gateway::CompletionHandler handler) {
    sendPlatformRequest(gateway, path, djson::dumpCompact(body), std::move(handler));
}

Json integers(const std::vector<int64_t>& ids) {
    Json list = Json::array();
    for (int64_t id : ids) list.push_back(id);
    return list;
}

}  // namespace

GatewayPtr businessGateway() { return kbusiness::gateway::SMBServiceGateWayContext::instance().gateway(); }

std::string alarmLogQueryBody(const AlarmLogQuery& query) { return bodyOf(query, filterOf(query)); }

std::string appAlarmLogQueryBody(const AppAlarmLogQuery& query) {
    Json filter = filterOf(query);
    filter["devId"] = query.devId;
    if (query.screenWarningMark == 0 || query.screenWarningMark == 1)
        filter["screenWarningMark"] = query.screenWarningMark;
    if (query.alarmMessageType == 1 || query.alarmMessageType == 2)
        filter["alarmMessageType"] = query.alarmMessageType;
    if (!query.chooseList.empty()) filter["chooseList"] = query.chooseList;
    return bodyOf(query, std::move(filter));
}

void queryAlarmLog(const AlarmLogQuery& query, AlarmLogCallback callback, const GatewayPtr& gateway) {
    sendPlatformRequest(gateway, kQueryAlarmLogPath, alarmLogQueryBody(query),
                        alarmLogCompletion(std::move(callback), query.limit));
}

void queryAppAlarmLog(const AppAlarmLogQuery& query, AlarmLogCallback callback, const GatewayPtr& gateway) {
    sendPlatformRequest(gateway, kQueryAppAlarmLogPath, appAlarmLogQueryBody(query),
                        appAlarmLogCompletion(std::move(callback), query.limit));
}

void getAllDeviceInfoWithPermission(const std::string& projectId, DeviceIdsCallback callback,
                                    const GatewayPtr& gateway) {
    send(gateway, kPermittedDevicesPath, {{"projectId", projectId}, {"permissionType", "queryAlarmLog"}},
         dataCompletion<PermittedDeviceReply, std::vector<std::string>>(
             std::move(callback), [](PermittedDeviceReply& reply, std::vector<std::string>& ids) {
                 for (PermittedDeviceRecord& d : reply.result.list) ids.push_back(std::move(d.deviceIndex));
             }));
}

void getRecordUnionDeviceInfo(const std::string& projectId, int64_t logId, UnionDevicesCallback callback,
                              const GatewayPtr& gateway) {
    using Devices = std::vector<std::pair<std::string, std::string>>;
    send(gateway, kUnionDevicesPath, {{"projectId", projectId}, {"logId", logId}},
         dataCompletion<UnionDeviceReply, Devices>(std::move(callback), [](UnionDeviceReply& reply, Devices& out) {
             for (UnionDeviceRecord& d : reply.result)
                 out.emplace_back(std::move(d.unionDevId), std::move(d.unionDevName));
         }));
}

void setLogRead(const std::string& projectId, const std::vector<int64_t>& logIds, CodeCallback callback,
                const GatewayPtr& gateway) {
    send(gateway, kSetLogReadPath, {{"projectId", projectId}, {"idList", integers(logIds)}, {"readMark", 1}},
         noDataCompletion(std::move(callback)));
}

void setAppLogRead(const std::string& projectId, const std::string& devId, const std::vector<int64_t>& logIds,
                   CodeCallback callback, const GatewayPtr& gateway) {
    Json body{{"projectId", projectId}, {"idList", integers(logIds)}};
    if (!devId.empty()) body["devId"] = devId;
    send(gateway, kSetAppLogReadPath, body, noDataCompletion(std::move(callback)));
}

void setLogReadForDevice(const std::string& projectId, const std::vector<std::string>& devIds,
                         CodeCallback callback, const GatewayPtr& gateway) {
    send(gateway, kSetLogReadForDevicePath, {{"projectId", projectId}, {"devIdList", Json(devIds)}},
         noDataCompletion(std::move(callback)));
}

void setLogReadForProject(const std::string& projectId, bool appForm, CodeCallback callback,
                          const GatewayPtr& gateway) {
    send(gateway, appForm ? kSetAppLogReadForProjectPath : kSetLogReadForProjectPath,
         {{"projectId", projectId}, {"containChildProject", 0}}, noDataCompletion(std::move(callback)));
}

knet::gateway::CompletionHandler alarmLogCompletion(AlarmLogCallback callback, int32_t limit) {
    return logCompletion<AlarmLogReply>(std::move(callback), limit);
}

knet::gateway::CompletionHandler appAlarmLogCompletion(AlarmLogCallback callback, int32_t limit) {
    return logCompletion<AppAlarmLogReply>(std::move(callback), limit);
}

knet::gateway::CompletionHandler noDataCompletion(CodeCallback callback) {
    return [callback = std::move(callback)](uint32_t, knet::gateway::Error error,
                                            std::shared_ptr<knet::gateway::Response>,
                                            std::shared_ptr<std::string> body) {
        const int code = parseCloudErrorCode(kLogTag, error.code, body);
        if (callback) callback(code);
    };
}

}  // namespace kbusiness::HalvoBusiness::message
