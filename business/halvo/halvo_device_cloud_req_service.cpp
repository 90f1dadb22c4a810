#include "business/halvo/halvo_device_cloud_req_service.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include "business/device/json/dump.h"
#include "business/device/json/record_io.h"
#include "business/halvo/device_detail_reply_v1.h"
#include "business/halvo/device_detail_reply_v2.h"
#include "business/halvo/platform_request.h"
#include "net/gateway/bounded_json.h"
#include "net/gateway/gateway_error.h"
#include "net/gateway/smb_service_gate_way_context.h"
#include "net/utils/log_redaction.h"
#include "util/log/log.h"

namespace kbusiness::HalvoBusiness {

namespace {

using Json = nlohmann::json;
namespace gwerror = knet::gateway::error;

constexpr const char* kTag = "HalvoDeviceCloudReq";

// The outcome of one synchronous request, shared between its waiting caller
// and the handler, so that a handler that comes after the caller has given
// up writes nowhere it should not. Guarded by the semaphore's mutex.
struct SyncState {
    bool done = false;
    HalvoDeviceCloudResponse response;
};

bool fitsInt32(int64_t value) {
    return value >= std::numeric_limits<int32_t>::min() &&
           value <= std::numeric_limits<int32_t>::max();
}

// "error_code" as a code: an integer as it is, a fraction cut toward zero,
// a text by its leading decimal number (after blanks, with an optional
// sign). False for every other kind, for a text without digits and for a
// value outside the 32-bit range: such a reply says nothing usable.
bool readErrorCode(const Json& value, int32_t& code) {
    switch (value.type()) {
    case Json::value_t::number_integer: {
        const int64_t v = value.get<int64_t>();
        if (!fitsInt32(v)) return false;
        code = static_cast<int32_t>(v);
        return true;
    }
    case Json::value_t::number_unsigned: {
        const uint64_t v = value.get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
        code = static_cast<int32_t>(v);
        return true;
    }
    case Json::value_t::number_float: {
        const double t = std::trunc(value.get<double>());
        if (!std::isfinite(t) || t < std::numeric_limits<int32_t>::min() ||
            t > std::numeric_limits<int32_t>::max()) {
            return false;
        }
        code = static_cast<int32_t>(t);
        return true;
    }
    case Json::value_t::string: {
        const std::string& text = value.get_ref<const std::string&>();
        size_t i = 0;
        while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
        const char* begin = text.data() + i;
        const char* end = text.data() + text.size();
        if (begin < end && *begin == '+') ++begin;  // from_chars takes "-" only
        int32_t parsed = 0;
        const auto r = std::from_chars(begin, end, parsed);
        if (r.ec != std::errc()) return false;
        code = parsed;
        return true;
    }
    default:
        return false;
    }
}

template <class Reply>
bool readReply(const Json& result, Reply& reply) {
    device::json::RefusedMember why;
    if (device::json::isOk(device::json::read(result, reply, &why))) return true;
    device::json::logRefusedRecord<Reply>(kTag, gwerror::kReplyNotJson, why);
    return false;
}

void mapVersion2(const DeviceDetailReplyV2& reply, HalvoDeviceDetail& detail) {
    detail.mac = reply.mac;
    detail.ip = reply.ip;
    detail.deviceName = reply.deviceName;
    detail.firmwareVersion = reply.firmwareVer;
    detail.hardwareVersion = reply.hardwareVer;
    detail.deviceModel = reply.deviceModel;
    detail.parentId = reply.parentId;
    detail.deviceStatus = reply.deviceStatus;
    const auto& extend = reply.extendInfo;
    detail.password = extend.password;
    detail.protocol = extend.protocol;
    detail.channel = extend.channel;
    detail.ipcNum = extend.ipcNum;
    for (const auto& ipc : extend.ipcList) detail.ipcList.push_back({ipc.deviceIndex, ipc.channel});
    const auto& preview = extend.previewCapability;
    if (preview.multiSensor == "1") {
        for (const auto& c : preview.channelInfoVos) {
            detail.channelInfos.push_back({c.channelName, c.channelId, c.sensorType, c.msgPush});
        }
    }
}

void mapVersion1(const DeviceDetailReplyV1& reply, HalvoDeviceDetail& detail) {
    detail.mac = reply.ethernet;
    detail.ip = reply.ip;
    detail.password = reply.password;
    detail.protocol = reply.protocol;
    detail.deviceName = reply.deviceName;
    detail.firmwareVersion = reply.firmVersion;
    detail.hardwareVersion = reply.hardVersion;
    detail.deviceModel = reply.deviceModel;
    detail.parentId = reply.parentId;
    detail.deviceType = reply.deviceType;
    detail.channel = reply.channel;
    detail.deviceStatus = reply.deviceStatus;
    detail.ipcNum = reply.ipcNum;
    for (const auto& ipc : reply.ipcList) detail.ipcList.push_back({ipc.devId, ipc.channel});
}

void logReply(const std::string& path, const std::shared_ptr<std::string>& body, int32_t code) {
    if (kutil::Log::level() > kutil::Log::Verbose) return;
    kutil::Log::print(kutil::Log::Verbose, kTag, "reply of %s, code %d: %s\n", path.c_str(),
                      static_cast<int>(code),
                      body ? knet::utils::redactBody(*body).c_str() : "(no body)");
}

}  // namespace

std::shared_ptr<HalvoDeviceCloudReqService> HalvoDeviceCloudReqService::create() {
    return create(kbusiness::gateway::SMBServiceGateWayContext::instance().gateway());
}

std::shared_ptr<HalvoDeviceCloudReqService> HalvoDeviceCloudReqService::create(
    std::shared_ptr<knet::gateway::ServiceGateway> gateway) {
    return std::shared_ptr<HalvoDeviceCloudReqService>(
        new HalvoDeviceCloudReqService(std::move(gateway)));
}

HalvoDeviceCloudReqService::HalvoDeviceCloudReqService(
    std::shared_ptr<knet::gateway::ServiceGateway> gateway)
    : gateway_(std::move(gateway)) {}

std::shared_ptr<kutil::threads::Semaphore> HalvoDeviceCloudReqService::requestSemaphore() {
    std::lock_guard<std::mutex> lock(semaphoreMutex_);
    if (!semaphore_) semaphore_ = kutil::threads::Semaphore::create();
    return semaphore_;
}

uint32_t HalvoDeviceCloudReqService::sendCloudRequest(const std::string& path,
                                                      const std::string& body,
                                                      knet::gateway::CompletionHandler handler) {
    return sendPlatformRequest(gateway_, path, body, std::move(handler));
}

HalvoDeviceCloudResponse HalvoDeviceCloudReqService::requestCloudSync(const std::string& path,
                                                                      const std::string& body) {
    auto semaphore = requestSemaphore();
    auto state = std::make_shared<SyncState>();
    state->response.code = 1;
    const uint32_t id =
        sendCloudRequest(path, body,
                         [semaphore, state, path](uint32_t, knet::gateway::Error,
                                                  std::shared_ptr<knet::gateway::Response>,
                                                  std::shared_ptr<std::string> replyBody) {
                             HalvoDeviceCloudResponse parsed;
                             parsed.code = 1;
                             parseCloudResponse(replyBody, parsed);
                             logReply(path, replyBody, parsed.code);
                             {
                                 std::lock_guard<std::mutex> lock(semaphore->mutex);
                                 if (state->done) return;
                                 state->response = std::move(parsed);
                                 state->done = true;
                             }
                             // Every waiter re-checks its own request, so several synchronous
                             // callers of one object never take each other's wake-up.
                             semaphore->notifyAll();
                         });

    std::unique_lock<std::mutex> lock(semaphore->mutex);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kSyncWaitLimitMs);
    if (!semaphore->cond.wait_until(lock, deadline, [&state] { return state->done; })) {
        // The gateway ends every request it holds; this is the last resort
        // should a reply never come.
        state->done = true;
        state->response = HalvoDeviceCloudResponse{gwerror::kNoReplyBody, Json()};
        lock.unlock();
        kutil::Log::print(kutil::Log::Error, kTag, "cloud request %s got no answer in %lld ms\n",
                          path.c_str(), static_cast<long long>(kSyncWaitLimitMs));
        cancelCloudRequest(id);
        return state->response;
    }
    return std::move(state->response);
}

int32_t HalvoDeviceCloudReqService::getDeviceDetail(bool useVersion2, const std::string& deviceId,
                                                    HalvoDeviceDetail& detail) {
    const HalvoDeviceCloudResponse response = requestCloudSync(
        useVersion2 ? kDetailPathV2 : kDetailPathV1, detailRequestBody(useVersion2, deviceId));
    return mapDeviceDetail(useVersion2, response, detail);
}

uint32_t HalvoDeviceCloudReqService::getDeviceDetailAsync(bool useVersion2,
                                                          const std::string& deviceId,
                                                          DetailCallback callback) {
    const std::string path = useVersion2 ? kDetailPathV2 : kDetailPathV1;
    return sendCloudRequest(
        path, detailRequestBody(useVersion2, deviceId),
        [useVersion2, path, callback = std::move(callback)](
            uint32_t, knet::gateway::Error, std::shared_ptr<knet::gateway::Response>,
            std::shared_ptr<std::string> body) {
            HalvoDeviceCloudResponse response;
            response.code = 0;
            parseCloudResponse(body, response);
            logReply(path, body, response.code);
            HalvoDeviceDetail detail;
            const int32_t code = mapDeviceDetail(useVersion2, response, detail);
            if (callback) callback(code, detail);
        });
}

void HalvoDeviceCloudReqService::cancelCloudRequest(uint32_t id) {
    if (gateway_) gateway_->cancelRequestById(kServiceName, id);
}

void HalvoDeviceCloudReqService::parseCloudResponse(const std::shared_ptr<std::string>& body,
                                                    HalvoDeviceCloudResponse& response) {
    if (!body || body->empty()) {
        response.code = gwerror::kNoReplyBody;
        return;
    }
    Json parsed = knet::gateway::parseBoundedJson(*body);
    if (parsed.is_discarded() || !parsed.is_object()) {
        response.code = gwerror::kReplyNotJson;
        return;
    }
    auto errorCode = parsed.find("error_code");
    int32_t code = 0;
    if (errorCode == parsed.end() || !readErrorCode(*errorCode, code)) {
        response.code = gwerror::kReplyNotJson;
        return;
    }
    response.code = code;
    auto result = parsed.find("result");
    if (result != parsed.end()) response.result = std::move(*result);
}

int32_t HalvoDeviceCloudReqService::mapDeviceDetail(bool useVersion2,
                                                    const HalvoDeviceCloudResponse& response,
                                                    HalvoDeviceDetail& detail) {
    if (response.code != 0) return response.code;
    // Read into fresh records first: a refused reply changes nothing.
    if (useVersion2) {
        DeviceDetailReplyV2 reply;
        if (!readReply(response.result, reply)) return gwerror::kReplyNotJson;
        mapVersion2(reply, detail);
    } else {
        DeviceDetailReplyV1 reply;
        if (!readReply(response.result, reply)) return gwerror::kReplyNotJson;
        mapVersion1(reply, detail);
    }
    return 0;
}

std::string HalvoDeviceCloudReqService::detailRequestBody(bool useVersion2,
                                                          const std::string& deviceId) {
    Json body = Json::object();
    body[useVersion2 ? "deviceIndex" : "devId"] = deviceId;
    return device::json::dumpCompact(body);
}

}  // namespace kbusiness::HalvoBusiness
