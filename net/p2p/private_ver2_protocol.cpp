#include "net/p2p/private_ver2_protocol.h"

#include "net/p2p/p2p_error.h"
#include "net/p2p/private_ver2_protocol_var.h"

namespace knet::p2p {

PrivateVer2Protocol::PrivateVer2Protocol() {
    auto v = std::make_shared<PrivateVer2ProtocolVar>();
    v->version = "2";
    var = v;
}

kutil::ErrorHolder PrivateVer2Protocol::fail() {
    errorCode = error::kUnavailable;
    changeStage(kError);
    return kutil::makeError(errorCode);
}

kutil::ErrorHolder PrivateVer2Protocol::firstStep() { return fail(); }

kutil::ErrorHolder PrivateVer2Protocol::connectStep() { return fail(); }

SendResult PrivateVer2Protocol::send(const char*, int32_t) { return {0, error::kUnavailable}; }

kutil::ErrorHolder PrivateVer2Protocol::checkResponse(const std::shared_ptr<gateway::HTTPResponse>&,
                                                      const std::shared_ptr<P2PProtocolHttpMsg>&) {
    return kutil::makeError(error::kFinished);
}

}  // namespace knet::p2p
