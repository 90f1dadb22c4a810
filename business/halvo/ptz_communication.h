#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/gateway/service_gateway.h"
#include "net/gateway/smb_cloud_request.h"
#include "net/utils/gateway_error_codes.h"
#include "util/threads/semaphore.h"

namespace kbusiness::HalvoBusiness::ptz {

// Moves a PTZ camera through the business platform, synchronously: the PTZ
// panel makes one for each command and gets the reply check's code back.
//
// Threads: any thread but the gateway's (whose worker must run the reply
// handler the caller waits for). One exchange at a time per object. The
// reply handler runs on the gateway's side and reaches the object only
// through a weak reference, so an object gone before its reply is not
// touched.
class PTZCommunication : public std::enable_shared_from_this<PTZCommunication> {
public:
    static constexpr const char* kMotionCtrlPath = "/korrin/ptz/v1/motionCtrl";
    // The caller gives up after this long even if the gateway never
    // answered (it ends every request at its own time-out first).
    static constexpr int64_t kSyncWaitLimitMs = 2 * knet::gateway::SMBCloudRequest::kTimeoutMs + 5000;

    // On the business gateway (SMBServiceGateWayContext), or on `gateway`;
    // `waitLimitMs` bounds each sendSync.
    PTZCommunication();
    explicit PTZCommunication(std::shared_ptr<knet::gateway::ServiceGateway> gateway,
                              int64_t waitLimitMs = kSyncWaitLimitMs);
    // Wakes one waiter first.
    ~PTZCommunication();
    PTZCommunication(const PTZCommunication&) = delete;
    PTZCommunication& operator=(const PTZCommunication&) = delete;

    // The body {"direction", "id", "speed", "startOrNot"}: speed is speed/7
    // in single precision as a six-decimal text (locale-free).
    int32_t motionCtrl(const std::string& deviceId, int32_t direction, bool start, int32_t speed);
    // Sends `body` to `path` and waits for the reply check's code: that
    // code, or knet::aio::error::kTimeout when no reply came within the wait
    // limit (the request is then cancelled). Needs a shared owner
    // (std::make_shared); without one it returns kNotShared.
    int32_t sendSync(const std::string& path, const std::string& body);

    // sendSync on an object that no shared pointer owns.
    static constexpr int32_t kNotShared = knet::gateway::error::kNotSendable;

    // The speed text of motionCtrl (exposed for its tests).
    static std::string speedText(int32_t speed);

private:
    std::shared_ptr<knet::gateway::ServiceGateway> gateway_;
    int64_t waitLimitMs_;
    std::shared_ptr<kutil::threads::Semaphore> semaphore_;
};

}  // namespace kbusiness::HalvoBusiness::ptz
