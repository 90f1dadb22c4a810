#include "business/device/device_login.h"

#include <openssl/crypto.h>

#include "business/device/device_login_key.h"
#include "business/device/device_login_request.h"
#include "business/device/device_request_error.h"
#include "business/device/json/record_io.h"
#include "business/device/json/text_rules.h"
#include "business/device/reply_code_value.h"
#include "net/gateway/bounded_json.h"
#include "util/crypto/digest.h"
#include "util/string/password_scrambler.h"
#include "util/string/url_coding.h"

namespace kbusiness::device {
namespace {

constexpr const char* kRootGroup = "root";
constexpr const char* kNoPassword = "no_password";

// Forms of the password value ("encrypt_type").
constexpr int32_t kFormScrambled = 1;
constexpr int32_t kFormRsa = 2;
constexpr int32_t kFormMd5 = 3;

// The strongest of the known forms on offer; the scrambled form only when
// nothing else is.
int32_t chooseForm(const EncryptInfo& offer) {
    int32_t chosen = kFormScrambled;
    for (const std::string& type : offer.encryptTypes) {
        const int32_t form = json::leadingInt(type);
        if ((form == kFormRsa || form == kFormMd5) && form > chosen) chosen = form;
    }
    return chosen;
}

// Wipes a text that held password material.
void wipe(std::string& text) {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

std::optional<std::string> encodePassword(const EncryptInfo& offer, const std::string& password) {
    if (password.empty()) return std::string(kNoPassword);
    const int32_t form = offer.encryptType;
    // The device offers forms 2 and 3 only together with its key; without
    // one it gets nothing rather than the weaker scrambled form.
    if ((form == kFormRsa || form == kFormMd5) && offer.key.empty()) return std::nullopt;
    std::string value;
    if (offer.md5EncryptType > 0 || form == kFormMd5) {
        // The digest takes no key, so a key text that is no usable RSA key
        // does not stand in its way.
        std::string plain = password + ":" + offer.nonce;
        kutil::crypto::md5Hex(plain, &value);
        wipe(plain);
    } else {
        std::optional<DeviceLoginKey> key;
        if (form == kFormRsa) {
            key = DeviceLoginKey::make(offer.key);
            if (!key) return std::nullopt;
        }
        std::string scrambled;
        kutil::string::scramblePassword(password, &scrambled);
        if (key) {
            std::string plain = scrambled + ":" + offer.nonce;
            std::optional<std::string> block = key->encrypt(plain);
            wipe(plain);
            if (!block) {
                wipe(scrambled);
                return std::nullopt;
            }
            value = std::move(*block);
        } else {
            value = scrambled;
        }
        wipe(scrambled);
    }
    std::string encoded = kutil::string::urlEncode(value);
    wipe(value);
    return encoded;
}

}  // namespace

std::string buildLoginProbe(int32_t loginUser) {
    std::string probe = R"({"method":"do","login":{)";
    if (loginUser == 1) probe += R"("username":"admin")";
    probe += "}}";
    return probe;
}

bool needsLogin(const DeviceResponse& reply) {
    if (reply.code != 0) return false;
    const json::Json body = knet::gateway::parseBoundedJson(reply.body);
    if (!body.is_object()) return false;
    const auto member = body.find("error_code");
    if (member == body.end()) return false;
    int32_t code = 0;
    if (!readReplyCode(*member, code)) code = 0;
    return code == kDeviceNotLoggedIn || code == kDeviceSessionRefused || code == kDeviceSessionInvalid;
}

LoginOutcome parseLoginReply(DeviceResponse& reply, bool& needCredentials, LoginReply& loginReply) {
    if (reply.code != 0) return LoginOutcome::kGoOn;
    const json::Json body = knet::gateway::parseBoundedJson(kutil::string::urlDecode(reply.body));
    if (!body.is_discarded()) readLoginReply(body, loginReply);
    reply.setError(knet::gateway::Error(loginReply.errorCode));

    if (loginReply.errorCode == kDeviceNotLoggedIn || loginReply.errorCode == kDeviceCredentialsAgain) {
        if (loginReply.data.code == kDeviceLoginLocked) {
            needCredentials = false;
            return LoginOutcome::kGoOn;
        }
        loginReply.data.encryption.encryptType = chooseForm(loginReply.data.encryption);
        if (needCredentials) {
            if (loginReply.errorCode == kDeviceCredentialsAgain) needCredentials = false;
            return LoginOutcome::kRejected;
        }
        needCredentials = true;
        return LoginOutcome::kGoOn;
    }

    const bool root = loginReply.userGroup == kRootGroup;
    if (loginReply.errorCode != 0) {
        // A refusal stays a refusal, whatever group the reply names.
        if (!root) reply.setError(knet::gateway::Error(error::kLoginFailed));
        return LoginOutcome::kGoOn;
    }
    if (!root || !isPathSafeToken(loginReply.stok)) {
        reply.setError(knet::gateway::Error(error::kLoginFailed));
        return LoginOutcome::kGoOn;
    }
    return LoginOutcome::kToken;
}

std::string buildLoginBody(const LoginReply& loginReply, const std::string& username,
                           const std::string& password) {
    const EncryptInfo& offer = loginReply.data.encryption;
    std::optional<std::string> value = encodePassword(offer, password);
    if (!value) return std::string();
    DeviceLoginRequest request;
    request.login.username = username;
    request.login.encryptType = std::to_string(offer.encryptType);
    request.login.password = std::move(*value);
    request.login.md5EncryptType = offer.md5EncryptType > 0 ? "1" : "";
    std::string body = json::toJson(request).dump(-1, ' ', false, json::Json::error_handler_t::replace);
    wipe(request.login.password);
    return body;
}

}  // namespace kbusiness::device
