// The account calls besides the two sign-ins, and the readers of their
// replies.

#include <algorithm>
#include <charconv>
#include <memory>
#include <utility>

#include "business/device/json/dump.h"
#include "business/device/json/record_io.h"
#include "business/halvo/account_exchange.h"
#include "business/halvo/account_requests.h"
#include "business/halvo/cloud_reply_reader.h"
#include "business/halvo/halvo_protocol_spec.h"
#include "net/gateway/smb_service_gate_way_context.h"
#include "net/utils/rsa_crypt.h"

namespace kbusiness::HalvoBusiness::account {

namespace {

namespace json = kbusiness::device::json;
using detail::Outcome;

std::string compact(const nlohmann::json& body) { return json::dumpCompact(body); }

// Calls back the reply check's code of a plain call.
void sendForCode(const Platform& platform, const char* path, const std::string& body, bool secretBody,
                 CodeCallback callback) {
    detail::exchange(platform, path, body, secretBody, std::string(),
                     [callback = std::move(callback)](Outcome& outcome) {
                         nlohmann::json document;
                         const int code = detail::checkReply(outcome, document);
                         if (callback) callback(code);
                     });
}

}  // namespace

template <class J>
device::json::ReadStatus DecimalText64::read(J& value, int64_t& member) {
    if (!value.is_string()) return json::ReadStatus::refused;
    const std::string& text = value.template get_ref<const std::string&>();
    int64_t parsed = 0;
    const char* end = text.data() + text.size();
    if (text.empty() || text[0] < '0' || text[0] > '9') return json::ReadStatus::refused;
    const auto [stop, error] = std::from_chars(text.data(), end, parsed);
    if (error != std::errc() || stop != end) return json::ReadStatus::refused;
    member = parsed;
    return json::ReadStatus::ok;
}

template device::json::ReadStatus DecimalText64::read<const nlohmann::json>(const nlohmann::json&, int64_t&);
template device::json::ReadStatus DecimalText64::read<nlohmann::json>(nlohmann::json&, int64_t&);

void DecimalText64::write(device::json::Json& out, int64_t member) { out = std::to_string(member); }

Platform Platform::process() {
    return Platform{&gateway::SMBServiceGateWayContext::instance(), &HalvoProtocolSpec::instance()};
}

int readCurrentUser(nlohmann::json& document, CurrentUserInfo& info) {
    return readCloudReply(kLogTag, document, info);
}

int readLoginKey(nlohmann::json& document, LoginKeyReply& reply) {
    LoginKeyReply fresh;
    if (const int code = readCloudReply(kLogTag, document, fresh); code != 0) return code;
    if (fresh.loginAuthKey.empty() || fresh.loginKeyId.empty()) return kLoginKeyIncomplete;
    reply = std::move(fresh);
    return 0;
}

int readBizToken(nlohmann::json& document, std::string& token) {
    const nlohmann::json* result = json::detail::findMember(document, "result");
    if (!result) return kMissing;
    if (!result->is_string()) return kCloudReplyUnreadable;
    token = result->get<std::string>();
    return 0;
}

void getBizToken(const std::string& serviceId, LoginCallback callback, const Platform& platform) {
    auto shared = std::make_shared<LoginCallback>(std::move(callback));
    auto report = [shared](int code, const std::string& value) {
        if (*shared) (*shared)(code, value);
    };
    detail::exchange(
        platform, kBizTokenPath, compact({{"serviceId", serviceId}}), false, std::string(),
        [platform, report](Outcome& outcome) {
            nlohmann::json document;
            std::string token;
            int code = detail::checkReply(outcome, document);
            if (code == 0) code = readBizToken(document, token);
            if (code != 0) return report(detail::cloudLoginFailure(code), {});
            report(kCloudBizToken, token);
            const auto gateway = detail::gatewayOf(platform);
            platform.spec->getStunUrl(
                [platform, gateway, report, token](int stunCode, const std::string& address) {
                    if (stunCode != 0) return report(detail::cloudLoginFailure(stunCode), {});
                    if (address.empty()) return report(kMissing, {});
                    platform.spec->applyStunServer(token, address, gateway);
                    report(kCloudLoginDone, address);
                },
                gateway);
        });
}

void getEncryptKeyForLogin(LoginKeyCallback callback, const Platform& platform) {
    detail::exchange(platform, kLoginKeyPath, std::string(), false, std::string(),
                     [callback = std::move(callback)](Outcome& outcome) {
                         nlohmann::json document;
                         LoginKeyReply reply;
                         int code = detail::checkReply(outcome, document);
                         if (code == 0) code = readLoginKey(document, reply);
                         if (code != 0) reply = LoginKeyReply();
                         if (callback) callback(code, reply.loginAuthKey, reply.loginKeyId);
                     });
}

void getCurrentUser(const std::string& enterpriseId, CurrentUserCallback callback, const Platform& platform) {
    const nlohmann::json body = enterpriseId.empty() ? nlohmann::json() : nlohmann::json{{"enterpriseId", enterpriseId}};
    detail::exchange(platform, kCurrentUserPath, compact(body), false, std::string(),
                     [callback = std::move(callback)](Outcome& outcome) {
                         nlohmann::json document;
                         CurrentUserInfo info;
                         int code = detail::checkReply(outcome, document);
                         if (code == 0) code = readCurrentUser(document, info);
                         if (callback) callback(code, code == 0 ? info : CurrentUserInfo());
                     });
}

void getResetPasswordVeriCode(const std::string& cloudUserName, int accountType, CodeCallback callback,
                              const Platform& platform) {
    sendForCode(platform, kResetCodePath, compact({{"accountType", accountType}, {"cloudUserName", cloudUserName}}),
                false, std::move(callback));
}

void logout(CodeCallback callback, const Platform& platform) {
    sendForCode(platform, kLogoutPath, std::string(), false, std::move(callback));
}

void resetAccountPassword(const std::string& username, int accountType, const std::string& newPassword,
                          const std::string& veriCode, CodeCallback callback, const Platform& platform) {
    const nlohmann::json body = {
        {"accountType", accountType}, {"password", newPassword}, {"username", username}, {"veriCode", veriCode}};
    sendForCode(platform, kResetPasswordPath, compact(body), true, std::move(callback));
}

void setOwnPassword(const std::string& oldPassword, const std::string& newPassword, CodeCallback callback,
                    const Platform& platform) {
    const std::string body = compact({{"newPassword", newPassword}, {"oldPassword", oldPassword}});
    if (!(platform.spec->isVersion2() && platform.spec->isLoginEncrypted())) {
        return sendForCode(platform, kSetOwnPasswordPath, body, true, std::move(callback));
    }
    const std::string key = platform.spec->authInfo().first;
    const std::string encrypted = key.empty() ? std::string() : knet::utils::rsaPublicEncryptBlocks(key, body);
    // Without a usable key the passwords would go out in clear.
    if (encrypted.empty() || encrypted == body) {
        if (callback) callback(kLoginKeyIncomplete);
        return;
    }
    detail::exchange(platform, kSetOwnPasswordPath, encrypted, true, std::string(),
                     [key, callback = std::move(callback)](Outcome& outcome) {
                         nlohmann::json document;
                         int code;
                         if (outcome.transportCode != 0) {
                             code = detail::checkReply(outcome, document);
                         } else if (!outcome.body || outcome.body->empty()) {
                             code = kMissing;
                         } else {
                             // The reply may come as a JSON string of the blocks.
                             std::string text = *outcome.body;
                             text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
                             code = detail::checkDecrypted(knet::utils::rsaPublicDecryptBlocks(key, text), document);
                         }
                         if (callback) callback(code);
                     });
}

void fetchUtilityBrowserPages(PagesCallback callback, const Platform& platform) {
    if (!callback) return;
    // "No pages yet" comes first, on the caller's thread; the query starts
    // only after it, so a quick answer can never arrive before it and be
    // overwritten by it.
    callback(kMissing, {});
    if (platform.spec->utilityBrowserPageVersions().empty()) return;
    platform.spec->getUtilityBrowserPage(
        [callback = std::move(callback)](int code, const std::list<std::string>& pages) {
            if (code == 0 && !pages.empty()) callback(0, pages);
        },
        detail::gatewayOf(platform));
}

}  // namespace kbusiness::HalvoBusiness::account
