#include "net/p2p/p2p_protocol.h"

#include <climits>
#include <utility>

#include "net/gateway/biz_cloud_request.h"
#include "net/gateway/device_config_request.h"
#include "net/gateway/request_delegate.h"
#include "net/gateway/service_gateway.h"
#include "net/gateway/smb_cloud_request.h"
#include "net/gateway/smb_device_config_request.h"
#include "net/p2p/p2p_error.h"
#include "util/log/log.h"

namespace knet::p2p {

namespace {

constexpr const char* kTag = "p2p";
constexpr int64_t kOnlyOnMessage = INT64_MAX;

// Waits toward one of these custom stages; lower targets mean "no wait".
constexpr int32_t kFirstWaitTarget = 4;

}  // namespace

P2PProtocol::P2PProtocol() : queue(0, true), clock_(aio::monotonicMs) {}

P2PProtocol::~P2PProtocol() = default;

kutil::ErrorHolder P2PProtocol::init(std::shared_ptr<P2PParams> p, std::shared_ptr<P2PClientInfo> c,
                                     std::shared_ptr<P2PServerInfo> s) {
    params = std::move(p);
    clientInfo = std::move(c);
    serverInfo = std::move(s);
    if (params && params->alternateAccess) {
        useAlternateAccess();
    } else if (params && params->share) {
        useSharedAccess();
    } else {
        useDefaultAccess();
    }
    buildClientDescription();
    return nullptr;
}

bool P2PProtocol::stop() { return true; }

int64_t P2PProtocol::nextTimeout() {
    if (queue.size() > 0) return 0;
    if (waitTarget < kFirstWaitTarget) return stepTimeout;
    int64_t remaining = waitStart + waitDuration - now();
    if (remaining < 0) remaining = 0;
    const int64_t step = stepTimeout.load();
    return remaining < step ? remaining : step;
}

void P2PProtocol::errorDetail(int32_t code, int32_t& primary, int32_t& secondary) {
    if (code == error::kHttpStatus) {
        primary = firstHttpStatus;
        secondary = httpStatusExtra;
    } else {
        primary = code;
    }
}

void P2PProtocol::useAlternateAccess() {
    if (var) var->accessKind = 2;
}
void P2PProtocol::useSharedAccess() {
    if (var) var->accessKind = 1;
}
void P2PProtocol::useDefaultAccess() {
    if (var) var->accessKind = 0;
}

kutil::ErrorHolder P2PProtocol::onErrorMessage(const std::shared_ptr<P2PProtocolHttpMsg>& msg) {
    errorCode = msg->error.code;
    kutil::Log::print(kutil::Log::Debug, kTag,
                      "stage: %d(%s), get errorCode from gateway, errorCode: %d\n", stage,
                      stageName(stage).c_str(), errorCode);
    changeStage(kError);
    return nullptr;
}

void P2PProtocol::buildClientDescription() {
    if (!var || !clientInfo) return;
    var->clientDescription = clientInfo->category + " " + clientInfo->appVer;
}

std::string P2PProtocol::stageName(int32_t s) {
    switch (s) {
    case kIdle: return "Idle";
    case kFinish: return "Finish";
    case kError: return "Error";
    case kWait: return "Wait";
    case kCustom: return "Custom";
    default: return "unknown";
    }
}

void P2PProtocol::changeStage(int32_t newStage) {
    if (stage != kWait && newStage != kWait) {
        kutil::Log::print(kutil::Log::Debug, kTag, "change stage from %d(%s) to %d(%s)\n", stage,
                          stageName(stage).c_str(), newStage, stageName(newStage).c_str());
    }
    if (newStage == kWait && stage != kWait) previousStage = stage;
    stage = newStage;
    if (newStage == kError || newStage == kWait) {
        stepTimeout = kOnlyOnMessage;
    } else {
        stepTimeout = 0;
        if (auto info = logInfo()) info->stage = newStage;
    }
}

kutil::ErrorHolder P2PProtocol::stepBegin(int32_t initialStage) {
    if (stage == kIdle && initialStage > 0) changeStage(initialStage);
    if (waitTarget >= kFirstWaitTarget && now() - waitStart >= waitDuration) {
        if (stage >= kWait) {
            changeStage(waitTarget);
            if (dropQueueOnWake) queue.clear();
        }
        waitTarget = 1;
        waitDuration = 0;
        waitStart = 0;
    }
    runQueued();
    if (stage == kFinish) return nullptr;
    if (stage == kError) return kutil::makeError(errorCode);
    return kutil::makeError(error::kInProgress);
}

void P2PProtocol::runQueued() {
    // Only this thread pops, so a non-empty count means pop() has a message.
    while (queue.size() > 0) {
        auto msg = queue.pop();
        if (auto cb = std::dynamic_pointer_cast<kutil::container::CallbackMessage>(msg)) cb->invoke();
    }
}

void P2PProtocol::startWait(int32_t targetStage, int64_t durationMs, bool dropQueue) {
    if (stage == kError) return;
    changeStage(kWait);
    if (targetStage != waitTarget) waitStart = now();
    waitTarget = targetStage;
    waitDuration = durationMs;
    dropQueueOnWake = dropQueue;
}

void P2PProtocol::cancelWait() {
    waitTarget = 1;
    waitDuration = 0;
    waitStart = 0;
}

void P2PProtocol::resetStage(bool keepStage) {
    if (!keepStage) stage = kIdle;
    cancelWait();
    queue.clear();
}

bool P2PProtocol::postMessage(std::shared_ptr<kutil::container::Message> msg) {
    // "Step at once" is set before the message is queued: the stepping
    // thread may take and handle it as soon as it is in the queue, and a
    // wait that handling starts must not be overwritten afterwards, or the
    // stepping thread steps without a pause until the wait runs out.
    stepTimeout = 0;
    return queue.push(std::move(msg));
}

bool P2PProtocol::postHttpMessage(std::shared_ptr<P2PProtocolHttpMsg> msg, ReplyGate gate) {
    std::weak_ptr<P2PProtocol> weak = weak_from_this();
    msg->callback = [weak, gate = std::move(gate)](std::shared_ptr<kutil::container::Message> m) {
        auto self = weak.lock();
        auto http = std::dynamic_pointer_cast<P2PProtocolHttpMsg>(m);
        if (!self || !http) return;
        if (gate && !gate(*self)) return;
        self->handleHttpMessage(http);
    };
    return postMessage(std::move(msg));
}

void P2PProtocol::handleHttpMessage(const std::shared_ptr<P2PProtocolHttpMsg>& msg) {
    if (stage == kWait && previousStage != 0) stage = previousStage;
    if (stage == kIdle || stage == kFinish || stage == kError) {
        kutil::Log::print(kutil::Log::Debug, kTag, "stage: %d(%s), no need to handle msg\n", stage,
                          stageName(stage).c_str());
        return;
    }
    if (msg->error.code != 0) {
        onErrorMessage(msg);
        return;
    }
    if (!msg->response) {
        errorCode = error::kNoResponse;
        changeStage(kError);
        return;
    }
    auto checked = checkResponse(msg->response, msg);
    if (!checked) {
        handleReply(msg);
        return;
    }
    const int32_t code = *checked;
    if (code == error::kHttpStatus) {
        // The status word carries the HTTP status in its low half and a
        // second value in its high half.
        const uint64_t word = static_cast<uint64_t>(msg->response->status);
        errorCode = error::kHttpStatus;
        if (firstHttpStatus == 0) firstHttpStatus = static_cast<int32_t>(word & 0xFFFFFFFFu);
        httpStatusExtra = static_cast<int32_t>(word >> 32);
        changeStage(kError);
    } else if (code == error::kFinished) {
        // Dropped; the restored stage stays.
    } else if (code < 0) {
        errorCode = code;
        changeStage(kError);
    } else {
        handleReply(msg);
    }
}

std::shared_ptr<kutil::container::CallbackMessage> P2PProtocol::makeFinishingMessage() {
    auto msg = kutil::container::CallbackMessage::create();
    std::weak_ptr<P2PProtocol> weak = weak_from_this();
    msg->callback = [weak](std::shared_ptr<kutil::container::Message>) {
        if (auto self = weak.lock()) self->changeStage(kFinish);
    };
    return msg;
}

void P2PProtocol::sendViaGateway(const std::string& serviceName,
                                 std::shared_ptr<gateway::Request> request, ReplyGate gate) {
    std::weak_ptr<P2PProtocol> weak = weak_from_this();
    gateway::RequestDelegate delegate(
        [weak, gate = std::move(gate)](uint32_t, gateway::Error err, std::shared_ptr<gateway::Response> response,
                                       std::shared_ptr<std::string> body) {
            auto self = weak.lock();
            if (!self) return;  // the attempt is gone: nobody waits for this
            auto msg = std::make_shared<P2PProtocolHttpMsg>();
            msg->error = err;
            msg->body = std::move(body);
            if (auto http = std::dynamic_pointer_cast<gateway::HTTPResponse>(response)) {
                msg->response = std::make_shared<gateway::HTTPResponse>(*http);
            } else if (response) {
                // A response that is not HTTP still says the request was answered.
                msg->response = std::make_shared<gateway::HTTPResponse>(
                    0, std::unordered_map<std::string, std::string>{});
            }
            self->postHttpMessage(std::move(msg), gate);
        });
    if (serverInfo && serverInfo->gateway) {
        serverInfo->gateway->sendRequestDelegate(serviceName, std::move(request), kGatewayTag,
                                                 std::move(delegate));
    } else {
        delegate.completeWithError(0, gateway::Error(error::kUnavailable));
    }
    changeStage(kWait);
}

std::shared_ptr<gateway::DeviceGenericConfigRequest> P2PProtocol::buildDeviceRequest(
    std::shared_ptr<std::string> body, bool plainForm) {
    const P2PParams empty;
    const P2PParams& p = params ? *params : empty;
    std::shared_ptr<gateway::DeviceGenericConfigRequest> built;
    if (p.useBusinessCloud && !plainForm) {
        auto request = std::make_shared<gateway::SMBDeviceConfigRequest>();
        const bool noParent = p.parentId.empty() || p.parentId == "0";
        request->deviceId = noParent ? p.deviceId : p.parentId;
        request->mode = gateway::DeviceGenericConfigRequest::kModePassthrough;
        built = request;
    } else {
        auto request = std::make_shared<gateway::DeviceConfigRequest>();
        request->cloudDeviceId = p.requestTargetId;
        request->deviceId = p.deviceId;
        request->mode = var ? var->p2pFlag : 0;
        if (request->mode == gateway::DeviceGenericConfigRequest::kModeDevice) {
            request->deviceHost = p.strPeerIp;
            // The direct road needs the device's port beside its address.
            if (p.iPeerPort > 0) request->port = p.iPeerPort;
        }
        request->passthroughKind = var ? var->accessKind : 0;
        if (request->passthroughKind == gateway::DeviceConfigRequest::kKindShared) {
            request->shareList = std::make_shared<std::string>(p.shareSecond);
        }
        built = request;
    }
    built->body = std::move(body);
    return built;
}

void P2PProtocol::sendDeviceRequest(std::shared_ptr<std::string> body) {
    auto request = buildDeviceRequest(std::move(body));
    sendViaGateway(serverInfo ? serverInfo->deviceService : std::string(), std::move(request));
}

void P2PProtocol::sendCloudRequest(std::shared_ptr<std::string> body, const std::string& path) {
    auto request = std::make_shared<gateway::SMBCloudRequest>();
    request->path = path;
    request->body = std::move(body);
    request->timeoutMs = kCloudRequestTimeoutMs;
    sendViaGateway(serverInfo ? serverInfo->cloudService : std::string(), std::move(request));
}

void P2PProtocol::requestRelayServerKey(const std::string& target, int kind,
                                        std::shared_ptr<std::string> body,
                                        const std::string& token) {
    auto request = std::make_shared<gateway::BizCloudRequest>();
    request->module = "relayMaster";
    request->version = 1;
    request->api = "getRelayServerKey";
    request->path = "";
    // The gateway takes the port apart from the host: "https://host:port"
    // becomes "https://host" and the port.
    request->host = target;
    const size_t scheme = target.find("://");
    const size_t colon = target.rfind(':');
    if (scheme != std::string::npos && colon > scheme + 2 && colon + 1 < target.size() &&
        target.find_first_not_of("0123456789", colon + 1) == std::string::npos && target.size() - colon <= 6) {
        request->host = target.substr(0, colon);
        request->port = std::stoi(target.substr(colon + 1));
    }
    request->serviceType = kind;
    request->body = std::move(body);
    if (params && params->alternateAccess) {
        request->trustee = true;
    } else if (params && params->share) {
        request->shareId = token;
    }
    sendViaGateway(serverInfo ? serverInfo->bizCloudService : std::string(), std::move(request));
}

int32_t P2PProtocol::effectiveStage() const {
    return (stage == kWait && previousStage != 0) ? previousStage : stage;
}

void P2PProtocol::setSemaphore(std::shared_ptr<kutil::threads::Semaphore> semaphore) {
    notifySemaphore = semaphore;
    queue.setNotEmptySemaphore(std::move(semaphore));
}

std::string P2PProtocol::relayUrlPath(int kind) {
    switch (kind) {
    case 1: return "/korrin/relayPlayback/v1/getPlaybackUrl";
    case 2: return "/korrin/relayPreview/v1/getBidirectionStreamUrl";
    case 3: return "/korrin/relayPlayback/v1/getDownloadUrl";
    default: return "/korrin/relayPreview/v1/getPreviewUrl";
    }
}

}  // namespace knet::p2p
