#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "business/halvo/halvo_device_cloud_response.h"
#include "business/halvo/halvo_device_detail.h"
#include "business/halvo/platform_request.h"
#include "net/gateway/request_delegate.h"
#include "net/gateway/service_gateway.h"
#include "net/gateway/smb_cloud_request.h"
#include "util/threads/semaphore.h"

namespace kbusiness::HalvoBusiness {

// Requests about devices to the business cloud ("service.smbCloud"), and the
// management platform's device details built on them.
//
// Threads: any thread may call every operation. The synchronous forms block
// their caller until the reply has been read (or the gateway gave up on the
// request) and must not run on the gateway's worker thread. Handlers and
// callbacks of the asynchronous forms run on the thread that completes the
// request: a network runner thread for a reply, the gateway worker for a
// request refused before it was sent.
class HalvoDeviceCloudReqService : public std::enable_shared_from_this<HalvoDeviceCloudReqService> {
public:
    using DetailCallback = std::function<void(int32_t code, HalvoDeviceDetail& detail)>;

    static constexpr const char* kServiceName = kPlatformService;
    static constexpr int64_t kTimeoutMs = knet::gateway::SMBCloudRequest::kTimeoutMs;
    // A synchronous caller gives up after this long even if the gateway never
    // answered; the request is then cancelled and reported without body.
    static constexpr int64_t kSyncWaitLimitMs = 2 * kTimeoutMs + 5000;
    static constexpr const char* kDetailPathV1 = "/korrin/deviceManager/v1/getDeviceDetails";
    static constexpr const char* kDetailPathV2 = "/korrin/deviceManager/v2/getDeviceDetails";

    // A service on the business gateway (SMBServiceGateWayContext).
    static std::shared_ptr<HalvoDeviceCloudReqService> create();
    // A service on `gateway`, which must carry a "service.smbCloud".
    static std::shared_ptr<HalvoDeviceCloudReqService> create(
        std::shared_ptr<knet::gateway::ServiceGateway> gateway);

    // Sends a POST of `body` to `path` and hands the raw outcome to `handler`;
    // returns the gateway's request id. The same send as CloudCall's
    // (sendPlatformRequest).
    uint32_t sendCloudRequest(const std::string& path, const std::string& body,
                              knet::gateway::CompletionHandler handler);
    // Sends the same request and waits for its reply, read by
    // parseCloudResponse into a response that starts at code 1.
    HalvoDeviceCloudResponse requestCloudSync(const std::string& path, const std::string& body);

    // The device's details, mapped into `detail`; returns the reply's code,
    // or -600004 for a reply of the wrong shape (then `detail` is unchanged).
    int32_t getDeviceDetail(bool useVersion2, const std::string& deviceId,
                            HalvoDeviceDetail& detail);
    // The same without waiting: `callback` gets the code and a detail mapped
    // onto the defaults. Returns the gateway's request id.
    uint32_t getDeviceDetailAsync(bool useVersion2, const std::string& deviceId,
                                  DetailCallback callback);
    // Cancels a request of this service's gateway; its handler is not called.
    void cancelCloudRequest(uint32_t id);

    // Reads the reply envelope into `response` (whose code the caller has
    // preset): no body -600003; not JSON, not an object, no "error_code" or
    // one that is not a number or a text with a leading decimal number
    // -600004; otherwise "error_code", and "result" when there is one.
    static void parseCloudResponse(const std::shared_ptr<std::string>& body,
                                   HalvoDeviceCloudResponse& response);
    // Maps a successful response into `detail`: scalars are set (an absent
    // member resets its default), the lists are appended to. Returns the
    // response's code; -600004, leaving `detail` as it was, when a member of
    // "result" has the wrong kind. A failed response leaves `detail` alone.
    static int32_t mapDeviceDetail(bool useVersion2, const HalvoDeviceCloudResponse& response,
                                   HalvoDeviceDetail& detail);
    // The compact request body: {"deviceIndex": id} or {"devId": id}.
    static std::string detailRequestBody(bool useVersion2, const std::string& deviceId);

private:
    explicit HalvoDeviceCloudReqService(std::shared_ptr<knet::gateway::ServiceGateway> gateway);

    std::shared_ptr<kutil::threads::Semaphore> requestSemaphore();

    const std::shared_ptr<knet::gateway::ServiceGateway> gateway_;
    // Guards semaphore_, made by the first synchronous request.
    std::mutex semaphoreMutex_;
    std::shared_ptr<kutil::threads::Semaphore> semaphore_;
};

}  // namespace kbusiness::HalvoBusiness
