#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "business/device/change_password_params.h"
#include "business/device/device_comm_param.h"
#include "business/device/device_info.h"
#include "business/device/device_request.h"
#include "business/device/encrypt_info.h"

namespace kbusiness::device {

// The device user requests: proving the channel's user name and password
// in the form the device asks for, logging a direct channel in, changing
// the password, the media-encryption switch, the factory-default flag and
// the barcode.
//
// Password forms (EncryptInfo::encryptType): 1 scrambled, 2 RSA under the
// device's key over the scrambled password ":" nonce, 3 RSA over the plain
// password, percent-encoded; a positive md5EncryptType sends the MD5 of
// password ":" nonce instead. A device that offers form 2 or 3 (or
// announces its offer in the module spec) never gets the scrambled form
// instead: when its offer cannot be read or its key cannot be used, the
// request fails (the device's code, or -601213) and nothing is sent.
//
// No password, scrambled password, cipher text, nonce, key or verification
// code is logged here.
//
// Stateless: callers run the members on a temporary object. Threads: the
// members block in DeviceRequest::send on worker threads, never on the GUI
// thread. The device's operation mutex is held only around the stores into
// its DeviceInfo; the parameter record is changed without a lock (its token
// through its own).
class UserDevComm {
public:
    // ---- proving the password ----

    // Asks the device for its offer and chooses the form: 3 when it offers
    // "3", else 2 when it offers "2", else 1; the key is parsed once here.
    // Returns -601226 without a channel; a non-zero transport code; -600004
    // for a reply that is not JSON or has a member of the wrong kind (`info`
    // unchanged). Otherwise the offer is copied into `info`, and the result
    // is the device's non-zero "error_code" (form 1), -601213 when form 2 or
    // 3 is offered without MD5 and the key is missing or unusable (form 1),
    // or 0.
    int getEncryptInfo(std::shared_ptr<DeviceRequest> request, EncryptInfo& info) const;

    // The password text to send for `info` (`md5`: the MD5 form); nothing
    // when an RSA step fails (no usable key, a text too long for one block).
    static std::optional<std::string> encodePassword(const std::string& password, const EncryptInfo& info,
                                                     bool md5);

    // Proves the record's user name (empty becomes "admin" in the record)
    // and password. A direct channel logs in instead (login, counters as
    // there). Otherwise the device's offer is read and check_user_info is
    // sent; the result is the transport's code, -600004 for a reply that is
    // not JSON, or the device's "error_code". On 0 the password is stored
    // in `device`. -601225 without a device, -601226 without a channel.
    int checkUserInfo(std::shared_ptr<DeviceRequest> request, std::shared_ptr<DeviceInfo> device,
                      int32_t* remainTimes = nullptr, int32_t* lockSeconds = nullptr) const;

    // The login of a direct channel, through the channel's own login
    // exchange. Success (code 0, "error_code" 0 or more, a usable token):
    // the token goes into the record and, with the password, into `device`.
    // Refusals: -40401 with the detailed code of "data" ("time" and
    // "max_time" into the counters), -40404 (locked; "sec_left" into
    // lockSeconds), -40410 reported as -40401, -40414 (the token is kept,
    // the password not). A channel without a login exchange, a reply that
    // cannot be read or a token that cannot be used give -601213, and the
    // record keeps its token. Absent counters are not written.
    int login(std::shared_ptr<DeviceRequest> request, std::shared_ptr<DeviceInfo> device, int32_t* maxTimes,
              int32_t* remainTimes, int32_t* lockSeconds) const;

    // {"username", "encrypt_type", ["md5_encrypt_type": "1",] "password"},
    // in this order; nothing when the password cannot be encoded.
    static std::optional<nlohmann::ordered_json> buildCheckUserInfoParams(const std::string& username,
                                                                          const std::string& password,
                                                                          const EncryptInfo& info);

    // ---- changing the password ----

    // Reads the device's offer (when its module spec announces one, or
    // when asked), sends change_user_info, switches media encryption on
    // when asked and supported (-601234 when that fails) and, on an
    // activated recorder, writes an operation-log entry.
    int changePassword(std::shared_ptr<DeviceRequest> request, std::shared_ptr<DeviceInfo> device,
                       const ChangePasswordParams& params) const;

    // change_user_info with the passwords encoded for the device's kind and
    // form. On success the record and `device` take the new password and
    // the record loses its token (a direct channel logs in again). The
    // record's verification mode and code serve this one request and are
    // cleared after it.
    int changeUserInfo(std::shared_ptr<DeviceRequest> request, std::shared_ptr<DeviceInfo> device,
                       const std::string& oldPassword, const std::string& newPassword, const EncryptInfo& info,
                       int32_t verification, const std::string& verificationCode) const;

    // The change_user_info request text; when "verification" is written the
    // record gets the code as its verification code (the code itself is not
    // in the text).
    static std::string buildChangeUserInfo(DeviceCommParam& param, const std::string& oldPassword,
                                           const std::string& newPassword, const std::string& secname,
                                           const std::string& comment, const std::string& ciphertext,
                                           const std::string& nonce, int32_t encryptType, bool verificationAllowed,
                                           int32_t verification, const std::string& verificationCode, bool md5);

    // The recorder's operation-log entry for a changed admin password; the
    // reply is not looked at.
    void writeOperationLog(std::shared_ptr<DeviceRequest> request, const std::string& address) const;

    // ---- media encryption, factory default, barcode ----

    // The reply check's code; on 0 `on` says whether "enabled" is exactly
    // "on". -600004 (and `on` unchanged) for a reply that cannot be read.
    int getMediaEncryptStatus(std::shared_ptr<DeviceRequest> request, bool& on) const;
    int switchMediaEncrypt(std::shared_ptr<DeviceRequest> request, bool enable) const;
    // Reads the switch into the device's setting flag (channel -1) and,
    // unless it is "off", proves the password: -601232 when it is "on" and
    // the client has not authenticated with the device yet, else
    // checkUserInfo. A refused query gives -40404 when "data" → "code"
    // says so, else its code; a reply that cannot be read gives -600004 and
    // leaves the flag as it was.
    int getMediaEncrypt(std::shared_ptr<DeviceRequest> request, std::shared_ptr<DeviceInfo> device,
                        bool authCompleted) const;
    int setFactoryDefault(std::shared_ptr<DeviceRequest> request, bool on) const;
    // The barcode of the basic information; empty on failure, with the
    // failure in `result` (-600004 for a reply that cannot be read).
    std::string getDeviceBarcode(std::shared_ptr<DeviceRequest> request, int32_t& result) const;
};

}  // namespace kbusiness::device
