// Changing a device user's password.
#include <mutex>
#include <string>
#include <utility>

#include "business/device/device_exchange.h"
#include "business/device/device_reply.h"
#include "business/device/device_request_error.h"
#include "business/device/device_util.h"
#include "business/device/json/dump.h"
#include "business/device/user_dev_comm.h"
#include "business/device/user_dev_comm_internal.h"
#include "util/string/url_coding.h"

namespace kbusiness::device {

namespace {

using namespace userdev;

// Password change succeeded but media encryption could not be switched on.
constexpr int32_t kMediaEncryptNotSwitched = -601234;
// The recorder's operation-log entry for a changed admin password.
constexpr const char* kLogMainType = "3";
constexpr const char* kLogSubType = "34";
constexpr const char* kLogHead = "本地用户:admin\nIP地址:";
constexpr const char* kLogTail = "\n操作内容:修改admin用户密码、备注\n操作结果:成功\n";
constexpr const char* kDefaultSecname = "root";

// The texts of one change_user_info request.
struct ChangeTexts {
    std::string oldPassword;
    std::string newPassword;
    std::string nonce;
    std::string ciphertext;
    int32_t encryptType = kFormScrambled;
};

bool offers(const EncryptInfo& info, int form) {
    for (int type : parseIntList(info.encryptTypes))
        if (type == form) return true;
    return false;
}

// RSA of `plain` under the offer's key, or of nothing (empty) when `plain`
// is empty; false when the RSA step fails.
bool rsaOrEmpty(const EncryptInfo& info, const std::string& plain, bool urlEncoded, std::string& out) {
    if (plain.empty()) {
        out.clear();
        return true;
    }
    std::optional<std::string> cipher = rsaWith(info, plain);
    if (!cipher) return false;
    out = urlEncoded ? kutil::string::urlEncode(*cipher) : std::move(*cipher);
    return true;
}

// Recorders (every kind but the camera-style ones): form 3 sends RSA of
// the plain passwords, percent-encoded, the old one as a block even when it
// is empty (in this form the recorder reads old_passwd as a block); any other
// form the scrambled ones.
bool recorderTexts(const EncryptInfo& info, const std::string& oldPassword, const std::string& newPassword,
                   ChangeTexts& t) {
    t.encryptType = info.encryptType;
    t.ciphertext = kutil::string::urlEncode(DeviceUtil::rsaEncryptDefault(newPassword));
    if (info.encryptType == kFormRsaPlain) {
        const std::optional<std::string> old = rsaWith(info, oldPassword, true);
        if (!old || newPassword.empty()) return false;
        t.oldPassword = kutil::string::urlEncode(*old);
        return rsaOrEmpty(info, newPassword, true, t.newPassword);
    }
    t.oldPassword = oldPassword.empty() ? std::string() : scrambled(oldPassword);
    t.newPassword = scrambled(newPassword);
    return true;
}

// Cameras: MD5 offers send RSA of the plain passwords with the nonce; form
// 2 RSA of the scrambled ones (the old one joined to the nonce); form 1 the
// scrambled ones. A camera offering only form 3 has no form here that is
// not weaker than what it asked for.
bool cameraTexts(const EncryptInfo& info, bool md5, const std::string& oldPassword, const std::string& newPassword,
                 ChangeTexts& t) {
    t.ciphertext = kutil::string::urlEncode(DeviceUtil::rsaEncryptCameraKey(newPassword));
    int form = info.encryptType;
    if (!md5 && form == kFormRsaPlain) {
        if (!offers(info, kFormRsaScrambled)) return false;
        form = kFormRsaScrambled;
    }
    if (md5) {
        t.encryptType = info.encryptType;
        t.nonce = info.nonce;
        return rsaOrEmpty(info, oldPassword, false, t.oldPassword) && !newPassword.empty() &&
               rsaOrEmpty(info, newPassword, false, t.newPassword);
    }
    if (form == kFormRsaScrambled) {
        t.encryptType = kFormRsaScrambled;
        t.nonce = info.nonce;
        const std::string oldPlain = oldPassword.empty() ? std::string() : scrambled(oldPassword) + ":" + info.nonce;
        return rsaOrEmpty(info, oldPlain, false, t.oldPassword) && !newPassword.empty() &&
               rsaOrEmpty(info, scrambled(newPassword), false, t.newPassword);
    }
    t.encryptType = kFormScrambled;
    t.oldPassword = oldPassword.empty() ? std::string() : scrambled(oldPassword);
    t.newPassword = scrambled(newPassword);
    return true;
}

}  // namespace

std::string UserDevComm::buildChangeUserInfo(DeviceCommParam& param, const std::string& oldPassword,
                                             const std::string& newPassword, const std::string& secname,
                                             const std::string& comment, const std::string& ciphertext,
                                             const std::string& nonce, int32_t encryptType,
                                             bool verificationAllowed, int32_t verification,
                                             const std::string& verificationCode, bool md5) {
    json::Json change = {{"username", param.username},
                         {"old_passwd", oldPassword},
                         {"passwd", newPassword},
                         {"secname", secname.empty() ? kDefaultSecname : secname},
                         {"comment", comment},
                         {"encrypt_type", std::to_string(encryptType)}};
    if (!ciphertext.empty()) change["ciphertext"] = ciphertext;
    if (md5) change["md5_encrypt_type"] = "1";
    if (!nonce.empty()) change["nonce"] = nonce;
    if (verificationAllowed && !verificationCode.empty()) {
        change["verification"] = std::to_string(verification);
        param.veriCode = std::make_shared<std::string>(verificationCode);
    }
    const json::Json body = {{"method", "do"}, {"user_management", {{"change_user_info", std::move(change)}}}};
    return json::dumpCompact(body);
}

int UserDevComm::changeUserInfo(std::shared_ptr<DeviceRequest> request, std::shared_ptr<DeviceInfo> device,
                                const std::string& oldPassword, const std::string& newPassword,
                                const EncryptInfo& info, int32_t verification,
                                const std::string& verificationCode) const {
    if (!device) return error::kDeviceMissing;
    if (!request || !request->getCommParam()) return error::kChannelMissing;
    const std::shared_ptr<DeviceCommParam> param = request->getCommParam();
    if (param->username.empty()) param->username = kDefaultUser;

    const bool md5 = info.md5EncryptType > 0;
    const int kind = device->getDeviceType();
    ChangeTexts texts;
    const bool encoded = (kind == kKindCamera || kind == kKindAccessControl)
                             ? cameraTexts(info, md5, oldPassword, newPassword, texts)
                             : recorderTexts(info, oldPassword, newPassword, texts);
    if (!encoded) {
        param->specDevConf = false;
        return error::kLoginFailed;
    }
    const bool verificationAllowed = device->getVerificationChangePwdCapability(-1) != 0;
    const std::string text =
        buildChangeUserInfo(*param, texts.oldPassword, texts.newPassword, std::string(), std::string(),
                            texts.ciphertext, texts.nonce, texts.encryptType, verificationAllowed, verification,
                            verificationCode, md5);
    const DeviceResponse reply = request->send(text, kRequestSendFlag, kRequestDefaultTimeout);
    // The verification code is good for this one request: later requests of
    // the channel must not carry it.
    param->specDevConf = false;
    param->veriCode.reset();

    const int result = getDeviceReplyErrorCode(reply);
    // A request that got no answer (cancelled, code 1) proves nothing; only
    // the device's own code, positive ones included, says it took the password.
    if (result < 0 || reply.code != 0) return result;
    // A reply nobody can read does not prove the device took the password.
    if (result == 0 && !isJsonReply(reply.body)) return kReplyNotJson;
    param->setToken(std::string());
    param->password = newPassword;
    {
        // Later channels and the media road take the password from the
        // device record; through a server no login follows to store it.
        std::lock_guard<std::mutex> lock(device->getOperationMutex());
        device->setPassword(newPassword);
    }
    if (param->directConnection == 0) return 0;
    return login(request, device, nullptr, nullptr, nullptr);
}

int UserDevComm::changePassword(std::shared_ptr<DeviceRequest> request, std::shared_ptr<DeviceInfo> device,
                                const ChangePasswordParams& params) const {
    if (!device) return error::kDeviceMissing;
    if (!request || !request->getCommParam()) return error::kChannelMissing;
    const std::shared_ptr<DeviceCommParam> param = request->getCommParam();

    EncryptInfo info;
    const bool announced = announcesEncryptInfo(*device);
    if (announced || params.fetchEncryptInfo) {
        const int offer = readOfferFor(*this, request, info, announced);
        if (offer != 0) return offer;
    }
    if (params.verification != 0) param->specDevConf = true;

    const int changed = changeUserInfo(request, device, params.oldPassword, params.newPassword, info,
                                       params.verification, params.verificationCode);
    int result = changed;
    if (changed == 0 && params.enableMediaEncryption && device->readMediaEncryptCapability(-1) != 0 &&
        !device->getSettingFlag(-1)) {
        const int switched = switchMediaEncrypt(request, true);
        result = switched < 0 ? kMediaEncryptNotSwitched : switched;
    }
    if (changed == 0 && device->getDeviceType() == kKindRecorder && device->isActivated())
        writeOperationLog(request, device->getAddress());
    return result;
}

void UserDevComm::writeOperationLog(std::shared_ptr<DeviceRequest> request, const std::string& address) const {
    if (!request || !request->getCommParam()) return;
    const json::Json entry = {
        {"main_type", kLogMainType}, {"sub_type", kLogSubType}, {"log", kLogHead + address + kLogTail}};
    (void)sendRequestObject(*request, {{"method", "do"}, {"system", {{"write_logs", entry}}}});
}

}  // namespace kbusiness::device
