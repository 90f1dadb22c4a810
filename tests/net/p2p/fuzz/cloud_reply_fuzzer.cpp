// libFuzzer entry for the readers of the cloud's and the device's JSON
// answers on the relay and private roads (built by run_fuzzer.sh with clang,
// ASan and UBSan). One body goes through every reader, as each version's
// attempt would take it; what a reader keeps on success must be fit for the
// request headers it goes into, and a failure gives one of its codes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "net/aio/http_request_writer.h"
#include "net/gateway/bounded_json.h"
#include "net/p2p/p2p_error.h"
#include "net/p2p/private_ver1_protocol.h"
#include "net/p2p/private_ver1_protocol_var.h"
#include "net/p2p/relay_ver1_2_protocol.h"
#include "net/p2p/relay_ver1_3_protocol.h"
#include "net/p2p/relay_ver2_protocol.h"
#include "tests/support/fuzz/fuzz_check.h"
#include "util/log/log.h"

namespace {

using namespace knet::p2p;
using knet::aio::HTTPRequestWriter;

struct OpenPrivate : PrivateVer1Protocol {
    using P2PProtocol::var;
};

struct Attempt {
    std::shared_ptr<P2PParams> params = std::make_shared<P2PParams>();
    explicit Attempt(const std::shared_ptr<RelayVer1Protocol>& proto) {
        params->deviceId = "DEV0001";
        params->relayHttpsServer = "relay.test:8443";
        if (proto->init(params, std::make_shared<P2PClientInfo>(), std::make_shared<P2PServerInfo>())) std::abort();
    }
};

// The code the body's own "error_code" gives, 0 when it gives none.
int32_t ownCode(const std::string& body) {
    const auto reply = knet::gateway::parseBoundedJson(body);
    if (!reply.is_object()) return 0;
    const auto it = reply.find("error_code");
    if (it == reply.end() || !it->is_number()) return 0;
    const double code = it->get<double>();
    return code >= INT32_MIN && code <= INT32_MAX && code == static_cast<int32_t>(code) ? static_cast<int32_t>(code)
                                                                                       : 0;
}

// A reader's result: success, one of its own codes, or the body's.
void checkCode(int32_t code, int32_t own) {
    if (code == 0 || code == error::kNoResponse || code == error::kBadBody) return;
    if (own == 0 || code != own) std::abort();
}

void checkRelay1(const std::shared_ptr<RelayVer1Protocol>& proto, const std::shared_ptr<std::string>& body,
                 int32_t own, bool ready) {
    Attempt a(proto);
    const int32_t code = kutil::errorCode(ready ? proto->parseRelayReadyReply(body)
                                                : proto->parseRequestRelayReply(body));
    checkCode(code, own);
    if (code != 0) return;
    const auto v = proto->ver1Var();
    if (!HTTPRequestWriter::isHeaderValue(v->sid)) std::abort();
    if (v->isPrepared && !HTTPRequestWriter::isHeaderValue(v->cookie)) std::abort();
}

void checkRelay2(const std::shared_ptr<std::string>& body, int32_t own) {
    {
        auto proto = std::make_shared<RelayVer2_0Protocol>();
        Attempt a(proto);
        const int32_t code = kutil::errorCode(proto->parseRequestRelayReply(body));
        checkCode(code, own);
        if (code == 0 && (!proto->ver2Var()->isPrepared || !HTTPRequestWriter::isHeaderValue(proto->ver2Var()->sid))) {
            std::abort();
        }
    }
    auto proto = std::make_shared<RelayVer2_0Protocol>();
    Attempt a(proto);
    const int32_t code = kutil::errorCode(proto->parseRelayServerReply(body));
    checkCode(code, own);
    const auto v = proto->ver2Var();
    if (code != 0) {
        // A refused answer leaves the relay the attempt knew.
        if (a.params->relayHttpsServer != "relay.test:8443") std::abort();
        return;
    }
    const std::string& address = a.params->relayHttpsServer;
    const size_t colon = address.rfind(':');
    if (v->relayHost != address || colon == 0 || colon == std::string::npos) std::abort();
    const std::string port = address.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) std::abort();
    if (std::stoi(port) < 1 || std::stoi(port) > 65535) std::abort();
    if (!HTTPRequestWriter::isHeaderValue(address) || !HTTPRequestWriter::isHeaderValue(v->cookie)) std::abort();
}

void checkPrivate(const std::string& body, int32_t own) {
    auto proto = std::make_shared<OpenPrivate>();
    const int32_t code = kutil::errorCode(proto->parseReply(body));
    if (code != 0 && code != error::kBadBody && code != own) std::abort();
    const auto v = std::static_pointer_cast<PrivateVer1ProtocolVar>(proto->var);
    if (code != 0 && (!v->connectionId.empty() || !v->mediaServerUrl.empty() || v->serverPort != -1)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    if (size > 4096) return 0;
    const auto body = std::make_shared<std::string>(reinterpret_cast<const char*>(data), size);
    const int32_t own = ownCode(*body);
    checkRelay1(std::make_shared<RelayVer1_2Protocol>(), body, own, false);
    checkRelay1(std::make_shared<RelayVer1_2Protocol>(), body, own, true);
    checkRelay1(std::make_shared<RelayVer1_3Protocol>(), body, own, false);
    checkRelay2(body, own);
    checkPrivate(*body, own);
    return 0;
}
