// Proving a device user's password, and the login of a direct channel.
#include "business/device/user_dev_comm.h"

#include <mutex>
#include <string>
#include <utility>

#include "business/device/device_exchange.h"
#include "business/device/device_login.h"
#include "business/device/device_login_key.h"
#include "business/device/device_reply.h"
#include "business/device/device_request_error.h"
#include "business/device/encrypt_info_reply.h"
#include "business/device/error_code_reply.h"
#include "business/device/json/text_rules.h"
#include "business/device/login_reply.h"
#include "business/device/user_dev_comm_internal.h"
#include "util/crypto/digest.h"
#include "util/string/password_scrambler.h"
#include "util/string/url_coding.h"

namespace kbusiness::device {

namespace userdev {

bool offersRsa(const EncryptInfo& info) {
    for (int type : parseIntList(info.encryptTypes))
        if (type == kFormRsaScrambled || type == kFormRsaPlain) return true;
    return false;
}

bool announcesEncryptInfo(DeviceInfo& device) {
    return device.getModuleSpecSlot(-1).testWith(
        [](const std::shared_ptr<DeviceModuleSpec>& spec) { return spec->authEncrypt; });
}

int offerFailure(int result) { return result == kReplyNotJson ? error::kLoginFailed : result; }

int readOfferFor(const UserDevComm& users, const std::shared_ptr<DeviceRequest>& request, EncryptInfo& info,
                 bool announced) {
    const int result = users.getEncryptInfo(request, info);
    if (result == 0) return 0;
    if (announced || offersRsa(info)) return offerFailure(result);
    info.encryptType = kFormScrambled;
    return 0;
}

std::optional<std::string> rsaWith(const EncryptInfo& info, const std::string& plain, bool emptyAllowed) {
    if (info.parsedKey && info.parsedKeyText == info.key) return info.parsedKey->encrypt(plain, emptyAllowed);
    const std::optional<DeviceLoginKey> key = DeviceLoginKey::make(info.key);
    if (!key) return std::nullopt;
    return key->encrypt(plain, emptyAllowed);
}

std::string scrambled(const std::string& password) {
    std::string out;
    kutil::string::scramblePassword(password, &out);
    return out;
}

std::string dumpOrdered(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace userdev

using namespace userdev;

int UserDevComm::getEncryptInfo(std::shared_ptr<DeviceRequest> request, EncryptInfo& info) const {
    if (!request || !request->getCommParam()) return error::kChannelMissing;
    const json::Json body = {{"method", "do"}, {"user_management", {{"get_encrypt_info", "null"}}}};
    const DeviceResponse reply = sendRequestObject(*request, body);
    if (reply.code != 0) return reply.code;

    EncryptInfoReply offer;
    if (parseDeviceReply(kutil::string::urlDecode(reply.body), offer) != 0) return kReplyNotJson;
    info.key = std::move(offer.key);
    info.nonce = std::move(offer.nonce);
    info.encryptTypes = std::move(offer.encryptTypes);
    info.md5EncryptType = offer.md5EncryptType;
    info.parsedKey.reset();
    info.parsedKeyText.clear();
    info.encryptType = kFormScrambled;
    if (offer.errorCode != 0) return offer.errorCode;

    int chosen = kFormScrambled;
    for (int type : parseIntList(info.encryptTypes)) {
        if (type == kFormRsaPlain) chosen = kFormRsaPlain;
        if (type == kFormRsaScrambled && chosen != kFormRsaPlain) chosen = kFormRsaScrambled;
    }
    if (chosen != kFormScrambled) {
        std::optional<DeviceLoginKey> key = DeviceLoginKey::make(info.key);
        if (key) {
            info.parsedKey = std::make_shared<const DeviceLoginKey>(std::move(*key));
            info.parsedKeyText = info.key;
        } else if (info.md5EncryptType <= 0) {
            // The device wants an RSA form and gave no key to make it with:
            // never fall back to the scrambled form.
            return error::kLoginFailed;
        }
    }
    info.encryptType = chosen;
    return 0;
}

std::optional<std::string> UserDevComm::encodePassword(const std::string& password, const EncryptInfo& info,
                                                       bool md5) {
    const std::string scrambledPassword = scrambled(password);
    if (md5) {
        std::string digest;
        kutil::crypto::md5Hex(password + ":" + info.nonce, &digest);
        return digest;
    }
    if (info.encryptType == kFormRsaScrambled) return rsaWith(info, scrambledPassword + ":" + info.nonce);
    if (info.encryptType == kFormRsaPlain) {
        std::optional<std::string> cipher = rsaWith(info, password);
        if (!cipher) return std::nullopt;
        return kutil::string::urlEncode(*cipher);
    }
    return scrambledPassword;
}

std::optional<nlohmann::ordered_json> UserDevComm::buildCheckUserInfoParams(const std::string& username,
                                                                            const std::string& password,
                                                                            const EncryptInfo& info) {
    const bool md5 = info.md5EncryptType > 0;
    std::optional<std::string> encoded = encodePassword(password, info, md5);
    if (!encoded) return std::nullopt;
    nlohmann::ordered_json params = nlohmann::ordered_json::object();
    params["username"] = username;
    params["encrypt_type"] = std::to_string(info.encryptType);
    if (md5) params["md5_encrypt_type"] = "1";
    params["password"] = std::move(*encoded);
    return params;
}

int UserDevComm::checkUserInfo(std::shared_ptr<DeviceRequest> request, std::shared_ptr<DeviceInfo> device,
                               int32_t* remainTimes, int32_t* lockSeconds) const {
    if (!device) return error::kDeviceMissing;
    if (!request || !request->getCommParam()) return error::kChannelMissing;
    const std::shared_ptr<DeviceCommParam> param = request->getCommParam();
    if (param->username.empty()) param->username = kDefaultUser;
    if (param->directConnection != 0) return login(request, device, nullptr, remainTimes, lockSeconds);

    EncryptInfo info;
    const int offer = readOfferFor(*this, request, info, announcesEncryptInfo(*device));
    if (offer != 0) return offer;
    std::optional<nlohmann::ordered_json> params = buildCheckUserInfoParams(param->username, param->password, info);
    if (!params) return error::kLoginFailed;

    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["method"] = "do";
    body["user_management"]["check_user_info"] = std::move(*params);
    const DeviceResponse reply = request->send(dumpOrdered(body), kRequestSendFlag, kRequestDefaultTimeout);
    if (reply.code != 0) return reply.code;
    ErrorCodeReply answer;
    if (parseDeviceReply(kutil::string::urlDecode(reply.body), answer) != 0) return kReplyNotJson;
    if (answer.errorCode == 0) {
        std::lock_guard<std::mutex> lock(device->getOperationMutex());
        device->setPassword(param->password);
    }
    return answer.errorCode;
}

int UserDevComm::login(std::shared_ptr<DeviceRequest> request, std::shared_ptr<DeviceInfo> device,
                       int32_t* maxTimes, int32_t* remainTimes, int32_t* lockSeconds) const {
    if (!request || !request->getCommParam()) return error::kChannelMissing;
    const std::shared_ptr<DeviceCommParam> param = request->getCommParam();
    const std::string previousToken = param->token();
    param->setToken(std::string());

    const DeviceResponse reply = request->login();
    if (reply.code != 0) return reply.code;
    const std::string text = kutil::string::urlDecode(reply.body);
    json::ReplyDocument document;
    if (!document.parse(std::string_view(text), nullptr)) {
        // No exchange took place (a channel without a login of its own), or
        // nothing readable came back: not a login.
        param->setToken(previousToken);
        return error::kLoginFailed;
    }
    LoginReply answer;
    readLoginReply(document.root(), answer);

    auto keepToken = [&](bool withPassword) {
        param->setToken(answer.stok);
        if (!device) return;
        std::lock_guard<std::mutex> lock(device->getOperationMutex());
        device->setToken(answer.stok);
        if (withPassword) device->setPassword(param->password);
    };
    if (answer.errorCode >= 0) {
        if (answer.stok.empty() || !isPathSafeToken(answer.stok)) {
            param->setToken(previousToken);
            return error::kLoginFailed;
        }
        keepToken(true);
        return 0;
    }
    if (answer.errorCode == kDeviceNotLoggedIn) {
        // A refusal is never a success, also when "data" gives no detail.
        const int32_t code = answer.data.code < 0 ? answer.data.code : kDeviceNotLoggedIn;
        if (code == kDeviceNotLoggedIn) {
            if (maxTimes) *maxTimes = answer.data.maxTime;
            if (remainTimes) *remainTimes = answer.data.time;
        } else if (code == kDeviceAccountRefused) {
            return kDeviceNotLoggedIn;
        } else if (code == kDeviceLoginLocked) {
            if (lockSeconds) *lockSeconds = answer.data.secLeft;
        }
        return code;
    }
    if (answer.errorCode == kDeviceCredentialsAgain) {
        if (!answer.stok.empty() && isPathSafeToken(answer.stok)) keepToken(false);
        return kDeviceCredentialsAgain;
    }
    return answer.errorCode;
}

}  // namespace kbusiness::device
