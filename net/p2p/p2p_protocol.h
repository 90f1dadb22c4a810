#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/aio/monotonic_clock.h"
#include "net/gateway/device_generic_config_request.h"
#include "net/gateway/http_response.h"
#include "net/gateway/request.h"
#include "net/p2p/locked_buffer.h"
#include "net/p2p/p2p_client_info.h"
#include "net/p2p/p2p_log_info.h"
#include "net/p2p/p2p_params.h"
#include "net/p2p/p2p_protocol_http_msg.h"
#include "net/p2p/p2p_protocol_var.h"
#include "net/p2p/p2p_reports.h"
#include "net/p2p/p2p_server_info.h"
#include "util/container/msg_queue.h"
#include "util/error_holder.h"
#include "util/threads/semaphore.h"

namespace knet::p2p {

// Bytes a protocol took from the send buffer, or the error that stopped it.
struct SendResult {
    int32_t accepted = 0;
    int32_t error = 0;
};

// One connection attempt of a P2P service. A passive stage machine: the
// owning service calls a step operation whenever nextTimeout() has passed or
// a message is queued; every step begins with stepBegin(), which expires a
// timed wait and runs the queued replies in arrival order.
//
// Threads: every operation runs on the thread that steps the owning service,
// except postMessage/postHttpMessage (and the gateway completion that calls
// them), which may run on any thread: the queue is locked, and completions
// hold the protocol only weakly, so one arriving after its destruction is
// dropped.
class P2PProtocol : public std::enable_shared_from_this<P2PProtocol> {
public:
    enum Stage : int32_t {
        kIdle = 0,
        kFinish = 1,
        kError = 2,
        kWait = 3,
        kCustom = 4,
    };

    P2PProtocol();
    virtual ~P2PProtocol();
    P2PProtocol(const P2PProtocol&) = delete;
    P2PProtocol& operator=(const P2PProtocol&) = delete;

    virtual kutil::ErrorHolder init(std::shared_ptr<P2PParams> params,
                                    std::shared_ptr<P2PClientInfo> clientInfo,
                                    std::shared_ptr<P2PServerInfo> serverInfo);
    // True when the protocol may be stopped at once.
    virtual bool stop();
    virtual int64_t nextTimeout();
    virtual SendResult send(const char* data, int32_t length) = 0;
    virtual void setTimeout(int64_t ms) = 0;
    virtual void refreshLifeTime() = 0;
    virtual void fillAdditionalInfos(P2PAdditionalInfos& infos) = 0;
    virtual kutil::ErrorHolder connectStep() = 0;
    virtual kutil::ErrorHolder connectedStep() = 0;
    // 600203: not done yet; any other result: done.
    virtual kutil::ErrorHolder stopStep() = 0;
    virtual void errorDetail(int32_t code, int32_t& primary, int32_t& secondary);
    virtual void setRecvBuffer(std::shared_ptr<LockedBuffer> buffer) = 0;
    virtual std::string name() = 0;
    virtual std::shared_ptr<P2PLogInfo> logInfo() = 0;
    virtual void useAlternateAccess();
    virtual void useSharedAccess();
    virtual void useDefaultAccess();
    virtual kutil::ErrorHolder onErrorMessage(const std::shared_ptr<P2PProtocolHttpMsg>& msg);
    // Judges a reply's HTTP status: success handles it, 600201 drops it,
    // -600202 rejects it for its status, other codes fail the attempt.
    virtual kutil::ErrorHolder checkResponse(const std::shared_ptr<gateway::HTTPResponse>& response,
                                             const std::shared_ptr<P2PProtocolHttpMsg>& msg) = 0;
    virtual void handleReply(const std::shared_ptr<P2PProtocolHttpMsg>& msg) = 0;
    virtual void buildClientDescription();
    virtual std::string stageName(int32_t stage);

    void changeStage(int32_t newStage);
    // 600203 when the step goes on with its own per-stage work; success in
    // Finish; errorCode in Error.
    kutil::ErrorHolder stepBegin(int32_t initialStage);
    void startWait(int32_t targetStage, int64_t durationMs, bool dropQueue);
    void cancelWait();
    void resetStage(bool keepStage);
    bool postMessage(std::shared_ptr<kutil::container::Message> msg);
    // Asked on the stepping thread before a reply is handled: false drops
    // the reply without a trace (the stage stays as it is).
    using ReplyGate = std::function<bool(P2PProtocol&)>;
    bool postHttpMessage(std::shared_ptr<P2PProtocolHttpMsg> msg, ReplyGate gate = {});
    void handleHttpMessage(const std::shared_ptr<P2PProtocolHttpMsg>& msg);
    // A message whose callback moves this protocol, if it still exists, to Finish.
    std::shared_ptr<kutil::container::CallbackMessage> makeFinishingMessage();
    void sendViaGateway(const std::string& serviceName, std::shared_ptr<gateway::Request> request,
                        ReplyGate gate = {});
    void sendDeviceRequest(std::shared_ptr<std::string> body);
    // The business cloud's form when the parameters ask for it, unless
    // `plainForm`: then always a DeviceConfigRequest.
    std::shared_ptr<gateway::DeviceGenericConfigRequest> buildDeviceRequest(
        std::shared_ptr<std::string> body, bool plainForm = false);
    void sendCloudRequest(std::shared_ptr<std::string> body, const std::string& path);
    void requestRelayServerKey(const std::string& target, int kind, std::shared_ptr<std::string> body,
                               const std::string& token);
    std::shared_ptr<P2PProtocolVar> getVar() const { return var; }
    int32_t effectiveStage() const;
    void setSemaphore(std::shared_ptr<kutil::threads::Semaphore> semaphore);
    static std::string relayUrlPath(int kind);

    // Tests put their own steady clock in; milliseconds.
    void setClock(aio::MonotonicClock clock) { clock_ = std::move(clock); }
    int64_t now() const { return clock_(); }

    // Read by the service and by tests.
    int32_t currentStage() const { return stage; }
    int32_t lastStage() const { return previousStage; }
    int32_t currentError() const { return errorCode; }
    int32_t rejectedStatus() const { return firstHttpStatus; }
    int32_t rejectedExtra() const { return httpStatusExtra; }
    int32_t pendingWaitTarget() const { return waitTarget; }
    int queuedMessages() const { return queue.size(); }

    // The gateway's tag for the requests of this layer.
    static constexpr int kGatewayTag = 2;
    static constexpr int64_t kCloudRequestTimeoutMs = 30000;

protected:
    std::shared_ptr<P2PClientInfo> clientInfo;
    std::shared_ptr<P2PServerInfo> serverInfo;
    std::shared_ptr<P2PParams> params;
    kutil::container::MsgQueue queue;
    std::shared_ptr<kutil::threads::Semaphore> notifySemaphore;
    int32_t errorCode = 0;
    int32_t firstHttpStatus = 0;
    int32_t httpStatusExtra = 0;
    std::shared_ptr<P2PProtocolVar> var;
    // Atomic: a completion posted from the gateway's thread sets it to 0.
    std::atomic<int64_t> stepTimeout{0};
    int32_t waitTarget = 1;
    bool dropQueueOnWake = true;
    int64_t waitDuration = 0;
    int64_t waitStart = 0;
    int32_t stage = kIdle;
    int32_t previousStage = 0;

private:
    void runQueued();

    aio::MonotonicClock clock_;
};

}  // namespace knet::p2p
