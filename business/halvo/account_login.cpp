// The two sign-ins: the business cloud (login, business token, STUN
// address) and a customer's management server (module spec, then a plain or
// encrypted login, with its certificate trusted on first use).

#include <algorithm>
#include <memory>
#include <utility>

#include "business/device/json/dump.h"
#include "business/halvo/account_exchange.h"
#include "business/halvo/account_requests.h"
#include "business/halvo/halvo_protocol_spec.h"
#include "net/aio/ssl_manager.h"
#include "net/gateway/smb_service_gate_way_context.h"
#include "net/utils/rsa_crypt.h"
#include "util/string/url_coding.h"

namespace kbusiness::HalvoBusiness::account {

namespace {

using detail::Outcome;

// One login from its first request to its one last callback. Shared by the
// steps' handlers; only the step that runs touches it.
struct LoginFlow {
    Platform platform;
    LoginCallback callback;
    LoginParams params;
    // The management server whose certificate a successful login pins
    // (empty host for the business cloud, whose certificate is verified).
    std::string host;
    int port = 0;

    void report(int code, const std::string& value) const {
        if (callback) callback(code, value);
    }
};

using Flow = std::shared_ptr<const LoginFlow>;

std::string loginBody(const LoginParams& params, bool full, const std::string& enterpriseCode) {
    nlohmann::json body = nlohmann::json::object();
    body["username"] = params.username;
    body["password"] = params.password;
    if (full) {
        body["appType"] = params.appType;
        body["terminalUUID"] = params.terminalUUID;
    }
    if (!enterpriseCode.empty()) body["enterpriseCode"] = enterpriseCode;
    return device::json::dumpCompact(body);
}

void pinServer(const LoginFlow& flow, const knet::gateway::HTTPResponse& response) {
    if (flow.host.empty() || response.peerFingerprint.empty()) return;
    knet::aio::SSLManager::instance().pinPeer(flow.host, flow.port, response.peerFingerprint);
}

void onLoginReply(const Flow& flow, bool withToken, Outcome& outcome) {
    nlohmann::json document;
    if (const int code = detail::checkReply(outcome, document); code != 0) {
        return flow->report(withToken ? detail::cloudLoginFailure(code) : code, {});
    }
    if (!outcome.response) return flow->report(kMissing, {});
    const std::string cookie = loginCookie(detail::header(*outcome.response, "Set-Cookie"));
    flow->platform.context->setCloudToken(cookie);
    if (!withToken) {
        pinServer(*flow, *outcome.response);
        return flow->report(kPlatformLoginDone, cookie);
    }
    flow->report(kCloudLoginAccepted, cookie);
    getBizToken(kRelayServiceId, flow->callback, flow->platform);
}

void sendLogin(const Flow& flow, const char* path, const std::string& body, bool withToken) {
    detail::exchange(flow->platform, path, body, true, std::string(),
                     [flow, withToken](Outcome& outcome) { onLoginReply(flow, withToken, outcome); });
}

void onEncryptedLoginReply(const Flow& flow, const std::string& key, Outcome& outcome) {
    nlohmann::json document;
    // A transport failure keeps its own code: it says more than "no body".
    if (outcome.transportCode != 0) return flow->report(detail::checkReply(outcome, document), {});
    if (!outcome.body || outcome.body->empty()) return flow->report(kMissing, {});
    const std::string decrypted = knet::utils::rsaPublicDecryptBlocks(key, *outcome.body);
    if (const int code = detail::checkDecrypted(decrypted, document); code != 0) return flow->report(code, {});
    if (!outcome.response) return flow->report(kMissing, {});
    const knet::gateway::HTTPResponse& response = *outcome.response;
    const std::string cookie = loginCookie(detail::header(response, "Set-Cookie"));
    flow->platform.spec->setAuthInfo(kutil::string::urlDecode(detail::header(response, "AUTH-KEY")),
                                     detail::header(response, "AUTH-TYPE"));
    flow->platform.context->setCloudToken(cookie);
    pinServer(*flow, response);
    flow->report(kPlatformLoginDone, cookie);
}

void sendEncryptedLogin(const Flow& flow, const char* path, const std::string& body) {
    getEncryptKeyForLogin(
        [flow, path, body](int code, const std::string& key, const std::string& keyId) {
            if (code != 0) return flow->report(code, {});
            const std::string encrypted = knet::utils::rsaPublicEncryptBlocks(key, body);
            // The block function hands the text back for a key it cannot
            // use: that would send the password in clear.
            if (encrypted.empty() || encrypted == body) return flow->report(kLoginKeyIncomplete, {});
            detail::exchange(flow->platform, path, encrypted, true, keyId,
                             [flow, key](Outcome& outcome) { onEncryptedLoginReply(flow, key, outcome); });
        },
        flow->platform);
}

void sendPlatformLogin(const Flow& flow) {
    const HalvoProtocolSpec& spec = *flow->platform.spec;
    if (spec.isVersion2()) {
        const std::string body = loginBody(flow->params, true, std::string());
        if (spec.isLoginEncrypted()) return sendEncryptedLogin(flow, kLoginPathV2, body);
        return sendLogin(flow, kLoginPathV2, body, false);
    }
    const std::vector<int32_t> versions = spec.appLoginVersions();
    const bool second = std::find(versions.begin(), versions.end(), 2) != versions.end();
    sendLogin(flow, second ? kLoginPathV2 : kLoginPathV1, loginBody(flow->params, second, std::string()), false);
}

}  // namespace

std::string loginCookie(const std::string& setCookie) { return setCookie.substr(0, setCookie.find(';')); }

void cloudLogin(const CloudLoginRequest& request, const Platform& platform) {
    platform.spec->reset();
    platform.context->resetDomain();
    auto flow = std::make_shared<LoginFlow>();
    flow->platform = platform;
    flow->callback = request.callback;
    sendLogin(flow, kLoginPathV2, loginBody(request.params, true, request.enterpriseCode), true);
}

void platformLogin(const PlatformLoginRequest& request, const Platform& platform) {
    platform.spec->reset();
    // The customer's own server often has a self-signed certificate: it is
    // accepted until the first successful login pins it, and only it
    // afterwards.
    knet::aio::SSLManager::instance().setTrustOnFirstUse(request.host, request.port, true);
    platform.context->setPlatformDomain(request.host, request.port);
    auto flow = std::make_shared<LoginFlow>();
    flow->platform = platform;
    flow->callback = request.callback;
    flow->params = request.params;
    flow->host = request.host;
    flow->port = request.port;
    // Whatever the module spec's outcome, the login follows with what the
    // record then holds (a failed read leaves version 1).
    platform.spec->getModuleSpec([flow](int) { sendPlatformLogin(flow); }, detail::gatewayOf(platform));
}

}  // namespace kbusiness::HalvoBusiness::account
