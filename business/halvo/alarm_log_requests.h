#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "business/halvo/alert_message.h"
#include "net/gateway/request_delegate.h"
#include "net/gateway/service_gateway.h"

// The alarm log of the business cloud: pages of a project's or a device's
// log turned into message rows, the devices a user may query and those
// linked to one log, and read marks set in the cloud. Each call builds one
// JSON body, hands it to "service.smbCloud" and returns at once; its
// callback is called exactly once, never before the call returns.
//
// Threads: any thread may call. Callbacks run on the thread that completes
// the request (a network runner thread, or the gateway's worker for a
// request refused before it was sent); callers move results elsewhere
// themselves.
namespace kbusiness::HalvoBusiness::message {

constexpr const char* kLogTag = "messageCommunication";

constexpr const char* kQueryAlarmLogPath = "/korrin/logManager/v1/queryAlarmLog";
constexpr const char* kQueryAppAlarmLogPath = "/korrin/logManager/v3/app/queryAlarmLog";
constexpr const char* kPermittedDevicesPath = "/korrin/deviceManager/v2/getAllDeviceInfoWithPermission";
constexpr const char* kUnionDevicesPath = "/korrin/logManager/v2/getRecordUnionDeviceInfo";
constexpr const char* kSetLogReadPath = "/korrin/logManager/v1/setLogRead";
constexpr const char* kSetAppLogReadPath = "/korrin/logManager/v2/app/setLogRead";
constexpr const char* kSetLogReadForDevicePath = "/korrin/logManager/v2/app/setLogReadForDevice";
constexpr const char* kSetLogReadForProjectPath = "/korrin/logManager/v1/setLogReadForProject";
constexpr const char* kSetAppLogReadForProjectPath = "/korrin/logManager/v1/app/setLogReadForProject";

// Codes besides the gateway's, the reply check's and the cloud's own:
// a reply whose members have the wrong JSON kinds (no rows are passed on).
constexpr int kReplyUnreadable = -600004;

struct AlarmLogQuery {
    int64_t start = 0;  // offset of the page's first log
    int32_t limit = 100;  // logs per page; at most this many rows are taken from the reply
    std::string projectId;
    int32_t readMark = -1;   // 0 unread only, 1 read only, else no condition
    int64_t logTimeGe = -1;  // ms; a condition only when > 0
    int64_t logTimeLe = -1;  // ms; a condition only when > 0
    std::string logTimeOrder = "asc";
};

// The app query: its start is a LogID cursor on the cloud's side.
struct AppAlarmLogQuery : AlarmLogQuery {
    std::string devId;               // always sent, also when empty
    int32_t alarmMessageType = -1;   // sent only when 1 or 2
    int32_t screenWarningMark = -1;  // sent only when 0 or 1
    std::vector<std::string> chooseList;  // sent only when not empty
};

using AlarmLogCallback = std::function<void(int code, const std::vector<AlertMessage>& rows)>;
using DeviceIdsCallback = std::function<void(int code, const std::vector<std::string>& deviceIds)>;
using UnionDevicesCallback =
    std::function<void(int code, const std::vector<std::pair<std::string, std::string>>& devices)>;
using CodeCallback = std::function<void(int code)>;
using GatewayPtr = std::shared_ptr<knet::gateway::ServiceGateway>;

// The gateway of SMBServiceGateWayContext, which every call uses by default.
GatewayPtr businessGateway();

// The request bodies, compact with sorted keys.
std::string alarmLogQueryBody(const AlarmLogQuery& query);
std::string appAlarmLogQueryBody(const AppAlarmLogQuery& query);

void queryAlarmLog(const AlarmLogQuery& query, AlarmLogCallback callback, const GatewayPtr& gateway = businessGateway());
void queryAppAlarmLog(const AppAlarmLogQuery& query, AlarmLogCallback callback,
                      const GatewayPtr& gateway = businessGateway());
// Only the "deviceIndex" of each device, in reply order.
void getAllDeviceInfoWithPermission(const std::string& projectId, DeviceIdsCallback callback,
                                    const GatewayPtr& gateway = businessGateway());
// (id, name) of each linked device, in reply order.
void getRecordUnionDeviceInfo(const std::string& projectId, int64_t logId, UnionDevicesCallback callback,
                              const GatewayPtr& gateway = businessGateway());
void setLogRead(const std::string& projectId, const std::vector<int64_t>& logIds, CodeCallback callback,
                const GatewayPtr& gateway = businessGateway());
// "devId" is sent only when not empty.
void setAppLogRead(const std::string& projectId, const std::string& devId, const std::vector<int64_t>& logIds,
                   CodeCallback callback, const GatewayPtr& gateway = businessGateway());
void setLogReadForDevice(const std::string& projectId, const std::vector<std::string>& devIds,
                         CodeCallback callback, const GatewayPtr& gateway = businessGateway());
void setLogReadForProject(const std::string& projectId, bool appForm, CodeCallback callback,
                          const GatewayPtr& gateway = businessGateway());

// The completion of a request that returns no data: the callback gets the
// reply check's code (the transport's code, -1 without a body or a numeric
// "error_code", -10100 for a body that is not JSON, else "error_code").
knet::gateway::CompletionHandler noDataCompletion(CodeCallback callback);
// The completions of the two queries: the reply check, the envelope (-600004
// and no rows when a member has the wrong kind), then at most `limit` rows.
knet::gateway::CompletionHandler alarmLogCompletion(AlarmLogCallback callback, int32_t limit);
knet::gateway::CompletionHandler appAlarmLogCompletion(AlarmLogCallback callback, int32_t limit);

}  // namespace kbusiness::HalvoBusiness::message
