#include "net/p2p/stun_ver1_0_protocol.h"

#include "net/p2p/local_ver1_protocol.h"
#include "net/p2p/p2p_error.h"

namespace knet::p2p {

namespace {
constexpr int32_t kMediaTypeUpload = 2;
}

StunVer1_0Protocol::StunVer1_0Protocol() : StunVer1Protocol("1.0", StunDialect::camel()) {}

StunVer1_0Protocol::~StunVer1_0Protocol() { recvBuffer.reset(); }

SendResult StunVer1_0Protocol::send(const char* data, int32_t length) {
    if (!httpClient) return {0, error::kUnavailable};
    httpClient->clearHeaders();
    setDefaultP2PHeaders();
    auto sent = httpClient->sendRequest("POST", "/", data, length);
    if (sent) return {0, *sent};
    return {length, 0};
}

void StunVer1_0Protocol::setRecvBuffer(std::shared_ptr<LockedBuffer> buffer) {
    recvBuffer = buffer;
    StunVer1Protocol::setRecvBuffer(std::move(buffer));
}

std::string StunVer1_0Protocol::streamMethod() const {
    return params && params->iMediaType == kMediaTypeUpload ? "POST" : "GET";
}

int32_t StunVer1_0Protocol::sendStreamRequest() {
    if (!httpClient) return error::kUnavailable;
    attachRecvBuffer(httpClient, recvBuffer);
    return sendStream(streamMethod(), false, false);
}

int32_t StunVer1_0Protocol::sendStreamRequestAuth() { return sendStream(streamMethod(), false, true); }

}  // namespace knet::p2p
