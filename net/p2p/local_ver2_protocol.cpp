#include "net/p2p/local_ver2_protocol.h"

#include "net/p2p/local_protocol_var.h"
#include "net/p2p/p2p_error.h"
#include "net/p2p/p2p_helpers.h"
#include "net/p2p/stream_request.h"
#include "util/log/log.h"

namespace knet::p2p {

LocalVer2Protocol::LocalVer2Protocol() {
    auto v = std::make_shared<LocalProtocolVar>();
    v->version = "2";
    var = v;
}

LocalVer2Protocol::~LocalVer2Protocol() {
    if (tcpClient) tcpClient->close();
}

SendResult LocalVer2Protocol::send(const char* data, int32_t length) {
    if (!tcpClient) return {0, error::kUnavailable};
    auto sent = tcpClient->send(data, length);
    if (sent.failed()) return {0, sent.code()};
    return {sent.count(), 0};
}

void LocalVer2Protocol::setTimeout(int64_t ms) {
    if (!tcpClient) return;
    // The service repeats on connect the deadlines the connection was made
    // with. Set again from this thread they would only re-arm the standing
    // connection's events, and each re-arm wakes its runner.
    if (timeoutMs == ms) return;
    applyTimeout(ms);
}

void LocalVer2Protocol::applyTimeout(int64_t ms) {
    tcpClient->setReadTimeout(ms);
    tcpClient->setSendTimeout(ms);
    timeoutMs = ms;
}

void LocalVer2Protocol::setRecvBuffer(std::shared_ptr<LockedBuffer> buffer) {
    if (!tcpClient || !buffer) return;
    if (buffer->mutex.get() != &tcpClient->mutex()) {
        buffer->mutex = std::shared_ptr<std::recursive_mutex>(tcpClient, &tcpClient->mutex());
    }
    tcpClient->setBodyBuffer(buffer->buffer);
}

kutil::ErrorHolder LocalVer2Protocol::connectStep() {
    auto begun = stepBegin(kConnectingTCP);
    if (kutil::errorCode(begun) != error::kInProgress) return begun;
    if (stage != kConnectingTCP) return begun;
    if (tcpClient) tcpClient->close();
    tcpClient = aio::TCPClient::create(streamRunnerOptions());
    timeoutMs.reset();
    if (!tcpClient) return kutil::makeError(error::kUnavailable);
    if (params) {
        tcpClient->setConnectTimeout(params->llConnectTimeout);
        // Both deadlines go in before the connect: the runner arms them as
        // the connection stands (nothing is sent before that).
        applyTimeout(params->llRecvTimeout);
    }
    tcpClient->setCallbacks(connectionCallbacks(weak_from_this(), tcpClient));
    auto v = std::static_pointer_cast<LocalProtocolVar>(var);
    if (auto e = tcpClient->init(v->peerIp, v->peerPort)) {
        kutil::Log::print(kutil::Log::Debug, "p2p", "Init client in local faied: %d, retry\n", *e);
        tcpClient->close();
        tcpClient.reset();
        startWait(kConnectingTCP, kRetryMs, true);
        return kutil::makeError(error::kInProgress);
    }
    changeStage(kWait);
    return kutil::makeError(error::kInProgress);
}

kutil::ErrorHolder LocalVer2Protocol::checkResponse(const std::shared_ptr<gateway::HTTPResponse>&,
                                                    const std::shared_ptr<P2PProtocolHttpMsg>&) {
    return kutil::makeError(error::kFinished);
}

std::string LocalVer2Protocol::stageName(int32_t s) {
    return s == kConnectingTCP ? "Connecting TCP" : LocalProtocol::stageName(s);
}

}  // namespace knet::p2p
