#include "net/p2p/p2p_service.h"

#include <climits>
#include <utility>

#include "net/aio/aio_error.h"
#include "net/aio/udp_error.h"
#include "net/p2p/p2p_error.h"
#include "util/log/log.h"

namespace knet::p2p {

namespace {

constexpr const char* kTag = "p2p";

// The transport's "try again" answers: the bytes stay for the next step.
bool isTryAgain(int32_t code) {
    return code == aio::error::udp::kQueueFull || code == aio::error::kResolving;
}

}  // namespace

P2PService::P2PService(int kind, int serviceId, aio::MonotonicClock clock)
    : type(kind), id(serviceId), clock_(std::move(clock)) {
    startTime = now();
}

P2PService::~P2PService() = default;

kutil::ErrorHolder P2PService::init(std::shared_ptr<P2PParams> p,
                                    const std::shared_ptr<P2PClientInfo>& clientInfo,
                                    const std::shared_ptr<P2PServerInfo>& serverInfo) {
    params = std::move(p);
    auto proto = protocol();
    if (!proto) return nullptr;
    // The protocol reports a failed init through its steps.
    (void)proto->init(params, clientInfo, serverInfo);
    if (auto info = proto->logInfo()) info->startTime = now();
    return nullptr;
}

bool P2PService::stop() {
    if (state == kError) return true;
    if (params) {
        params->resultCallback = nullptr;
        params->brokenCallback = nullptr;
        params->additionalInfosCallback = nullptr;
    }
    changeState(kToStop);
    auto proto = protocol();
    return proto ? proto->stop() : true;
}

void P2PService::reuse(std::function<void()> callback) {
    firstSendPending = true;
    if (auto proto = protocol()) proto->setTimeout(-1);
    // The parameters say what the connection has now: the next user's
    // time-out is passed on only when it differs from them, and one equal
    // to the last user's would leave the connection without any.
    if (params) params->llRecvTimeout = -1;
    for (const auto& record : {sendBuffer, recvBuffer}) {
        if (record) record->locked([](kutil::container::SystemBuffer& b) { return b.reset(); });
    }
    if (callback) callback();
}

int32_t P2PService::pendingSendBytes() const {
    if (!sendBuffer) return 0;
    return sendBuffer->locked([](kutil::container::SystemBuffer& b) { return b.readableSize(); });
}

void P2PService::sendPending() {
    if (firstSendPending) {
        firstSendPending = false;
        if (!canSendNow()) return;
    }
    auto proto = protocol();
    if (!proto) return;
    // Only this thread consumes, and the writer only appends behind the
    // readable bytes: they stay in place while the protocol sends them
    // without the lock.
    const char* data = nullptr;
    int32_t length = 0;
    sendBuffer->locked([&](kutil::container::SystemBuffer& b) {
        length = b.contiguousReadable(0);
        data = b.dataAt(0);
        return 0;
    });
    if (!data || length <= 0) return;
    SendResult sent = proto->send(data, length);
    if (sent.accepted > 0) {
        sendBuffer->locked(
            [&](kutil::container::SystemBuffer& b) { return b.consume(sent.accepted) == nullptr; });
    }
    if (sent.error != 0 && !isTryAgain(sent.error)) onError(sent.error, isConnected());
}

kutil::ErrorHolder P2PService::process() {
    if (state == kIdle || state == kError) return nullptr;
    if (isConnecting() && now() - startTime >= connectTimeout()) {
        onError(error::kTimeout, false);
        return kutil::makeError(error::kFinished);
    }
    if (pendingState != 0 && now() - pendingSince >= pendingDelay) {
        const int next = pendingState;
        pendingState = 0;
        pendingDelay = 0;
        pendingSince = 0;
        changeState(next);
    }
    if (state == kConnected && pendingSendBytes() > 0) sendPending();

    auto proto = protocol();
    if (!proto) return nullptr;
    switch (state) {
    case kToStop: {
        auto r = proto->stopStep();
        if (r && *r == error::kInProgress) return nullptr;
        return kutil::makeError(error::kFinished);
    }
    case kConnected: {
        auto r = proto->connectedStep();
        if (r && *r < 0) onError(*r, true);
        break;
    }
    case kConnecting: {
        auto r = proto->connectStep();
        const int32_t status = kutil::errorCode(r);
        if (status == 0) {
            changeState(connectedState());
            onConnected();
        } else if (status == error::kPhaseDone) {
            schedule(progressState());
        } else if (status != error::kInProgress) {
            onError(status, isConnected());
        }
        break;
    }
    default:
        break;
    }
    return nullptr;
}

void P2PService::onError(int ec, bool afterConnected) {
    auto proto = protocol();
    auto info = proto ? proto->logInfo() : nullptr;
    if (info) {
        info->endTime = now();
        info->errorCode = ec;
    }
    int32_t primary = ec;
    int32_t secondary = 0;
    if (proto && (ec == error::kTimeout || ec == error::kHttpStatus)) {
        proto->errorDetail(ec, primary, secondary);
    }
    const std::string protoName = proto ? proto->name() : std::string();
    if (afterConnected) {
        if (params && params->brokenCallback) {
            P2PBrokenInfo broken{id, type, primary, secondary};
            kutil::Log::print(kutil::Log::Warning, kTag,
                              "error occured after %s connected, ec: %d/%d, id: %d\n",
                              protoName.c_str(), primary, secondary, id);
            params->brokenCallback(broken);
        }
    } else if (params && params->resultCallback) {
        P2PResultBack result;
        result.id = id;
        result.type = type;
        result.ec = primary;
        result.subEc = secondary;
        result.state = state;
        result.logInfo = info;
        kutil::Log::print(kutil::Log::Warning, kTag,
                          "error occured when connecting %s, ec: %d/%d in id: %d, type: %d, state: %d\n",
                          protoName.c_str(), primary, secondary, id, type, state);
        params->resultCallback(result);
    }
    state = kError;
}

void P2PService::onConnected() {
    auto proto = protocol();
    auto info = proto ? proto->logInfo() : nullptr;
    if (info) info->endTime = now();
    if (!isConnected() || !params || !params->resultCallback) return;
    P2PResultBack result;
    result.id = id;
    result.type = type;
    result.state = state;
    result.logInfo = info;
    if (type != 4) {  // a multicast connection has no receive buffer
        setupRecvBuffer(false);
        result.recvBuffer = recvBuffer;
    }
    if (!sendBuffer) {
        sendBuffer = LockedBuffer::create(kBufferBytes);
        // Every write by the pipe wakes the processing thread to send.
        if (sendBuffer) sendBuffer->buffer->onWrite = semaphore;
    }
    result.sendBuffer = sendBuffer;
    kutil::Log::print(kutil::Log::Error, kTag, "connect %s successuffuly, id: %d, type: %d\n",
                      proto ? proto->name().c_str() : "", id, type);
    params->resultCallback(result);
}

void P2PService::reportAdditionalInfos() {
    P2PAdditionalInfos infos;
    infos.id = id;
    infos.type = type;
    if (auto proto = protocol()) proto->fillAdditionalInfos(infos);
    if (!infos.headers.empty() && params && params->additionalInfosCallback) {
        params->additionalInfosCallback(infos);
    }
}

void P2PService::changeState(int newState) {
    kutil::Log::print(kutil::Log::Debug, kTag, "P2PServie change state from %d(%s) to %d(%s)\n",
                      state, stateName(state).c_str(), newState, stateName(newState).c_str());
    state = newState;
    if (auto proto = protocol()) proto->resetStage(false);
}

std::string P2PService::stateName(int s) {
    static const char* const kNames[] = {"Idle",
                                         "Tostop",
                                         "Error",
                                         "Connected",
                                         "Connecting",
                                         "Stun get addr",
                                         "Stun get peer addr",
                                         "Stun punch",
                                         "Relay get relay server",
                                         "Relay notify peer",
                                         "Prerelay connected",
                                         "Local get peer addr",
                                         "Stun Send Stream Header"};
    if (s < 0 || s > kStunSendStreamHeader) return "unknown";
    return kNames[s];
}

bool P2PService::handleResult(int32_t status, int nextState) {
    if (status == 0) {
        changeState(nextState);
        return true;
    }
    if (status == error::kPhaseDone) {
        schedule(progressState());
    } else if (status != error::kInProgress) {
        onError(status, isConnected());
    }
    return false;
}

void P2PService::schedule(int next) {
    if (next == pendingState) return;
    pendingState = next;
    pendingDelay = 0;
    pendingSince = now();
}

void P2PService::setupRecvBuffer(bool reset) {
    if (!recvBuffer) {
        recvBuffer = LockedBuffer::create(kBufferBytes);
    } else if (reset) {
        recvBuffer->locked([](kutil::container::SystemBuffer& b) { return b.reset(); });
    }
    if (auto proto = protocol()) proto->setRecvBuffer(recvBuffer);
}

int64_t P2PService::nextTimeout() {
    if (state == kIdle || state == kError) return INT64_MAX;
    if (state == kConnected && pendingSendBytes() > 0) return 0;
    auto proto = protocol();
    int64_t t = proto ? proto->nextTimeout() : INT64_MAX;
    if (pendingState != 0) {
        const int64_t due = pendingDelay + pendingSince - now();
        if (due < t) t = due;
    }
    if (isConnecting()) {
        const int64_t d = startTime + connectTimeout() - now();
        if (d >= 0 && d < t) t = d;
    }
    return t > 0 ? t : 0;
}

bool P2PService::mayHaveWork() {
    auto proto = protocol();
    if (proto && proto->queuedMessages() > 0) return true;
    return state == kConnected && sendBuffer && sendBuffer->mayHoldBytes();
}

void P2PService::setSemaphore(std::shared_ptr<kutil::threads::Semaphore> s) {
    semaphore = s;
    if (auto proto = protocol()) proto->setSemaphore(std::move(s));
}

int64_t P2PService::connectTimeoutOr(int64_t kindDefault) {
    if (params && params->llConnectTimeout > 0) return params->llConnectTimeout;
    if (params) params->llConnectTimeout = kindDefault;
    return kindDefault;
}

}  // namespace knet::p2p
