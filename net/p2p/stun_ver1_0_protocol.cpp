#include "net/p2p/stun_ver1_0_protocol.h"

#include <algorithm>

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
    // A request the transport took in part is finished before the next one:
    // the device reads exactly its Content-Length, and its unsent body bytes
    // are the first ones the service offers again.
    if (bodyLeft > 0) {
        const aio::CountResult sent = httpClient->sendRawCounted(data, std::min(length, bodyLeft));
        if (sent.failed()) return {0, sent.code()};
        bodyLeft -= sent.count();
        return {sent.count(), 0};
    }
    httpClient->clearHeaders();
    setDefaultP2PHeaders();
    const aio::CountResult sent = httpClient->sendRequestCounted("POST", "/", data, length);
    if (sent.failed()) return {0, sent.code()};
    bodyLeft = length - sent.count();
    return {sent.count(), 0};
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
